// A small HTTP/1.1 server on one thread of its own that stays within fixed
// bounds whatever its clients do: one epoll loop takes every connection, reads
// requests with hard limits (RequestParser), and holds each connection to
// deadlines, so that a slow, idle or hostile client never delays another.
//
//   - A request arrives whole (head and body) within `read_time` of its
//     first byte, else it is answered 408 and the connection closed; a
//     connection idle that long between requests is closed.
//   - An answer leaves whole within `write_time`, else the connection is
//     closed.
//   - At most `connections` connections are open. A new one beyond them
//     takes the place of the connection that has waited longest for a
//     request to arrive (idle, or still sending one); when every connection
//     is waiting for an answer, the new one is answered 503 and closed.
//   - Bodies being read hold at most `body_budget` bytes together (a body
//     reserves its announced length, a chunked one the whole body limit); a
//     request whose body does not fit is answered 503 before its body is read.
//   - A handler may answer later (a job's end): the connection then waits
//     without reading, and the handler is asked again at each Wake() and at
//     the deadline it named.
//   - A handler may answer with a stream (server-sent events): after its
//     head the connection stays open, delimited by its close, and the
//     handler is asked for more at each Wake() and whenever `every` passed
//     without a byte sent. At most `streams` streams are open; one more is
//     answered 503. A stream whose reader does not take its bytes (more
//     than 64 KB waiting, or a write not done within `write_time`) is closed.
//
// With a certificate and key it serves HTTPS only (OpenSSL, TLS 1.2 and later).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
  bool tls() const { return tls_ != nullptr; }

  // Serves on a thread of its own until Stop().
  void Start();
  void Stop();
  // Asks every waiting handler again (any thread).
  void Wake();

  struct Counts {
    std::uint64_t accepted = 0;
    std::uint64_t evicted = 0;      // closed to make room for a new connection
    std::uint64_t turned_away = 0;  // new connections answered 503 at once
    std::uint64_t timed_out = 0;    // requests answered 408, idle or slow writers closed
    std::size_t open = 0;
    std::size_t streams = 0;  // streams open now
  };
  Counts counts() const;

 private:
  struct Connection;
  using Clock = std::chrono::steady_clock;

  void Run();
  void AcceptAll();
  void Admit(int fd, const std::string& address);
  void ReadMore(Connection& connection);
  void Process(Connection& connection);
  void Dispatch(Connection& connection);
  void Respond(Connection& connection, const HttpResponse& response, bool answered_request);
  void Flush(Connection& connection);
  void Drain(Connection& connection);
  void BackToReading(Connection& connection);
  void Close(Connection& connection);
  void Expire(Clock::time_point now);
  void AskWaiting(bool all_due, Clock::time_point now);
  // Asks every stream (`all_due`: each as if its time had come) for more.
  void AskStreams(bool all_due, Clock::time_point now);
  void Feed(Connection& connection, bool due, Clock::time_point now);
  void Watch(Connection& connection);
  void Release(Connection& connection);
  int Timeout(Clock::time_point now) const;

  HttpHandler& handler_;
  ServerLimits limits_;
  void* tls_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::uint64_t next_id_ = 2;  // 0: the listening socket, 1: the wake-up
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::vector<std::uint64_t> ready_;  // connections to read again at once
  std::size_t budget_used_ = 0;
  std::atomic<std::uint64_t> accepted_{0}, evicted_{0}, turned_away_{0}, timed_out_{0};
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> streams_{0};
};

// The answer's bytes: status line, headers, body. A stream's head has no
// length: its body ends with the connection.
std::string SerializeResponse(const HttpResponse& response, bool close, bool stream = false);

}  // namespace ermolux
