#include "intake/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ermolux {
namespace {

constexpr std::uint64_t kListenId = 0;
constexpr std::uint64_t kWakeId = 1;
// Bytes read from a socket at a time.
constexpr std::size_t kReadPiece = std::size_t{16} * 1024;
// Connections waiting in the kernel before accept: room for a burst.
constexpr int kBacklog = 512;
// After an answer that closes the connection, what the client still sends
// (a body not read) is read and dropped for this long, so that the close
// does not reset the connection before the client has read the answer.
constexpr std::chrono::milliseconds kDrainTime{1000};
// Bytes a stream may have waiting for its reader before it is closed.
constexpr std::size_t kStreamBacklog = std::size_t{64} * 1024;

std::string OpenSslProblem() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown TLS failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

std::string AddressOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
  }
  return text;
}

// `text` as a JSON string.
std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

HttpResponse ErrorResponse(int status, const std::string& error, const std::string& detail) {
  HttpResponse response;
  response.status = status;
  response.content_type = "application/json; charset=utf-8";
  response.body = "{\"error\":" + JsonString(error) + ",\"detail\":" + JsonString(detail) + "}";
  response.close = true;
  return response;
}

}  // namespace

struct HttpServer::Connection {
  enum class Phase { kReading, kWaiting, kWriting, kDraining, kStreaming };

  std::uint64_t id = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  HttpPeer peer;
  RequestParser parser;
  std::string in;   // read and not yet taken by the parser
  std::string out;  // to send
  std::size_t sent = 0;
  Phase phase = Phase::kReading;
  Clock::time_point since;     // when the phase (or the request's first byte) began
  Clock::time_point deadline;  // when the phase must have ended
  bool close_after = false;
  bool screened = false;
  bool answered_request = false;
  std::size_t budget = 0;       // body bytes reserved
  bool io_wants_write = false;  // TLS: the last read needs the socket writable
  bool io_wants_read = false;   // TLS: the last write needs the socket readable
  std::uint32_t watched = 0;    // the epoll events asked for
  bool registered = false;      // in the epoll set
  std::function<std::optional<HttpResponse>(bool)> later;
  // A stream: its source of bytes and how often it must send something.
  std::function<std::optional<std::string>(bool)> more;
  std::chrono::milliseconds every{0};

  explicit Connection(RequestLimits limits) : parser(limits) {}

  // >0 bytes read; 0 nothing now; -1 closed or failed.
  long Read(char* buffer, std::size_t size) {
    io_wants_write = false;
    if (ssl == nullptr) {
      const ssize_t got = ::recv(fd, buffer, size, 0);
      if (got > 0) {
        // Acknowledged at once: a client that sends its head and body in two
        // writes with Nagle's algorithm on (most libraries) would otherwise
        // wait for the kernel's delayed acknowledgement (up to 40 ms) on a
        // connection kept alive past its first few segments.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &yes, sizeof yes);
        return got;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
      return -1;
    }
    std::size_t got = 0;
    if (SSL_read_ex(ssl, buffer, size, &got) == 1) return static_cast<long>(got);
    const int error = SSL_get_error(ssl, 0);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) return 0;
    if (error == SSL_ERROR_WANT_WRITE) {
      io_wants_write = true;
      return 0;
    }
    return -1;
  }

  // >0 bytes written; 0 nothing now; -1 closed or failed.
  long Write(const char* bytes, std::size_t size) {
    io_wants_read = false;
    if (ssl == nullptr) {
      const ssize_t put = ::send(fd, bytes, size, MSG_NOSIGNAL);
      if (put > 0) return put;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
      return -1;
    }
    std::size_t put = 0;
    if (SSL_write_ex(ssl, bytes, size, &put) == 1) return static_cast<long>(put);
    const int error = SSL_get_error(ssl, 0);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_WRITE) return 0;
    if (error == SSL_ERROR_WANT_READ) {
      io_wants_read = true;
      return 0;
    }
    return -1;
  }
};

std::string SerializeResponse(const HttpResponse& response, bool close, bool stream) {
  std::string bytes =
      "HTTP/1.1 " + std::to_string(response.status) + " " + StatusText(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) bytes += name + ": " + value + "\r\n";
  if (!response.content_type.empty()) bytes += "Content-Type: " + response.content_type + "\r\n";
  if (response.status != 204 && response.status >= 200 && !stream)
    bytes += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (close) bytes += "Connection: close\r\n";
  bytes += "\r\n";
  if (response.status != 204) bytes += response.body;
  return bytes;
}

