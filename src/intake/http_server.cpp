#include "intake/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "common/log.h"
#include "common/whole_file.h"

namespace ermolux {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 64;
// Each connection's memory: what it reads of a request's head, and what it
// has queued to write, live in this pool.
constexpr std::size_t kConnectionPool = std::size_t{32} * 1024;
// TLS 1.3, and 1.2 with forward-secret AEAD suites only.
constexpr const char* kTlsPriorities =
    "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:+DHE-RSA";

std::string OpenSslProblem() {
  const unsigned long error = ERR_get_error();
  if (error == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(error, text, sizeof text);
  ERR_clear_error();
  return text;
}

std::string Lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The pieces of a raw request target.
void SplitTarget(HttpRequest& request, const std::string& target) {
  request.target = target;
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  request.query = question == std::string::npos ? std::string() : target.substr(question + 1);
}

// An answer written straight onto a plain connection that the server then
// closes (one turned away, one past its deadline): nothing else writes to
// it meanwhile.
void AnswerAndClose(int fd, bool tls, const char* status, const std::string& json) {
  if (!tls) {
    const std::string answer =
        std::string("HTTP/1.1 ") + status +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
        "\r\nConnection: close\r\n\r\n" + json;
    [[maybe_unused]] const ssize_t sent =
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  ::shutdown(fd, SHUT_RDWR);
}

// An error answer as every route gives it (JSON with `error` and `detail`),
// closing the connection.
HttpResponse ErrorAnswer(int status, std::string_view error, const std::string& detail) {
  HttpResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = "{\"error\":\"" + std::string(error) + "\",\"detail\":\"" + detail + "\"}";
  response.close = true;
  return response;
}

HttpResponse Busy(const std::string& detail, const char* retry_after) {
  HttpResponse response = ErrorAnswer(503, "busy", detail);
  response.headers.emplace_back("Retry-After", retry_after);
  return response;
}

// A response's own headers, its type and its wish to close.
void AddHeaders(MHD_Response* answer, const HttpResponse& response) {
  for (const auto& [name, value] : response.headers)
    MHD_add_response_header(answer, name.c_str(), value.c_str());
  if (!response.content_type.empty())
    MHD_add_response_header(answer, MHD_HTTP_HEADER_CONTENT_TYPE, response.content_type.c_str());
  if (response.close) MHD_add_response_header(answer, MHD_HTTP_HEADER_CONNECTION, "close");
}

}  // namespace

// ------------------------------------------------------------ the state

struct HttpServer::Impl {
  // What the server knows of one connection, for its deadlines and the cap.
  struct Link {
    int fd = -1;
    enum class State { kIdle, kReading, kAnswering, kStreaming } state = State::kIdle;
    Clock::time_point since = Clock::now();  // of the state
    bool closing = false;                    // shut down by the server
  };

  // One request, from its first line to its end.
  struct Request {
    MHD_Connection* connection = nullptr;
    Link* link = nullptr;
    HttpRequest http;
    HttpPeer peer;
    enum class Stage { kNew, kBody, kWorking, kWaiting, kDone } stage = Stage::kNew;
    std::size_t budget = 0;               // bytes of the body budget it holds
    bool refused = false;                 // answered before its body: the body is dropped
    int overstepped = 0;                  // its body went over a limit: 413 or 503 once it is in
    std::optional<HttpResponse> refusal;  // given once its body is in
    // An answer that comes later.
    std::function<std::optional<HttpResponse>(bool due)> later;
    Clock::time_point until{};
    // The worker's reply to a POST.
    std::optional<HttpReply> worked;
    bool suspended = false;
  };

  // A stream's bytes on their way.
  struct Stream {
    HttpServer::Impl* server = nullptr;
    MHD_Connection* connection = nullptr;
    std::function<std::optional<std::string>(bool due)> more;
    std::chrono::milliseconds every{0};
    Clock::time_point last_sent = Clock::now();
    std::string pending;
    bool due = false;
    bool suspended = false;
    std::uint64_t seen_wake = 0;
  };

  Impl(HttpHandler& served, ServerLimits bounds) : handler(served), limits(bounds) {}

  HttpHandler& handler;
  ServerLimits limits;
  MHD_Daemon* daemon = nullptr;
  bool tls = false;

  mutable std::mutex mutex;  // everything below
  std::condition_variable changed;
  std::uint64_t wake = 1;
  bool stopping = false;
  std::set<Link*> links;
  std::set<Request*> waiting;  // suspended for a later answer or the worker
  std::set<Stream*> streams;   // open streams
  std::size_t budget_used = 0;
  std::deque<std::function<void()>> work;
  std::thread waker;
  std::thread worker;
  std::atomic<std::uint64_t> accepted{0}, evicted{0}, turned_away{0}, timed_out{0};

  // ---- libmicrohttpd's callbacks
  static void* Begin(void* self, const char* uri, MHD_Connection* connection);
  static MHD_Result Access(void* self, MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char* upload, size_t* upload_size, void** context);
  static void Completed(void* self, MHD_Connection* connection, void** context,
                        MHD_RequestTerminationCode why);
  static void Notify(void* self, MHD_Connection* connection, void** socket_context,
                     MHD_ConnectionNotificationCode what);
  static ssize_t Read(void* stream, uint64_t position, char* buffer, size_t room);
  static void StreamEnded(void* stream);
  static void Logger(void* self, const char* format, va_list arguments);

  MHD_Result OnAccess(Request& request, const char* method, const char* version, const char* upload,
                      size_t* upload_size);
  MHD_Result Reply(Request& request, HttpReply reply);
  MHD_Result Queue(Request& request, HttpResponse response);
  MHD_Result QueueStream(Request& request, HttpResponse head,
                         std::function<std::optional<std::string>(bool due)> more,
                         std::chrono::milliseconds every);
  MHD_Result AskLater(Request& request);
  // A POST's reply once the worker has it; until then the connection waits.
  MHD_Result TakeWorked(Request& request);
  HttpResponse BodyTooLarge() const {
    return ErrorAnswer(413, "body-too-large",
                       "the body is larger than " + std::to_string(limits.request.body_bytes) +
                           " bytes");
  }
  // Resumes every connection a wake-up concerns: answers that wait, streams.
  void ResumeWokenLocked();
  // Suspends a waiting answer's connection until Wake() or its deadline;
  // false when a wake-up came since `asked` (ask again at once).
  bool Suspend(Request& request, std::uint64_t asked);
  void Admit(Link& link);
  void RunWaker();
  void RunWorker();
  void SetState(Link* link, Link::State state);
};

void* HttpServer::Impl::Begin(void* self, const char* uri, MHD_Connection* connection) {
  auto& server = *static_cast<Impl*>(self);
  auto* request = new Request();
  request->connection = connection;
  SplitTarget(request->http, uri != nullptr ? uri : "");
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info != nullptr) request->link = static_cast<Link*>(info->socket_context);
  server.SetState(request->link, Link::State::kReading);
  return request;
}

void HttpServer::Impl::SetState(Link* link, Link::State state) {
  if (link == nullptr) return;
  std::lock_guard lock(mutex);
  link->state = state;
  link->since = Clock::now();
}

void HttpServer::Impl::Notify(void* self, MHD_Connection* connection, void** socket_context,
                              MHD_ConnectionNotificationCode what) {
  auto& server = *static_cast<Impl*>(self);
  if (what == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* link = new Link();
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) link->fd = info->connect_fd;
    *socket_context = link;
    ++server.accepted;
    server.Admit(*link);
    return;
  }
  auto* link = static_cast<Link*>(*socket_context);
  if (link == nullptr) return;
  {
    std::lock_guard lock(server.mutex);
    server.links.erase(link);
  }
  delete link;
  *socket_context = nullptr;
}

