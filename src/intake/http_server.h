// The intake's HTTP/1.1 server: libmicrohttpd (its own request parsing,
// pipelining, HEAD, Expect: 100-continue, keep-alive, a memory pool per
// connection, and GnuTLS for HTTPS) on one polling thread of its own, held
// to fixed bounds whatever its clients do, so that a slow, idle or hostile
// client never delays another:
//
//   - A request arrives whole (head and body) within `read_time` of its
//     first byte, and a connection idle that long between requests is
//     closed; an answer that makes no progress for a second more than the
//     longer of the two times is given up.
//   - At most `connections` connections are open. A new one beyond them
//     takes the place of the connection that has waited longest for a
//     request to arrive (idle, or still sending one); when every connection
//     is waiting for an answer, the new one is answered 503 and closed.
//   - Bodies being read hold at most `body_budget` bytes together, counted
//     as their bytes arrive; a request whose body does not fit is answered
//     503 and its connection closed.
//   - A refusal with 401 or 403 closes the connection.
//   - A handler may answer later (a job's end): the connection is suspended,
//     and the handler is asked again at each Wake() and at the deadline it
//     named. A POST is handled on a worker thread, never on the thread that
//     serves connections (it may write and sync a job).
//   - A handler may answer with a stream (server-sent events): after its
//     head the connection stays open, delimited by its close, and the
//     handler is asked for more at each Wake() and whenever `every` passed
//     without a byte sent. At most `streams` streams are open; one more is
//     answered 503.
//
// With a certificate and key it serves HTTPS only: TLS 1.3, and TLS 1.2
// with forward-secret AEAD suites only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "intake/http_request.h"

namespace ermolux {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;  // empty without a body
  std::string body;
  bool close = false;  // close the connection after it
};

// What a handler answers: now, later, or as a stream.
struct HttpReply {
  // The answer; for a stream its head (status, headers) with the stream's
  // first bytes as the body.
  std::optional<HttpResponse> now;
  // Asked again after each Wake() and once `until` has come (`due` true: it
  // must answer then); nothing means "not yet".
  std::function<std::optional<HttpResponse>(bool due)> later;
  std::chrono::steady_clock::time_point until{};
  // A stream's next bytes, asked after each Wake() and once `every` has
  // passed without a byte sent (`due` true: something should go, such as a
  // heartbeat); "" sends nothing now, nothing ends the stream.
  std::function<std::optional<std::string>(bool due)> more;
  std::chrono::milliseconds every{0};

  static HttpReply Now(HttpResponse response) { return HttpReply{std::move(response), {}, {}, {}, {}}; }
  static HttpReply Later(std::function<std::optional<HttpResponse>(bool due)> later,
                         std::chrono::steady_clock::time_point until) {
    return HttpReply{std::nullopt, std::move(later), until, {}, {}};
  }
  static HttpReply Stream(HttpResponse head, std::function<std::optional<std::string>(bool due)> more,
                          std::chrono::milliseconds every) {
    return HttpReply{std::move(head), {}, {}, std::move(more), every};
  }
};

// Who is asking.
struct HttpPeer {
  std::string address;  // "127.0.0.1", "::1", ...
  bool tls = false;
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // The head of a request is whole and its body not read yet: an answer
  // refuses the request (its body is never read); nothing lets it go on.
  virtual std::optional<HttpResponse> Screen(const HttpRequest& head, const HttpPeer& peer) = 0;
  // The whole request.
  virtual HttpReply Handle(HttpRequest& request, const HttpPeer& peer) = 0;
  // Every answer once, as it is queued; `request` is null for an answer to a
  // request whose head could not be read.
  virtual void Answered(const HttpRequest* request, const HttpPeer& peer,
                        const HttpResponse& response) = 0;
};

struct ServerLimits {
  RequestLimits request;
  std::chrono::milliseconds read_time{5000};
  std::chrono::milliseconds write_time{5000};
  std::size_t connections = 256;
  std::size_t body_budget = std::size_t{16} * 1024 * 1024;
  std::size_t streams = 16;
};

class HttpServer {
 public:
  explicit HttpServer(HttpHandler& handler, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves HTTPS with the certificate (chain) and key in these PEM files;
  // false with the reason in `problem` when they cannot be used.
  bool UseTls(const std::string& certificate_file, const std::string& key_file, std::string& problem);
  // Binds and listens; false with the reason in `problem`. Port 0 picks a
  // free one (see port()).
  bool Listen(const std::string& host, int port, std::string& problem);
  int port() const { return port_; }
  bool tls() const { return !certificate_.empty(); }

  // Serves on a thread of its own until Stop().
  void Start();
  void Stop();
  // Asks every waiting handler again (any thread).
  void Wake();

  struct Counts {
    std::uint64_t accepted = 0;
    std::uint64_t evicted = 0;      // closed to make room for a new connection
    std::uint64_t turned_away = 0;  // new connections answered 503 at once
    std::uint64_t timed_out = 0;    // requests not whole in time, idle connections closed
    std::size_t open = 0;
    std::size_t streams = 0;  // streams open now
  };
  Counts counts() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::string certificate_;  // PEM, empty without TLS
  std::string key_;
};

}  // namespace ermolux