HttpServer::HttpServer(HttpHandler& handler, ServerLimits limits) : handler_(handler), limits_(limits) {}

HttpServer::~HttpServer() {
  Stop();
  for (auto& [id, connection] : connections_) {
    if (connection->ssl != nullptr) SSL_free(connection->ssl);
    ::close(connection->fd);
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (tls_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

bool HttpServer::UseTls(const std::string& certificate_file, const std::string& key_file,
                        std::string& problem) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    problem = OpenSslProblem();
    return false;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Idle connections give their buffers back: memory stays bounded by the
  // connections that are reading or writing.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(context, certificate_file.c_str()) != 1) {
    problem = "cannot use the certificate " + certificate_file + ": " + OpenSslProblem();
  } else if (SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    problem = "cannot use the key " + key_file + ": " + OpenSslProblem();
  } else if (SSL_CTX_check_private_key(context) != 1) {
    problem = "the key " + key_file + " does not belong to the certificate " + certificate_file;
  } else {
    if (tls_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
    tls_ = context;
    return true;
  }
  SSL_CTX_free(context);
  return false;
}

bool HttpServer::Listen(const std::string& host, int port, std::string& problem) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
    problem = "cannot resolve " + host + ": " + ::gai_strerror(error);
    return false;
  }
  int error = 0;
  for (addrinfo* candidate = found; candidate != nullptr && listen_fd_ < 0;
       candidate = candidate->ai_next) {
    const int fd =
        ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
      error = errno;
      ::close(fd);
      continue;
    }
    listen_fd_ = fd;
  }
  ::freeaddrinfo(found);
  if (listen_fd_ < 0) {
    problem = std::strerror(error);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    problem = std::strerror(errno);
    return false;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kListenId;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &event);
  event.data.u64 = kWakeId;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
  return true;
}

void HttpServer::Start() {
  if (thread_.joinable() || listen_fd_ < 0) return;
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void HttpServer::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  Wake();
  thread_.join();
}

void HttpServer::Wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

HttpServer::Counts HttpServer::counts() const {
  return Counts{accepted_, evicted_, turned_away_, timed_out_, open_, streams_};
}

int HttpServer::Timeout(Clock::time_point now) const {
  if (!ready_.empty()) return 0;
  Clock::time_point earliest = now + std::chrono::seconds(1);
  for (const auto& [id, connection] : connections_) earliest = std::min(earliest, connection->deadline);
  if (earliest <= now) return 0;
  // Rounded up, so that a deadline is never woken for a moment too early.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count());
}

void HttpServer::Run() {
  // A write to a connection the peer closed fails with EPIPE; the signal
  // stays blocked on this thread (TLS writes with write(), not send()).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  epoll_event events[64];
  while (!stopping_) {
    const int count = ::epoll_wait(epoll_fd_, events, 64, Timeout(Clock::now()));
    bool woken = false;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t id = events[i].data.u64;
      if (id == kListenId) {
        AcceptAll();
        continue;
      }
      if (id == kWakeId) {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &value, sizeof value);
        woken = true;
        continue;
      }
      auto found = connections_.find(id);
      if (found == connections_.end()) continue;
      Connection& connection = *found->second;
      const std::uint32_t what = events[i].events;
      if (connection.phase == Connection::Phase::kWaiting) {
        // The caller went away while its answer was awaited.
        if (what & (EPOLLHUP | EPOLLERR)) Close(connection);
      } else if (connection.phase == Connection::Phase::kWriting) {
        Flush(connection);
      } else if (connection.phase == Connection::Phase::kDraining) {
        Drain(connection);
      } else if (connection.phase == Connection::Phase::kStreaming) {
        // What the reader sends is dropped; its close ends the stream.
        if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) Drain(connection);
        if (connections_.count(id) != 0 && (what & EPOLLOUT)) Flush(connection);
      } else {
        ReadMore(connection);
      }
    }
    if (stopping_) break;
    std::vector<std::uint64_t> ready;
    ready.swap(ready_);
    for (std::uint64_t id : ready) {
      auto found = connections_.find(id);
      if (found != connections_.end() && found->second->phase == Connection::Phase::kReading) {
        Process(*found->second);
        if (connections_.count(id) != 0 && found->second->phase == Connection::Phase::kReading)
          ReadMore(*found->second);
      }
    }
    const Clock::time_point now = Clock::now();
    if (woken) {
      AskWaiting(false, now);
      AskStreams(false, now);
    }
    Expire(now);
  }
  // Ending: a caller still waiting for its job is answered with what is
  // known now (202 for a job on its way), as far as its socket takes it.
  AskWaiting(true, Clock::now());
  // Streams end with the connection.
  std::vector<Connection*> streams;
  for (auto& [id, connection] : connections_)
    if (connection->phase == Connection::Phase::kStreaming) streams.push_back(connection.get());
  for (Connection* connection : streams) Close(*connection);
}