// A new connection within the cap is let in; beyond it, it takes the place of
// the connection that has waited longest for a request, or is turned away.
void HttpServer::Impl::Admit(Link& link) {
  std::lock_guard lock(mutex);
  links.insert(&link);
  if (links.size() <= limits.connections) return;
  Link* oldest = nullptr;
  for (Link* other : links) {
    if (other == &link || other->closing) continue;
    if (other->state != Link::State::kIdle && other->state != Link::State::kReading) continue;
    if (oldest == nullptr || other->since < oldest->since) oldest = other;
  }
  // Counted before the client can see it.
  if (oldest != nullptr) {
    oldest->closing = true;
    ++evicted;
    ::shutdown(oldest->fd, SHUT_RDWR);
    return;
  }
  link.closing = true;
  ++turned_away;
  AnswerAndClose(link.fd, tls, "503 Service Unavailable",
                 R"({"error":"busy","detail":"too many connections; try again soon"})");
}

MHD_Result HttpServer::Impl::Access(void* self, MHD_Connection* connection, const char* /*url*/,
                                    const char* method, const char* version, const char* upload,
                                    size_t* upload_size, void** context) {
  auto& server = *static_cast<Impl*>(self);
  auto* request = static_cast<Request*>(*context);
  if (request == nullptr) {
    // Without a request line (cannot happen: Begin makes one); answer nothing.
    return MHD_NO;
  }
  request->connection = connection;
  return server.OnAccess(*request, method, version, upload, upload_size);
}

