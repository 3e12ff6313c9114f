// An HTTP/1.x request read from bytes as they arrive, under hard limits: the
// head (request line and header lines) and a chunked body's trailer lines
// together at most `head_bytes` and `header_lines`, the body at most
// `body_bytes` whatever its transfer encoding. Memory stays within the limits
// whatever a client sends; anything the limits or the grammar refuse ends the
// request with the status to answer and the connection is closed after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ermolux {

struct RequestLimits {
  std::size_t head_bytes = std::size_t{16} * 1024;
  std::size_t header_lines = 100;
  std::size_t body_bytes = std::size_t{1024} * 1024;
};

struct HttpRequest {
  std::string method;  // as sent ("GET", "POST", ...)
  std::string target;  // as sent: path and query
  std::string path;    // the target up to "?"
  std::string query;   // after "?", undecoded
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // names in small letters
  std::string body;
  bool keep_alive = true;
  bool expect_continue = false;  // "Expect: 100-continue"
  bool chunked = false;
  std::size_t content_length = 0;  // without chunks: the body's announced length

  // The value of the first header named `lowercase_name`; null when none.
  const std::string* Header(std::string_view lowercase_name) const;
  // The value of `name` in the query, %-decoded ("+" as a blank); nothing
  // when absent.
  std::optional<std::string> QueryValue(std::string_view name) const;
};

// Why a request was refused: the status, the machine-readable error and the
// detail for a person.
struct RequestRefusal {
  int status = 400;
  std::string error;
  std::string detail;
};

class RequestParser {
 public:
  explicit RequestParser(RequestLimits limits = {});

  enum class Stage {
    kHead,      // reading the request line and the header lines
    kHeadDone,  // the head is whole; call Continue() to read the body
    kBody,      // reading the body
    kComplete,  // the request is whole
    kFailed,    // refused: see refusal()
  };

  // Reads from `bytes` as far as the stage allows and returns how many bytes
  // it took: it stops once the head is whole (kHeadDone, so that the caller
  // may refuse the request before its body is read), once the request is
  // whole (the rest belongs to the next request) and when it fails.
  std::size_t Feed(std::string_view bytes);
  // From kHeadDone on to the body (kComplete at once for a request without one).
  void Continue();

  Stage stage() const { return stage_; }
  // True once any byte of the request was read.
  bool Started() const { return started_; }
  const HttpRequest& request() const { return request_; }
  HttpRequest& request() { return request_; }
  const RequestRefusal& refusal() const { return refusal_; }
  // The body bytes the request may need at most (its length, or the limit
  // for a chunked one); 0 without a body. Known from kHeadDone on.
  std::size_t BodyNeed() const;

  // Ready for the next request on the same connection.
  void Reset();

 private:
  enum class Chunk { kSize, kData, kDataEnd, kTrailer };

  std::size_t FeedHead(std::string_view bytes, bool trailer);
  void ParseHead();
  std::size_t FeedBody(std::string_view bytes);
  void Fail(int status, std::string error, std::string detail);

  RequestLimits limits_;
  Stage stage_ = Stage::kHead;
  bool started_ = false;
  HttpRequest request_;
  RequestRefusal refusal_;
  std::string line_;                // the line being read (head, chunk size, trailer)
  std::vector<std::string> lines_;  // the head's lines so far
  std::size_t head_seen_ = 0;       // bytes of head and trailer lines so far
  std::size_t lines_seen_ = 0;      // header and trailer lines so far
  Chunk chunk_ = Chunk::kSize;
  std::uint64_t chunk_left_ = 0;
};

// The reason phrase of a status ("Not Found"); "Unknown" for another.
const char* StatusText(int status);

}  // namespace ermolux