void HttpServer::AcceptAll() {
  for (;;) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a connection that went before it was taken
    ++accepted_;
    Admit(fd, AddressOf(address));
  }
}

void HttpServer::Admit(int fd, const std::string& address) {
  if (connections_.size() >= limits_.connections) {
    // Room is made by the connection that has waited longest for a request.
    Connection* oldest = nullptr;
    for (auto& [id, connection] : connections_) {
      const bool draining = connection->phase == Connection::Phase::kDraining;
      if (draining) {
        oldest = connection.get();
        break;
      }
      if (connection->phase == Connection::Phase::kReading &&
          (oldest == nullptr || connection->since < oldest->since))
        oldest = connection.get();
    }
    if (oldest == nullptr) {
      ++turned_away_;  // counted before the client can see it
      const std::string busy =
          SerializeResponse(ErrorResponse(503, "busy", "every connection is waiting for a job's end"),
                            true);
      [[maybe_unused]] const ssize_t put = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
      ::close(fd);
      return;
    }
    ++evicted_;
    Close(*oldest);
  }
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  auto connection = std::make_unique<Connection>(limits_.request);
  connection->id = next_id_++;
  connection->fd = fd;
  connection->peer = HttpPeer{address, tls_ != nullptr};
  if (tls_ != nullptr) {
    connection->ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    if (connection->ssl == nullptr || SSL_set_fd(connection->ssl, fd) != 1) {
      if (connection->ssl != nullptr) SSL_free(connection->ssl);
      ::close(fd);
      return;
    }
    SSL_set_accept_state(connection->ssl);
  }
  connection->since = Clock::now();
  connection->deadline = connection->since + limits_.read_time;
  Connection& added = *connection;
  connections_.emplace(added.id, std::move(connection));
  open_ = connections_.size();
  Watch(added);
}

void HttpServer::Watch(Connection& connection) {
  std::uint32_t events = 0;
  switch (connection.phase) {
    case Connection::Phase::kReading:
      events = connection.io_wants_write ? EPOLLOUT : EPOLLIN;
      break;
    case Connection::Phase::kWriting:
      events = connection.io_wants_read ? EPOLLIN : EPOLLOUT;
      break;
    case Connection::Phase::kWaiting:
      events = 0;  // a hang-up or an error is told all the same
      break;
    case Connection::Phase::kDraining:
      events = EPOLLIN;
      break;
    case Connection::Phase::kStreaming:
      events = EPOLLIN;
      if (connection.sent < connection.out.size() || connection.io_wants_read) events |= EPOLLOUT;
      break;
  }
  if (connection.registered && events == connection.watched) return;
  epoll_event event{};
  event.events = events;
  event.data.u64 = connection.id;
  ::epoll_ctl(epoll_fd_, connection.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.fd, &event);
  connection.registered = true;
  connection.watched = events;
}

void HttpServer::ReadMore(Connection& connection) {
  const std::uint64_t id = connection.id;
  char buffer[kReadPiece];
  while (connection.phase == Connection::Phase::kReading) {
    const long got = connection.Read(buffer, sizeof buffer);
    if (got < 0) {
      Close(connection);
      return;
    }
    if (got == 0) {
      Watch(connection);
      return;
    }
    if (!connection.parser.Started() && connection.in.empty()) {
      // The request's own time runs from its first byte.
      connection.since = Clock::now();
      connection.deadline = connection.since + limits_.read_time;
    }
    connection.in.append(buffer, static_cast<std::size_t>(got));
    Process(connection);
    if (connections_.count(id) == 0) return;
  }
  if (connections_.count(id) != 0) Watch(connection);
}