MHD_Result HttpServer::Impl::OnAccess(Request& request, const char* method, const char* version,
                                      const char* upload, size_t* upload_size) {
  if (request.stage == Request::Stage::kNew) {
    HttpRequest& http = request.http;
    http.method = method != nullptr ? method : "";
    if (http.method == "HEAD") {
      http.method = "GET";
      http.head = true;
    }
    http.minor_version = version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_0) == 0 ? 0 : 1;
    MHD_get_connection_values(
        request.connection, MHD_HEADER_KIND,
        [](void* into, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
          static_cast<HttpRequest*>(into)->headers.emplace_back(Lowercase(key != nullptr ? key : ""),
                                                                value != nullptr ? value : "");
          return MHD_YES;
        },
        &http);
    const MHD_ConnectionInfo* address =
        MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (address != nullptr && address->client_addr != nullptr) {
      char text[INET6_ADDRSTRLEN] = {};
      const sockaddr* peer = address->client_addr;
      if (peer->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, text,
                    sizeof text);
      else if (peer->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, text, sizeof text);
      request.peer.address = text;
    }
    request.peer.tls = tls;
    request.stage = Request::Stage::kBody;

    // A refusal goes at once to a request without a body, or one that waits
    // for "100 Continue" before sending it; otherwise once its body is in
    // (dropped as it comes, within the read deadline): a client still
    // sending would not read an answer given before.
    const bool body_follows =
        (http.Header("content-length") != nullptr && *http.Header("content-length") != "0") ||
        http.Header("transfer-encoding") != nullptr;
    const std::string* expect = http.Header("expect");
    const bool answer_now = !body_follows || (expect != nullptr && Lowercase(*expect) == "100-continue");
    auto refuse_with = [&](HttpResponse response) {
      request.refused = true;
      if (response.status == 401 || response.status == 403) response.close = true;
      if (answer_now) return Queue(request, std::move(response));
      request.refusal = std::move(response);
      return MHD_YES;
    };
    auto refuse = [&](int status, const char* error, const std::string& detail) {
      return refuse_with(ErrorAnswer(status, error, detail));
    };
    std::size_t head_bytes = http.method.size() + http.target.size() + 12;
    for (const auto& [name, value] : http.headers) head_bytes += name.size() + value.size() + 4;
    if (head_bytes > limits.request.head_bytes || http.headers.size() > limits.request.header_lines)
      return refuse(431, "head-too-large",
                    "the request's head is over " + std::to_string(limits.request.head_bytes) +
                        " bytes or " + std::to_string(limits.request.header_lines) + " lines");
    if (std::count_if(http.headers.begin(), http.headers.end(),
                      [](const auto& header) { return header.first == "host"; }) > 1)
      return refuse(400, "bad-request", "more than one Host header");
    if (const std::string* length = http.Header("content-length")) {
      // MHD has checked that it is a number; one over the limit is not read.
      if (length->size() > 18 || std::stoull(*length) > limits.request.body_bytes)
        return refuse_with(BodyTooLarge());
    }
    if (http.method == "OPTIONS" && http.target == "*") {
      HttpResponse allow;
      allow.status = 204;
      allow.headers.emplace_back("Allow", "GET, HEAD, POST, OPTIONS");
      request.refused = true;
      return Queue(request, std::move(allow));
    }
    if (std::optional<HttpResponse> refusal = handler.Screen(http, request.peer))
      return refuse_with(std::move(*refusal));
    return MHD_YES;  // the body, if any, comes next
  }

  if (request.stage == Request::Stage::kBody && *upload_size > 0) {
    // libmicrohttpd takes an answer only once the body is in: a body that
    // oversteps is dropped as it comes, and answered at its end (or closed
    // at its deadline).
    const std::size_t size = *upload_size;
    *upload_size = 0;
    if (request.refused || request.overstepped) return MHD_YES;
    if (request.http.body.size() + size > limits.request.body_bytes) {
      request.overstepped = 413;
    } else {
      // The allowance is taken as bytes arrive, never as a length announces.
      std::lock_guard lock(mutex);
      if (budget_used + size <= limits.body_budget) {
        budget_used += size;
        request.budget += size;
      } else {
        request.overstepped = 503;
      }
    }
    if (request.overstepped != 0) {
      std::lock_guard lock(mutex);
      budget_used -= std::min(budget_used, request.budget);
      request.budget = 0;
      std::string().swap(request.http.body);
      return MHD_YES;
    }
    request.http.body.append(upload, size);
    return MHD_YES;
  }

  if (request.stage == Request::Stage::kBody && request.overstepped != 0)
    return Queue(request, request.overstepped == 413
                              ? BodyTooLarge()
                              : Busy("too many bodies are being received; try again soon", "1"));

  if (request.stage == Request::Stage::kBody) {
    if (request.refusal) return Queue(request, std::move(*request.refusal));
    if (request.refused) return MHD_YES;  // its answer is queued
    SetState(request.link, Link::State::kAnswering);
    if (request.http.method == "POST") {
      // Handled on the worker: it may write and sync a job.
      request.stage = Request::Stage::kWorking;
      {
        std::lock_guard lock(mutex);
        work.push_back([this, &request] {
          HttpReply reply = handler.Handle(request.http, request.peer);
          std::lock_guard done(mutex);
          request.worked = std::move(reply);
          if (request.suspended) {
            request.suspended = false;
            waiting.erase(&request);
            MHD_resume_connection(request.connection);
          }
          changed.notify_all();
        });
        changed.notify_all();
      }
      return TakeWorked(request);
    }
    return Reply(request, handler.Handle(request.http, request.peer));
  }

  if (request.stage == Request::Stage::kWorking) return TakeWorked(request);

  if (request.stage == Request::Stage::kWaiting) return AskLater(request);
  return MHD_YES;
}

MHD_Result HttpServer::Impl::TakeWorked(Request& request) {
  std::optional<HttpReply> reply;
  {
    std::lock_guard lock(mutex);
    if (!request.worked) {
      // The worker resumes it when done.
      request.suspended = true;
      waiting.insert(&request);
      MHD_suspend_connection(request.connection);
      return MHD_YES;
    }
    reply = std::move(request.worked);
    request.worked.reset();
    request.stage = Request::Stage::kDone;
  }
  return Reply(request, std::move(*reply));
}

// Asks for a later answer; without one the connection waits, unless a
// wake-up came while it asked (then it asks again).
MHD_Result HttpServer::Impl::AskLater(Request& request) {
  while (true) {
    std::uint64_t asked = 0;
    bool due = false;
    {
      std::lock_guard lock(mutex);
      asked = wake;
      due = stopping || Clock::now() >= request.until;
    }
    if (std::optional<HttpResponse> answer = request.later(due))
      return Queue(request, std::move(*answer));
    if (Suspend(request, asked)) return MHD_YES;
  }
}

MHD_Result HttpServer::Impl::Reply(Request& request, HttpReply reply) {
  if (reply.now && reply.more)
    return QueueStream(request, std::move(*reply.now), std::move(reply.more), reply.every);
  if (reply.now) return Queue(request, std::move(*reply.now));
  request.later = std::move(reply.later);
  request.until = reply.until;
  request.stage = Request::Stage::kWaiting;
  return AskLater(request);
}