void HttpServer::Process(Connection& connection) {
  RequestParser& parser = connection.parser;
  for (;;) {
    switch (parser.stage()) {
      case RequestParser::Stage::kHead:
      case RequestParser::Stage::kBody: {
        if (connection.in.empty()) return;
        const std::size_t used = parser.Feed(connection.in);
        connection.in.erase(0, used);
        if (used == 0) return;
        break;
      }
      case RequestParser::Stage::kHeadDone: {
        if (!connection.screened) {
          connection.screened = true;
          if (std::optional<HttpResponse> refusal = handler_.Screen(parser.request(), connection.peer)) {
            // The body, if any, is never read: the connection cannot serve another request.
            if (parser.BodyNeed() > 0) refusal->close = true;
            Respond(connection, *refusal, true);
            return;
          }
          const std::size_t need = parser.BodyNeed();
          if (need > 0) {
            if (budget_used_ + need > limits_.body_budget) {
              HttpResponse busy =
                  ErrorResponse(503, "busy", "too many bodies are being received; try again");
              busy.headers.emplace_back("Retry-After", "1");
              Respond(connection, busy, true);
              return;
            }
            budget_used_ += need;
            connection.budget = need;
            if (parser.request().expect_continue) {
              static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
              if (connection.Write(kContinue.data(), kContinue.size()) !=
                  static_cast<long>(kContinue.size())) {
                Close(connection);
                return;
              }
            }
          }
        }
        parser.Continue();
        break;
      }
      case RequestParser::Stage::kComplete:
        Dispatch(connection);
        return;
      case RequestParser::Stage::kFailed: {
        const RequestRefusal& refusal = parser.refusal();
        HttpResponse response = ErrorResponse(refusal.status, refusal.error, refusal.detail);
        const bool head_read = connection.screened;
        Respond(connection, response, head_read);
        return;
      }
    }
  }
}

void HttpServer::Release(Connection& connection) {
  budget_used_ -= connection.budget;
  connection.budget = 0;
}

void HttpServer::Dispatch(Connection& connection) {
  HttpReply reply;
  try {
    reply = handler_.Handle(connection.parser.request(), connection.peer);
  } catch (const std::exception&) {
    reply = HttpReply::Now(ErrorResponse(500, "internal", "the request could not be handled"));
  }
  // The body is done with: its memory goes back at once.
  std::string().swap(connection.parser.request().body);
  Release(connection);
  if (reply.more && reply.now) {
    if (streams_ >= limits_.streams) {
      HttpResponse busy = ErrorResponse(503, "busy", "too many event streams are open; try again");
      busy.headers.emplace_back("Retry-After", "5");
      Respond(connection, busy, true);
      return;
    }
    connection.more = std::move(reply.more);
    connection.every = std::max(reply.every, std::chrono::milliseconds(1));
    ++streams_;
    Respond(connection, *reply.now, true);
    return;
  }
  if (reply.now) {
    Respond(connection, *reply.now, true);
    return;
  }
  connection.phase = Connection::Phase::kWaiting;
  connection.later = std::move(reply.later);
  connection.since = Clock::now();
  connection.deadline = reply.until;
  Watch(connection);
}

void HttpServer::AskWaiting(bool all_due, Clock::time_point now) {
  std::vector<Connection*> waiting;
  for (auto& [id, connection] : connections_)
    if (connection->phase == Connection::Phase::kWaiting) waiting.push_back(connection.get());
  for (Connection* connection : waiting) {
    const bool due = all_due || connection->deadline <= now;
    std::optional<HttpResponse> answer;
    try {
      answer = connection->later(due);
    } catch (const std::exception&) {
      answer = ErrorResponse(500, "internal", "the request could not be handled");
    }
    if (!answer && due) answer = ErrorResponse(500, "internal", "no answer came");
    if (answer) {
      connection->later = nullptr;
      Respond(*connection, *answer, true);
    }
  }
}

void HttpServer::Respond(Connection& connection, const HttpResponse& response, bool answered_request) {
  const RequestParser& parser = connection.parser;
  const bool request_known = answered_request && parser.stage() != RequestParser::Stage::kHead;
  handler_.Answered(request_known ? &parser.request() : nullptr, connection.peer, response);
  const bool stream = static_cast<bool>(connection.more);
  connection.close_after = stream || response.close || !request_known || !parser.request().keep_alive ||
                           parser.stage() == RequestParser::Stage::kFailed;
  connection.out = SerializeResponse(response, connection.close_after, stream);
  connection.sent = 0;
  connection.phase = Connection::Phase::kWriting;
  connection.since = Clock::now();
  connection.deadline = connection.since + limits_.write_time;
  Flush(connection);
}

void HttpServer::Flush(Connection& connection) {
  while (connection.sent < connection.out.size()) {
    const long put = connection.Write(connection.out.data() + connection.sent,
                                      connection.out.size() - connection.sent);
    if (put < 0) {
      Close(connection);
      return;
    }
    if (put == 0) {
      Watch(connection);
      return;
    }
    connection.sent += static_cast<std::size_t>(put);
  }
  if (connection.more) {
    // A stream: all sent; it waits for more, sending at least every `every`.
    std::string().swap(connection.out);
    connection.sent = 0;
    connection.phase = Connection::Phase::kStreaming;
    connection.since = Clock::now();
    connection.deadline = connection.since + connection.every;
    Watch(connection);
    return;
  }
  if (!connection.close_after) {
    BackToReading(connection);
  } else if (connection.ssl != nullptr) {
    Close(connection);
  } else {
    // No more is sent; what arrives is dropped until the client closes.
    Release(connection);
    ::shutdown(connection.fd, SHUT_WR);
    std::string().swap(connection.out);
    std::string().swap(connection.in);
    connection.phase = Connection::Phase::kDraining;
    connection.deadline = Clock::now() + kDrainTime;
    Watch(connection);
    Drain(connection);
  }
}

void HttpServer::Drain(Connection& connection) {
  char buffer[kReadPiece];
  for (;;) {
    const long got = connection.Read(buffer, sizeof buffer);
    if (got < 0) {
      Close(connection);
      return;
    }
    if (got == 0) return;
  }
}

void HttpServer::BackToReading(Connection& connection) {
  Release(connection);
  std::string().swap(connection.out);
  connection.sent = 0;
  connection.parser.Reset();
  connection.screened = false;
  connection.phase = Connection::Phase::kReading;
  connection.since = Clock::now();
  connection.deadline = connection.since + limits_.read_time;
  Watch(connection);
  // Bytes of a next request may wait already (in `in`, or inside TLS).
  ready_.push_back(connection.id);
}

void HttpServer::AskStreams(bool all_due, Clock::time_point now) {
  std::vector<std::uint64_t> streams;
  for (auto& [id, connection] : connections_)
    if (connection->phase == Connection::Phase::kStreaming && connection->sent == connection->out.size())
      streams.push_back(id);
  for (std::uint64_t id : streams) {
    auto found = connections_.find(id);
    if (found != connections_.end())
      Feed(*found->second, all_due || found->second->deadline <= now, now);
  }
}

void HttpServer::Feed(Connection& connection, bool due, Clock::time_point now) {
  std::optional<std::string> bytes;
  try {
    bytes = connection.more(due);
  } catch (const std::exception&) {
    bytes.reset();
  }
  if (!bytes) {
    Close(connection);
    return;
  }
  if (bytes->empty()) return;
  connection.out.erase(0, connection.sent);
  connection.sent = 0;
  connection.out += *bytes;
  if (connection.out.size() > kStreamBacklog) {
    ++timed_out_;
    Close(connection);
    return;
  }
  // Its bytes must leave within the write time; then the next heartbeat is due.
  connection.since = now;
  connection.deadline = now + limits_.write_time;
  Flush(connection);
}

void HttpServer::Close(Connection& connection) {
  if (connection.more) {
    connection.more = nullptr;
    --streams_;
  }
  Release(connection);
  if (connection.ssl != nullptr) {
    SSL_free(connection.ssl);
    connection.ssl = nullptr;
  }
  ::close(connection.fd);  // also leaves the epoll set
  connections_.erase(connection.id);
  open_ = connections_.size();
}

void HttpServer::Expire(Clock::time_point now) {
  std::vector<Connection*> due;
  bool waiting_due = false;
  bool streams_due = false;
  for (auto& [id, connection] : connections_) {
    if (connection->deadline > now) continue;
    if (connection->phase == Connection::Phase::kWaiting) {
      waiting_due = true;
    } else if (connection->phase == Connection::Phase::kStreaming &&
               connection->sent == connection->out.size()) {
      streams_due = true;  // nothing waits to be sent: time for a heartbeat
    } else {
      due.push_back(connection.get());  // a stream among them: its reader took too long
    }
  }
  if (waiting_due) AskWaiting(false, now);
  if (streams_due) AskStreams(false, now);
  for (Connection* connection : due) {
    if (connection->phase == Connection::Phase::kDraining) {
      Close(*connection);
      continue;
    }
    ++timed_out_;
    if (connection->phase == Connection::Phase::kReading && connection->parser.Started()) {
      // A request that did not arrive whole in time is told so once; its
      // answer gets the usual time to leave.
      Respond(*connection,
              ErrorResponse(408, "request-timeout",
                            "the request did not arrive whole within " +
                                std::to_string(limits_.read_time.count()) + " ms"),
              connection->screened);
    } else {
      Close(*connection);
    }
  }
}

}  // namespace ermolux