bool HttpServer::Impl::Suspend(Request& request, std::uint64_t asked) {
  std::lock_guard lock(mutex);
  if (wake != asked || stopping) return false;
  request.suspended = true;
  waiting.insert(&request);
  MHD_suspend_connection(request.connection);
  changed.notify_all();
  return true;
}

MHD_Result HttpServer::Impl::Queue(Request& request, HttpResponse response) {
  request.stage = Request::Stage::kDone;
  handler.Answered(&request.http, request.peer, response);
  MHD_Response* answer =
      MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
  if (answer == nullptr) return MHD_NO;
  AddHeaders(answer, response);
  // An HTTP/1.0 client that asked to keep the connection is told it is kept.
  MHD_set_response_options(answer, MHD_RF_SEND_KEEP_ALIVE_HEADER, MHD_RO_END);
  const MHD_Result queued =
      MHD_queue_response(request.connection, static_cast<unsigned>(response.status), answer);
  MHD_destroy_response(answer);
  return queued;
}

MHD_Result HttpServer::Impl::QueueStream(Request& request, HttpResponse head,
                                         std::function<std::optional<std::string>(bool due)> more,
                                         std::chrono::milliseconds every) {
  bool room = false;
  {
    std::lock_guard lock(mutex);
    room = streams.size() < limits.streams;
  }
  if (!room) return Queue(request, Busy("too many event streams are open; try again soon", "5"));
  request.stage = Request::Stage::kDone;
  SetState(request.link, Link::State::kStreaming);
  handler.Answered(&request.http, request.peer, head);
  auto* stream = new Stream();
  stream->server = this;
  stream->connection = request.connection;
  stream->more = std::move(more);
  stream->every = every;
  stream->pending = std::move(head.body);
  {
    std::lock_guard lock(mutex);
    streams.insert(stream);
    stream->seen_wake = wake;
  }
  MHD_Response* answer =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &Impl::Read, stream, &Impl::StreamEnded);
  if (answer == nullptr) {
    StreamEnded(stream);
    return MHD_NO;
  }
  // Delimited by its close: no chunks around the events.
  head.close = true;
  AddHeaders(answer, head);
  MHD_set_response_options(answer, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
  const MHD_Result queued =
      MHD_queue_response(request.connection, static_cast<unsigned>(head.status), answer);
  MHD_destroy_response(answer);
  return queued;
}

ssize_t HttpServer::Impl::Read(void* opaque, uint64_t /*position*/, char* buffer, size_t room) {
  auto& stream = *static_cast<Stream*>(opaque);
  Impl& server = *stream.server;
  bool due = false;
  bool stopping = false;
  {
    std::lock_guard lock(server.mutex);
    due = stream.due;
    stream.due = false;
    stopping = server.stopping;
    stream.seen_wake = server.wake;
  }
  if (stopping) return MHD_CONTENT_READER_END_OF_STREAM;
  if (stream.pending.empty()) {
    std::optional<std::string> bytes = stream.more(due);
    if (!bytes) return MHD_CONTENT_READER_END_OF_STREAM;
    stream.pending = std::move(*bytes);
  }
  if (stream.pending.empty()) {
    std::lock_guard lock(server.mutex);
    if (stream.seen_wake != server.wake) return 0;  // woken meanwhile: asked again at once
    stream.suspended = true;
    MHD_suspend_connection(stream.connection);
    server.changed.notify_all();
    return 0;
  }
  const std::size_t size = std::min(room, stream.pending.size());
  stream.pending.copy(buffer, size);
  stream.pending.erase(0, size);
  std::lock_guard lock(server.mutex);
  stream.last_sent = Clock::now();
  return static_cast<ssize_t>(size);
}

void HttpServer::Impl::StreamEnded(void* opaque) {
  auto* stream = static_cast<Stream*>(opaque);
  {
    std::lock_guard lock(stream->server->mutex);
    stream->server->streams.erase(stream);
  }
  delete stream;
}

void HttpServer::Impl::Completed(void* self, MHD_Connection* /*connection*/, void** context,
                                 MHD_RequestTerminationCode why) {
  auto& server = *static_cast<Impl*>(self);
  // An answer (or a stream) that made no progress for the time-out.
  if (why == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED) ++server.timed_out;
  auto* request = static_cast<Request*>(*context);
  if (request == nullptr) return;
  {
    std::unique_lock lock(server.mutex);
    server.budget_used -= std::min(server.budget_used, request->budget);
    server.waiting.erase(request);
    // The worker may still hold it: wait until it is done with it.
    server.changed.wait(lock,
                        [&] { return request->stage != Request::Stage::kWorking || request->worked; });
    if (request->link != nullptr && server.links.count(request->link) != 0 &&
        request->link->state != Link::State::kStreaming) {
      request->link->state = Link::State::kIdle;
      request->link->since = Clock::now();
    }
  }
  delete request;
  *context = nullptr;
}

void HttpServer::Impl::Logger(void* /*self*/, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  LogEvent("http: " + line, LogPriority::Warning);
}

void HttpServer::Impl::ResumeWokenLocked() {
  for (auto it = waiting.begin(); it != waiting.end();) {
    Request* request = *it;
    if (request->suspended && request->stage == Request::Stage::kWaiting) {
      request->suspended = false;
      MHD_resume_connection(request->connection);
      it = waiting.erase(it);
    } else {
      ++it;  // the worker's: it resumes it when done
    }
  }
  for (Stream* stream : streams)
    if (stream->suspended) {
      stream->suspended = false;
      MHD_resume_connection(stream->connection);
    }
}

// Keeps the deadlines: a later answer's and a stream's beat (their
// connections resumed), and each request's read deadline (its connection
// closed). A Wake() resumes what it concerns by itself.
void HttpServer::Impl::RunWaker() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::seconds(1);
    for (auto it = waiting.begin(); it != waiting.end();) {
      Request* request = *it;
      if (request->stage != Request::Stage::kWaiting) {
        ++it;
        continue;
      }
      if (request->suspended && now >= request->until) {
        request->suspended = false;
        MHD_resume_connection(request->connection);
        it = waiting.erase(it);
        continue;
      }
      next = std::min(next, request->until);
      ++it;
    }
    for (Stream* stream : streams) {
      if (stream->every.count() == 0) continue;
      const Clock::time_point beat = stream->last_sent + stream->every;
      if (stream->suspended && now >= beat) {
        stream->suspended = false;
        stream->due = true;
        MHD_resume_connection(stream->connection);
      } else {
        next = std::min(next, beat);
      }
    }
    for (Link* link : links) {
      if (link->closing || (link->state != Link::State::kIdle && link->state != Link::State::kReading))
        continue;
      const Clock::time_point deadline = link->since + limits.read_time;
      if (now >= deadline) {
        // A request begun is told; an idle connection is closed quietly.
        link->closing = true;
        ++timed_out;
        if (link->state == Link::State::kReading)
          AnswerAndClose(
              link->fd, tls, "408 Request Timeout",
              R"({"error":"request-timeout","detail":"the request did not arrive whole in time"})");
        else
          ::shutdown(link->fd, SHUT_RDWR);
      } else {
        next = std::min(next, deadline);
      }
    }
    changed.wait_until(lock, next);
  }
}

void HttpServer::Impl::RunWorker() {
  std::unique_lock lock(mutex);
  while (true) {
    changed.wait(lock, [&] { return !work.empty() || stopping; });
    if (work.empty()) return;
    std::function<void()> task = std::move(work.front());
    work.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

// ------------------------------------------------------------ the server

HttpServer::HttpServer(HttpHandler& handler, ServerLimits limits)
    : impl_(std::make_unique<Impl>(handler, limits)) {}

HttpServer::~HttpServer() {
  Stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool HttpServer::UseTls(const std::string& certificate_file, const std::string& key_file,
                        std::string& problem) {
  // Checked here, so that a key of another certificate is told before the
  // server starts; GnuTLS then serves with the same files.
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    problem = OpenSslProblem();
    return false;
  }
  bool usable = false;
  if (SSL_CTX_use_certificate_chain_file(context, certificate_file.c_str()) != 1) {
    problem = "cannot use the certificate " + certificate_file + ": " + OpenSslProblem();
  } else if (SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    problem = "cannot use the key " + key_file + ": " + OpenSslProblem();
  } else if (SSL_CTX_check_private_key(context) != 1) {
    problem = "the key " + key_file + " does not belong to the certificate " + certificate_file;
  } else {
    usable = true;
  }
  SSL_CTX_free(context);
  if (!usable) return false;
  certificate_ = ReadWholeFile(certificate_file);
  key_ = ReadWholeFile(key_file);
  if (certificate_.empty() || key_.empty()) {
    problem = "cannot read " + (certificate_.empty() ? certificate_file : key_file);
    certificate_.clear();
    key_.clear();
    return false;
  }
  return true;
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
    const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, 0);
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
  return true;
}

void HttpServer::Start() {
  Impl& impl = *impl_;
  if (impl.daemon != nullptr || listen_fd_ < 0) return;
  impl.tls = tls();
  unsigned int flags =
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC | MHD_USE_ERROR_LOG;
  if (impl.tls) flags |= MHD_USE_TLS;
  // libmicrohttpd's own time-out (inactivity, whole seconds) gives up an
  // answer that makes no progress; it is a second longer than the read
  // deadline, so that the waker, not it, closes a slow request (with 408).
  const auto timeout = static_cast<unsigned int>(
      (std::max(impl.limits.read_time, impl.limits.write_time).count() + 999) / 1000 + 1);
  const std::size_t pool = std::max(kConnectionPool, impl.limits.request.head_bytes * 2);
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Impl::Logger), &impl},
      {MHD_OPTION_LISTEN_SOCKET, listen_fd_, nullptr},
      // One more than the cap: the newcomer is seen, and makes room or goes.
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(impl.limits.connections + 1), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, 0, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(pool), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(timeout), nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Impl::Begin), &impl},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::Completed), &impl},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::Notify), &impl},
  };
  if (impl.tls) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, certificate_.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, key_.data()});
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  impl.stopping = false;
  impl.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::Access, &impl, MHD_OPTION_ARRAY,
                                 options.data(), MHD_OPTION_END);
  if (impl.daemon == nullptr) {
    LogEvent("http: the server could not be started", LogPriority::Error);
    return;
  }
  impl.waker = std::thread([&impl] { impl.RunWaker(); });
  impl.worker = std::thread([&impl] { impl.RunWorker(); });
}

void HttpServer::Stop() {
  Impl& impl = *impl_;
  if (impl.daemon == nullptr) return;
  // No new connection; every waiting answer is given as due, streams end.
  const MHD_socket listening = MHD_quiesce_daemon(impl.daemon);
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
    ++impl.wake;
    impl.ResumeWokenLocked();
    impl.changed.notify_all();
  }
  // The worker finishes what it holds and resumes those connections.
  impl.worker.join();
  impl.waker.join();
  {
    // A stream that went quiet just as the stop began.
    std::lock_guard lock(impl.mutex);
    impl.ResumeWokenLocked();
  }
  // What was answered meanwhile leaves before the connections close.
  for (int i = 0; i < 20; ++i) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl.daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    if (info == nullptr || info->num_connections == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  MHD_stop_daemon(impl.daemon);
  impl.daemon = nullptr;
  // Quiesced, the daemon gave the listening socket back.
  if (listening != MHD_INVALID_SOCKET) ::close(listening);
  listen_fd_ = -1;
}

void HttpServer::Wake() {
  Impl& impl = *impl_;
  std::lock_guard lock(impl.mutex);
  ++impl.wake;
  impl.ResumeWokenLocked();
  impl.changed.notify_all();
}

HttpServer::Counts HttpServer::counts() const {
  const Impl& impl = *impl_;
  Counts counts;
  counts.accepted = impl.accepted;
  counts.evicted = impl.evicted;
  counts.turned_away = impl.turned_away;
  counts.timed_out = impl.timed_out;
  std::lock_guard lock(impl.mutex);
  counts.open = impl.links.size();
  counts.streams = impl.streams.size();
  return counts;
}

}  // namespace ermolux
