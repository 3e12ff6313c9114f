/*
 * Answers the HTTP requests that hand in, find and list jobs, steer and watch the station, and
 * fetch the files set aside. Screen judges a request by its head alone (origin, token, Host, path,
 * method, job id), and Handle counts on that when it picks an answer by path. What cannot be
 * answered at once becomes a function that is asked again until it has a response or its time is
 * over. Actions for the station pass through one queue, guarded by controls_mutex_, to one worker
 * thread that Start creates and Stop joins.
 */
#include "intake/http_intake.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "common/edition.h"
#include "common/log.h"
#include "common/text_fields.h"
#include "intake/failed_listing.h"
#include "intake/job_intake.h"
#include "intake/job_report_json.h"
#include "intake/rfc3339_time.h"
#include "intake/station_page.h"
#include "ledger/ledger.h"

namespace ermolux {
namespace {

using Json = nlohmann::json;
using SystemTime = std::chrono::system_clock::time_point;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kIdHeader = "idempotency-key";
// Seconds a caller is asked to wait before it tries again (503).
constexpr const char* kRetryAfter = "5";
// Jobs a page of GET /jobs lists by default and at most.
constexpr std::size_t kPageJobs = 100;
constexpr std::size_t kLongestPage = 500;

// Requests for the station beside its jobs, waiting for the worker: more
// are answered 503 at once.
constexpr std::size_t kControlsWaiting = 8;
// How long an action may take before its caller is answered 503 (the
// station answers within two minutes, or says it is busy).
constexpr std::chrono::minutes kControlWait{3};
// Between two bytes of an event stream at most (a comment as a heartbeat).
constexpr std::chrono::seconds kHeartbeat{15};
// The jobs of failed/ a listing shows at most, and the largest file of it
// served.
constexpr std::size_t kFailedListed = 200;
constexpr std::size_t kLargestFailedFile = std::size_t{8} * 1024 * 1024;

// Who may ask for a path. Without a token, every path answers only a Host
// that is an address or localhost.
enum class Access {
  kApi,   // the token when one is set
  kPage,  // anyone: the page's files hold nothing of the station
};

// The paths served and the methods each takes (OPTIONS is always taken).
struct Route {
  const char* path;  // "/jobs/" ends in a slash: a job id follows ("/" is the page alone)
  const char* methods;
  Access access;
};
// A path must stand here to be served at all, since Screen answers 404 for the rest. An action
// path must stand in kControlRoutes too, and any other new path needs its own branch in Handle,
// whose last branch answers with the OpenAPI document.
constexpr Route kRoutes[] = {
    {"/jobs", "GET, POST", Access::kApi},
    {"/jobs/", "GET", Access::kApi},
    {"/status", "GET", Access::kApi},
    {"/health", "GET", Access::kApi},
    {"/metrics", "GET", Access::kApi},
    {"/openapi.json", "GET", Access::kApi},
    {"/station", "GET", Access::kApi},
    {"/events", "GET", Access::kApi},
    {"/failed", "GET", Access::kApi},
    {"/failed/", "GET", Access::kApi},
    {"/printing/start", "POST", Access::kApi},
    {"/printing/stop", "POST", Access::kApi},
    {"/reports/x", "POST", Access::kApi},
    {"/reports/z", "POST", Access::kApi},
    {"/register/continue", "POST", Access::kApi},
    {"/register/settled", "POST", Access::kApi},
    {"/register/voided", "POST", Access::kApi},
    {"/", "GET", Access::kPage},
    {"/page/", "GET", Access::kPage},
};

// The request each action path asks of the station.
struct ControlRoute {
  const char* path;
  ControlRequest request;
};
constexpr ControlRoute kControlRoutes[] = {
    {"/printing/start", ControlRequest::kStart},
    {"/printing/stop", ControlRequest::kStop},
    {"/reports/x", ControlRequest::kXReport},
    {"/reports/z", ControlRequest::kZReport},
    {"/register/continue", ControlRequest::kContinueOpenJob},
    {"/register/settled", ControlRequest::kReceiptSettled},
    {"/register/voided", ControlRequest::kReceiptVoided},
};

std::optional<ControlRequest> ControlOf(const std::string& path) {
  for (const ControlRoute& route : kControlRoutes)
    if (path == route.path) return route.request;
  return std::nullopt;
}

const Route* RouteOf(const std::string& path) {
  for (const Route& route : kRoutes) {
    const std::string_view name = route.path;
    // A route ending in a slash needs something after it and no further slash: "/jobs/a1" matches
    // "/jobs/", while "/jobs/" itself and "/jobs/a/b" match nothing. The size test keeps "/" out
    // of this rule, under which it would take "/anything" as well.
    if (name.size() > 1 && name.back() == '/') {
      if (path.size() > name.size() && path.starts_with(name) &&
          path.find('/', name.size()) == std::string::npos)
        return &route;
    } else if (path == name) {
      return &route;
    }
  }
  return nullptr;
}

bool Takes(const Route& route, const std::string& method) {
  const std::string_view methods = route.methods;
  std::size_t start = 0;
  while (start < methods.size()) {
    std::size_t comma = methods.find(',', start);
    if (comma == std::string_view::npos) comma = methods.size();
    if (methods.substr(start, comma - start) == method) return true;
    // Steps over the comma and the one space after it: in "GET, POST" the comma is at 3 and the
    // next method starts at 5. A list written "GET,POST" would lose the P. After the last method
    // start is past the end and the loop stops.
    start = comma + 2;
  }
  return false;
}

// The counter as a number; null when it does not read as one.
Json CounterJson(const std::string& counter) {
  long long value = 0;
  // The whole text must be read: "0042" gives 42, while "12a" stops early and gives null, as does
  // a number too large for long long.
  const auto [end, error] = std::from_chars(counter.data(), counter.data() + counter.size(), value);
  if (counter.empty() || error != std::errc() || end != counter.data() + counter.size()) return nullptr;
  return value;
}

HttpResponse JsonResponse(int status, const Json& body) {
  HttpResponse response;
  response.status = status;
  response.content_type = kJsonType;
  // Texts that are not UTF-8 (a path from the settings) are mended, not refused.
  response.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

HttpResponse ErrorResponse(int status, const std::string& error, const std::string& detail,
                           Json extra = {}) {
  Json body = {{"error", error}, {"detail", detail}};
  // The default extra is a null value and adds nothing. A field of extra named error or detail
  // would replace the one set above.
  if (extra.is_object())
    for (auto& [name, value] : extra.items()) body[name] = value;
  return JsonResponse(status, body);
}

// The answer while the station takes no job: its state, and the open
// receipt when that is why.
HttpResponse NotPrinting(const std::string& error, const std::string& detail, const std::string& state,
                         const std::optional<OpenReceipt>& receipt) {
  Json extra = {{"state", state}};
  if (receipt) extra["receipt"] = OpenReceiptDetailJson(*receipt);
  HttpResponse response = ErrorResponse(503, error, detail, extra);
  response.headers.emplace_back("Retry-After", kRetryAfter);
  return response;
}

bool SameToken(const std::string& presented, const std::string& token_sha256) {
  const std::string digest = Sha256Hex(presented);
  // CRYPTO_memcmp takes the same time wherever the texts differ, so timing tells nothing of the
  // digest. It reads digest.size() bytes from both sides, hence the size test first. The digests
  // are compared as text, so the setting must spell its hex digits as Sha256Hex does.
  return digest.size() == token_sha256.size() &&
         CRYPTO_memcmp(digest.data(), token_sha256.data(), digest.size()) == 0;
}

const std::string& HeaderOr(const HttpRequest& request, std::string_view name) {
  // Callers keep the returned reference, so the fallback is static and outlives the call. A
  // missing header and an empty one look the same to them.
  static const std::string kNone;
  const std::string* value = request.Header(name);
  return value != nullptr ? *value : kNone;
}

// A Host header ("127.0.0.1:8642", "[::1]:8642", "localhost") that names
// an address or this computer rather than a name a web site could own.
bool HostIsAddress(const std::string& host) {
  std::string name = host;
  if (name.starts_with("[")) {
    const std::size_t end = name.find(']');
    if (end == std::string::npos) return false;
    in6_addr address{};
    return ::inet_pton(AF_INET6, name.substr(1, end - 1).c_str(), &address) == 1;
  }
  // Cuts the port: "localhost:8642" becomes "localhost". An IPv6 address is taken only in
  // brackets, because a bare one would be cut at its first colon. A missing Host is empty here and
  // does not count as an address.
  if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  if (AsciiLower(name) == "localhost") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, name.c_str(), &address) == 1;
}

// `text` with its %XX decoded; nothing for a broken escape or a zero byte.
std::optional<std::string> PercentDecoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // from_chars stops at the first character that is not a hex digit, so "%4G" ends one short and
    // is refused, while "%41" gives 65, the letter A. A zero byte would end the name early in the
    // C calls that take it later.
    if (error != std::errc() || end != text.data() + i + 3 || value == 0) return std::nullopt;
    decoded += static_cast<char>(value);
    i += 2;
  }
  return decoded;
}

// Takes an unsigned char because std::isalnum is undefined for negative values, which bytes from
// 0x80 up can be in a plain char.
bool SafeInName(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; }

// `name` with every byte but the ASCII letters, digits and ".-_" %-encoded:
// a path segment or an RFC 5987 value.
std::string PercentEncoded(const std::string& name) {
  std::string encoded;
  for (unsigned char c : name) {
    if (SafeInName(c)) {
      encoded += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      encoded += escaped;
    }
  }
  return encoded;
}

// `name` for a Content-Disposition: the ASCII letters, digits and ".-_" as
// they are, anything else "_"; and whole, %-encoded, for filename*.
std::string Disposition(const std::string& name) {
  std::string plain;
  // A quote, a backslash or a line break becomes "_" and so cannot end the quoted text or the
  // header. "a b.xml" gives "a_b.xml" here and "a%20b.xml" in filename*.
  for (unsigned char c : name) plain += SafeInName(c) ? static_cast<char>(c) : '_';
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + PercentEncoded(name);
}

// What the station page shows of the state, the same in /station and in
// each "state" event.
Json StateJson(const JobIntake::Status& status) {
  const std::string state = status.State();
  Json json = {{"state", state},
               {"state_text", std::string(StateText(state))},
               {"printing", status.Printing()},
               {"counter", CounterJson(status.counter)},
               {"waiting", status.waiting}};
  if (status.open_receipt) json["receipt"] = OpenReceiptDetailJson(*status.open_receipt);
  return json;
}

std::string EventText(const char* name, const Json& data, std::uint64_t id = 0) {
  // An empty line ends an event and a line break ends a field, so the data must be one line:
  // dump(-1) adds no breaks, and those inside texts are escaped. An id of 0 means that the event
  // carries no id line.
  std::string text = std::string("event: ") + name + "\n";
  if (id != 0) text += "id: " + std::to_string(id) + "\n";
  return text + "data: " + data.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

// The status of a refused action: 503 when the station takes no request
// now (none lent, busy, ending), 409 when it would not do this one.
int RefusalStatus(const std::string& error) {
  // An error not named here, also the "refused" that PostControl puts for an empty one, gives 409,
  // which PostControl sends without Retry-After.
  return error == "no-control" || error == "busy" || error == "ending" ? 503 : 409;
}

// What a done action says when the station said nothing.
const char* DoneText(ControlRequest request) {
  switch (request) {
    case ControlRequest::kStart:
      return "printing is on";
    case ControlRequest::kStop:
      return "printing is off";
    case ControlRequest::kContinueOpenJob:
      return "the job goes on from its next command";
    case ControlRequest::kReceiptSettled:
      return "the receipt is settled";
    case ControlRequest::kReceiptVoided:
      return "the receipt is voided; its job prints again";
    case ControlRequest::kXReport:
      return "the X report ran";
    case ControlRequest::kZReport:
      return "the daily Z report ran";
  }
  return "done";
}

}  // namespace

// An action's result, once the worker has it.
struct ControlOutcome {
  // The outcome is shared by the queued call and the waiting answer, so the worker can still store
  // a result when the caller's time is over. This mutex guards done and result, which RunControls
  // writes and the answer made in PostControl reads.
  std::mutex mutex;
  bool done = false;
  ControlResult result;
};

ServerLimits HttpIntake::DefaultLimits() {
  ServerLimits limits;
  limits.request.head_bytes = std::size_t{16} * 1024;
  limits.request.header_lines = 100;
  limits.request.body_bytes = kLargestJobBody;
  limits.read_time = std::chrono::seconds(5);
  limits.write_time = std::chrono::seconds(5);
  limits.connections = 256;
  limits.body_budget = 16 * kLargestJobBody;
  limits.streams = 16;
  return limits;
}

HttpIntake::HttpIntake(JobIntake& intake, IntakeSettings settings, StationMetrics* metrics,
                       ServerLimits limits)
    : intake_(intake), settings_(std::move(settings)), metrics_(metrics), server_(*this, limits) {}

// Stop joins the worker; a std::thread destroyed while still joinable ends the program.
HttpIntake::~HttpIntake() { Stop(); }

bool HttpIntake::Start() {
  std::string problem;
  const std::string where = settings_.host + ":" + std::to_string(settings_.port);
  // Certificate and port come first: when either fails, neither the worker nor the listener has
  // been set up, so returning false leaves nothing of them to undo.
  if (!settings_.certificate.empty() && !server_.UseTls(settings_.certificate, settings_.key, problem)) {
    LogEvent("http intake off: " + problem, LogPriority::Error);
    return false;
  }
  if (!server_.Listen(settings_.host, settings_.port, problem)) {
    LogEvent("http intake: cannot listen on " + where + " (" + problem +
                 "); jobs come from the job folder only",
             LogPriority::Error);
    return false;
  }
  // Set before the server starts, so no request is served while a change in a job would still wake
  // nobody.
  intake_.SetListener([this] { server_.Wake(); });
  {
    std::lock_guard lock(controls_mutex_);
    // Stop leaves the flag set, and a worker started with it would return at once.
    controls_ending_ = false;
  }
  controls_thread_ = std::thread([this] { RunControls(); });
  server_.Start();
  started_ = true;
  LogEvent(std::string("http intake listening on ") + settings_.host + ":" +
           std::to_string(server_.port()) + (server_.tls() ? " (https)" : "") +
           (settings_.token_sha256.empty() ? "" : " (token required)"));
  return true;
}

void HttpIntake::Stop() {
  // A second call, or one after a failed Start, ends here; the destructor relies on that after an
  // explicit Stop.
  if (!started_) return;
  started_ = false;
  intake_.SetListener(nullptr);
  intake_.Close();
  server_.Stop();
  // An action the station is doing ends with it (or with its loop).
  {
    std::lock_guard lock(controls_mutex_);
    // Set under the mutex because the worker tests it under the same one; a change between its
    // test and its sleep would otherwise lose the notification. Calls still queued are dropped
    // without being done, and the join below waits until a call in progress returns.
    controls_ending_ = true;
    controls_.clear();
  }
  controls_changed_.notify_all();
  if (controls_thread_.joinable()) controls_thread_.join();
}

// The one worker takes the calls in the order they came, so no two actions of this queue run at
// once, and a slow one holds up those behind it.
void HttpIntake::RunControls() {
  for (;;) {
    ControlCall call;
    {
      std::unique_lock lock(controls_mutex_);
      controls_changed_.wait(lock, [this] { return controls_ending_ || !controls_.empty(); });
      if (controls_ending_) return;
      call = std::move(controls_.front());
      controls_.pop_front();
    }
    // Runs without controls_mutex_: the call may take minutes, and PostControl needs that mutex
    // meanwhile to queue other calls or turn them away.
    const ControlResult result = intake_.Control(call.request, call.options, call.caller);
    {
      std::lock_guard lock(call.outcome->mutex);
      call.outcome->result = result;
      call.outcome->done = true;
    }
    // Comes after the result is stored and its mutex released, so an answer that is asked again on
    // this wake-up finds done set.
    server_.Wake();
  }
}

bool HttpIntake::OwnOrigin(const HttpRequest& head, const HttpPeer& peer) const {
  const std::string& origin = HeaderOr(head, "origin");
  const std::string& host = HeaderOr(head, "host");
  if (origin.empty() || host.empty()) return false;
  // The scheme comes from the connection, and the rest of the origin must equal Host, port
  // included. HostTrusted is needed besides: for a name that rebinds to this address, Origin and
  // Host agree as well.
  return origin == (peer.tls ? "https://" : "http://") + host && HostTrusted(head);
}

bool HttpIntake::HostTrusted(const HttpRequest& head) const {
  // With a token set any Host will do, because a web site whose name leads here does not have the
  // token; without one, the Host is what tells such a name apart.
  return !settings_.token_sha256.empty() || HostIsAddress(HeaderOr(head, "host"));
}

bool HttpIntake::OriginAllowed(const std::string& origin) const {
  // Compared as whole texts: another scheme, another port or a closing slash makes another origin,
  // and no entry works as a pattern.
  return std::find(settings_.origins.begin(), settings_.origins.end(), origin) !=
         settings_.origins.end();
}

void HttpIntake::Decorate(const HttpRequest& request, HttpResponse& response) const {
  const std::string& origin = HeaderOr(request, "origin");
  // The page's own origin gets none of these headers unless it is listed, since a browser wants
  // them only for requests to another origin. Without Expose-Headers a script could not read
  // Location or Retry-After, and without Vary a cache could hand one origin's answer to another.
  if (origin.empty() || !OriginAllowed(origin)) return;
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  response.headers.emplace_back("Access-Control-Expose-Headers", "Location, Retry-After");
  response.headers.emplace_back("Vary", "Origin");
}

std::optional<HttpResponse> HttpIntake::Screen(const HttpRequest& head, const HttpPeer& peer) {
  // Origins first, then a browser's preflight, then the token: none reads the body.
  const std::string& origin = HeaderOr(head, "origin");
  const bool own_origin = OwnOrigin(head, peer);
  // A request without Origin passes here, as programs that are not browsers usually send none; the
  // token and Host tests below still apply to it.
  if (!origin.empty() && !OriginAllowed(origin) && !own_origin)
    return ErrorResponse(403, "origin-not-allowed",
                         "the origin " + origin + " is not among the origins let in");
  // A browser's request for another site that names no origin (an image,
  // a frame, a no-cors fetch) is served nothing, an event stream neither.
  if (origin.empty() && HeaderOr(head, "sec-fetch-site") == "cross-site")
    return ErrorResponse(403, "cross-site", "a request made by another site is not served");
  const Route* route = RouteOf(head.path);
  // Must come before the token test: browsers send a preflight without Authorization, so asking
  // for the token here would block the very requests that carry one. The origin has passed the
  // test above. Any other OPTIONS goes on to the token and then to the Allow answer.
  if (head.method == "OPTIONS" && !origin.empty() &&
      head.Header("access-control-request-method") != nullptr) {
    if (route == nullptr) return ErrorResponse(404, "not-found", "no such resource: " + head.path);
    HttpResponse preflight;
    preflight.status = 204;
    // A script of another origin may send Authorization and Idempotency-Key only when they are
    // named here. Max-Age is in seconds: the browser may go by this answer for ten minutes before
    // it asks again.
    preflight.headers = {{"Access-Control-Allow-Origin", origin},
                         {"Access-Control-Allow-Methods", std::string(route->methods) + ", OPTIONS"},
                         {"Access-Control-Allow-Headers",
                          "Authorization, Content-Type, Idempotency-Key"},
                         {"Access-Control-Max-Age", "600"},
                         {"Vary", "Origin"}};
    // Chromium asks before a public page may reach an address of the local network.
    if (HeaderOr(head, "access-control-request-private-network") == "true")
      preflight.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    return preflight;
  }
  std::optional<HttpResponse> refusal;
  // An unknown path counts as one that needs the token, so a caller without it is told 401 and not
  // 404. The page's files need none, because a browser that opens them sends no bearer token of
  // its own accord.
  const bool needs_token = route == nullptr || route->access != Access::kPage;
  if (!settings_.token_sha256.empty() && needs_token) {
    const std::string& authorization = HeaderOr(head, "authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (!authorization.starts_with(kBearer) ||
        !SameToken(authorization.substr(kBearer.size()), settings_.token_sha256)) {
      refusal = ErrorResponse(401, "unauthorized",
                              "a valid bearer token is needed (Authorization: Bearer ...)");
      refusal->headers.emplace_back("WWW-Authenticate", "Bearer");
    }
  }
  // The first refusal stands and the branches below are passed over. They can use *route, since
  // this one catches a null route whenever no refusal is set.
  if (!refusal && route == nullptr) {
    refusal = ErrorResponse(404, "not-found", "no such resource: " + head.path);
  } else if (!refusal && !HostTrusted(head)) {
    // Without a token, a name that rebinds to this address reads nothing.
    refusal =
        ErrorResponse(403, "host-not-allowed",
                      "without a token the station answers only to an address or localhost, not to " +
                          HeaderOr(head, "host"));
  } else if (!refusal && head.method == "OPTIONS") {
    // Not a refusal, but what Screen returns is the whole answer, so the plain OPTIONS reply goes
    // the same way.
    refusal.emplace();
    refusal->status = 204;
    refusal->headers.emplace_back("Allow", std::string(route->methods) + ", OPTIONS");
  } else if (!refusal && !Takes(*route, head.method)) {
    refusal = ErrorResponse(405, "method-not-allowed", head.method + " is not taken by " + head.path);
    refusal->headers.emplace_back("Allow", std::string(route->methods) + ", OPTIONS");
  } else if (!refusal && head.method == "POST" && head.path == "/jobs" &&
             !IsUsableJobId(HeaderOr(head, kIdHeader))) {
    // Judged from the head, so a bad id is refused without the print file being looked at. A
    // missing header is judged as an empty id.
    refusal =
        ErrorResponse(400, "bad-job-id",
                      "the job id (header Idempotency-Key) must be 1 to 128 letters, digits or -_.:");
  }
  // Lets a script of an allowed origin read why it was refused; without these headers its browser
  // would report only a failed request.
  if (refusal) Decorate(head, *refusal);
  return refusal;
}

HttpReply HttpIntake::Handle(HttpRequest& request, const HttpPeer& peer) {
  HttpReply reply;
  const std::string& path = request.path;
  // The path decides, and for /jobs the method too. Unknown paths and other methods are not looked
  // for, because Screen has to answer them before a request comes here.
  if (ControlOf(path)) {
    reply = PostControl(request, peer);
  } else if (path == "/station") {
    reply = HttpReply::Now(StationAnswer());
  } else if (path == "/events") {
    reply = Events(request);
  } else if (path == "/failed") {
    reply = HttpReply::Now(FailedList());
  } else if (path.starts_with("/failed/")) {
    // 8 is the length of "/failed/", as 6 is that of "/jobs/" and "/page/" below; RouteOf takes
    // such a path only when something follows.
    reply = HttpReply::Now(FailedDownload(path.substr(8)));
  } else if (path == "/") {
    reply = HttpReply::Now(PageFileAnswer("index.html"));
  } else if (path.starts_with("/page/")) {
    reply = HttpReply::Now(PageFileAnswer(path.substr(6)));
  } else if (path == "/jobs" && request.method == "POST") {
    reply = PostJob(request);
  } else if (path == "/jobs") {
    reply = HttpReply::Now(ListJobs(request));
  } else if (path.starts_with("/jobs/")) {
    const std::string id = path.substr(6);
    if (std::optional<IntakeReport> report = intake_.Find(id)) {
      reply = HttpReply::Now(JsonResponse(200, ReportJson(*report)));
    } else {
      reply = HttpReply::Now(ErrorResponse(404, "not-found", "no job with the id " + id));
    }
  } else if (path == "/status") {
    const JobIntake::Status status = intake_.CurrentStatus();
    Json body = {{"state", status.State()},
                 {"counter", CounterJson(status.counter)},
                 {"waiting", status.waiting}};
    // An open receipt is the one state told as 503 here; a stopped or off-line station still gets
    // 200, whereas /health answers 503 whenever the station is not printing.
    if (status.open_receipt) {
      // Nothing is printed until the operator resolves it: told as an error.
      body["receipt"] = OpenReceiptDetailJson(*status.open_receipt);
      body["error"] = kReceiptOpenState;
      body["detail"] =
          "a receipt is open at the register: continue its job or settle it (POST /register/continue, "
          "POST /register/settled)";
      HttpResponse response = JsonResponse(503, body);
      response.headers.emplace_back("Retry-After", kRetryAfter);
      reply = HttpReply::Now(std::move(response));
    } else {
      reply = HttpReply::Now(JsonResponse(200, body));
    }
  } else if (path == "/health") {
    const JobIntake::Status status = intake_.CurrentStatus();
    if (status.Printing()) {
      reply = HttpReply::Now(JsonResponse(200, Json{{"state", status.State()}, {"printing", true}}));
    } else {
      HttpResponse response = NotPrinting("not-printing", "the station is not printing", status.State(),
                                          status.open_receipt);
      // Adds a field to the body that NotPrinting made and keeps its headers. The text comes from
      // JsonResponse, so it parses and holds only valid UTF-8, on which the plain dump below does
      // not throw.
      Json body = Json::parse(response.body);
      body["printing"] = false;
      response.body = body.dump();
      reply = HttpReply::Now(std::move(response));
    }
  } else if (path == "/metrics") {
    reply = HttpReply::Now(Metrics());
  } else {
    // Reached by /openapi.json, and by any route added to kRoutes without a branch above.
    HttpResponse document;
    document.content_type = kJsonType;
    document.body = kOpenApiDocument;
    reply = HttpReply::Now(std::move(document));
  }
  // Every answer, now or later, carries the origin's headers.
  if (reply.now) {
    Decorate(request, *reply.now);
  } else if (reply.later) {
    // Decorate reads only headers, so these are copied and the body is not. A copy is needed
    // because the function is called after Handle has returned, when `request` need not exist any
    // more.
    HttpRequest head;
    head.headers = request.headers;
    // The old function moves into the capture before the new one takes its place, so the wrapper
    // calls the original and not itself. An empty answer, meaning not yet, passes through as it
    // is.
    reply.later = [this, head, later = std::move(reply.later)](bool due) {
      std::optional<HttpResponse> answer = later(due);
      if (answer) Decorate(head, *answer);
      return answer;
    };
  }
  return reply;
}

HttpReply HttpIntake::PostControl(const HttpRequest& request, const HttpPeer& peer) {
  const ControlRequest what = *ControlOf(request.path);
  const std::string name = ControlName(what);
  ControlOptions options;
  // Other actions ignore their body, and one of blanks alone counts as none.
  if (what == ControlRequest::kContinueOpenJob &&
      request.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    // {"in_flight": "taken" | "not-taken"}: what the register's display
    // shows of the command in flight.
    const Json body = Json::parse(request.body, nullptr, false);
    // The parse does not throw: broken JSON gives a discarded value, which is not an object.
    bool usable = body.is_object();
    Json in_flight;
    if (usable) {
      for (const auto& [key, value] : body.items()) {
        // An unknown key refuses the whole body, so a misspelt "in_flight" is not silently taken
        // as no answer.
        if (key != "in_flight") usable = false;
      }
      in_flight = body.value("in_flight", Json());
    }
    if (!usable || !(in_flight.is_null() || in_flight == "taken" || in_flight == "not-taken"))
      return HttpReply::Now(
          ErrorResponse(400, "bad-body",
                        R"(the body is optional; when given it is {"in_flight": "taken"} or )"
                        R"({"in_flight": "not-taken"})"));
    // "taken" sets the option to true and "not-taken" to false; an empty object or a null value
    // leaves it as it was.
    if (in_flight.is_string()) options.in_flight_taken = in_flight == "taken";
  }
  auto outcome = std::make_shared<ControlOutcome>();
  {
    std::lock_guard lock(controls_mutex_);
    // Counts the calls still waiting; the one being done has already left the queue. With eight
    // waiting, the next is turned away before anything of it is queued.
    if (controls_.size() >= kControlsWaiting) {
      HttpResponse busy =
          ErrorResponse(503, "busy", "too many requests for the station are waiting; try again",
                        Json{{"request", name}});
      busy.headers.emplace_back("Retry-After", kRetryAfter);
      return HttpReply::Now(std::move(busy));
    }
    controls_.push_back(ControlCall{what, options, "http " + peer.address, outcome});
  }
  controls_changed_.notify_one();
  // Returns nothing while the worker has no result, the result once done is set, and 503 when the
  // time is over first. That 503 does not withdraw the call, which may still be carried out
  // afterwards. Everything is captured by value, as the function outlives this call.
  auto answer = [outcome, what, name](bool due) -> std::optional<HttpResponse> {
    std::lock_guard lock(outcome->mutex);
    if (!outcome->done) {
      if (!due) return std::nullopt;
      HttpResponse busy =
          ErrorResponse(503, "busy", "the station did not answer in time; nothing may be done yet",
                        Json{{"request", name}});
      busy.headers.emplace_back("Retry-After", kRetryAfter);
      return busy;
    }
    const ControlResult& result = outcome->result;
    if (result.done)
      return JsonResponse(200, Json{{"request", name},
                                    {"detail", result.detail.empty() ? DoneText(what) : result.detail}});
    const std::string error = result.error.empty() ? "refused" : result.error;
    HttpResponse refused =
        ErrorResponse(RefusalStatus(error), error, result.detail, Json{{"request", name}});
    if (refused.status == 503) refused.headers.emplace_back("Retry-After", kRetryAfter);
    return refused;
  };
  // The steady clock keeps the limit at three minutes even when the system time is set meanwhile.
  return HttpReply::Later(answer, std::chrono::steady_clock::now() + kControlWait);
}

HttpResponse HttpIntake::StationAnswer() const {
  const JobIntake::Status status = intake_.CurrentStatus();
  const StationInfo info = intake_.Info();
  const EditionRow& edition = EditionRowOf(intake_.edition());
  // Without metrics the time stays at the epoch, which the test below takes as unknown, leaving
  // out both up_since and uptime_seconds.
  const SystemTime up_since = metrics_ != nullptr ? metrics_->Read().up_since : SystemTime{};
  Json body = StateJson(status);
  body["program"] = edition.program;
  body["version"] = std::to_string(edition.version.major) + "." + std::to_string(edition.version.minor) +
                    "." + std::to_string(edition.version.revision);
  body["port"] = info.port;
  body["register_family"] = info.register_family;
  if (up_since.time_since_epoch().count() != 0) {
    body["up_since"] = FormatRfc3339(up_since);
    // Not below 0, should the system clock have been set back since the start.
    body["uptime_seconds"] = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                                        std::chrono::system_clock::now() - up_since)
                                                        .count());
  }
  body["token"] = !settings_.token_sha256.empty();
  Json jobs = Json::array();
  for (const RecentJob& job : intake_.RecentJobs()) jobs.push_back(RecentJobJson(job));
  body["jobs"] = jobs;
  // Taken from the listed jobs and not asked anew: a job recorded after the list was read would
  // otherwise be neither in the list nor in the events of a reader that passes this number as
  // "after". The first job of the list is taken as the newest.
  body["sequence"] =
      jobs.empty() ? intake_.RecentSequence() : jobs.front()["sequence"].get<std::uint64_t>();
  return JsonResponse(200, body);
}

HttpReply HttpIntake::Events(const HttpRequest& request) {
  // Each stream remembers what it told: the state it sent last and the
  // sequence of the last job.
  struct Told {
    std::string state;
    std::uint64_t job = 0;
  };
  // Shared because `more` is copied into the reply: the call made here for the first bytes and the
  // later ones must see the same record, or the state would be sent twice.
  auto told = std::make_shared<Told>();
  told->job = intake_.RecentSequence();
  if (const auto after = request.QueryValue("after")) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(after->data(), after->data() + after->size(), value);
    if (after->empty() || error != std::errc() || end != after->data() + after->size())
      return HttpReply::Now(
          ErrorResponse(400, "bad-after", "after must be the sequence of a job (a number)"));
    // An "after" beyond the present sequence is lowered to it: with the station at 7, a reader
    // that asked from 40 would otherwise hear nothing of jobs 8 to 40. A smaller one, such as 5,
    // stands, and the first bytes then bring the jobs since.
    told->job = std::min(value, told->job);
  }
  auto more = [this, told](bool due) -> std::optional<std::string> {
    std::string bytes;
    const std::string state =
        StateJson(intake_.CurrentStatus()).dump(-1, ' ', false, Json::error_handler_t::replace);
    // The state is compared as text. The record starts empty, so the first call sends the state in
    // any case and later ones only when it has changed.
    if (state != told->state) {
      told->state = state;
      bytes += "event: state\ndata: " + state + "\n\n";
    }
    std::vector<RecentJob> jobs = intake_.RecentJobs(told->job);
    // Goes through the list backwards, as it has the newest job first, so the reader gets the jobs
    // in the order of their sequence.
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {
      bytes += EventText("job", RecentJobJson(*job), job->sequence);
      told->job = std::max(told->job, job->sequence);
    }
    // A line that begins with a colon is a comment in an event stream: it shows that the
    // connection lives and raises no event. With nothing new and no heartbeat due, the text is
    // empty but still a value, so the first call below can be dereferenced.
    if (bytes.empty() && due) bytes = ": heartbeat\n\n";
    return bytes;
  };
  HttpResponse head;
  head.content_type = "text/event-stream; charset=utf-8";
  head.headers.emplace_back("Cache-Control", "no-store");
  head.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // The first bytes: how soon a reader should come back, and where things stand.
  head.body = "retry: 3000\n\n" + *more(false);
  return HttpReply::Stream(std::move(head), more, kHeartbeat);
}

HttpResponse HttpIntake::FailedList() const {
  const FailedListing listing = ListFailed(failed_folder_, kFailedListed);
  if (!listing.problem.empty())
    return ErrorResponse(500, "failed-unreadable",
                         "the folder of jobs set aside cannot be read: " + listing.problem);
  Json files = Json::array();
  for (const FailedEntry& entry : listing.entries) {
    // A name may hold bytes that are not UTF-8 and is mended when written as JSON; the href
    // encodes the original bytes, 0xE4 as "%E4", so the download still finds the file.
    Json file = {{"name", entry.name},
                 {"size", entry.size},
                 {"modified", FormatRfc3339(entry.modified)},
                 {"href", "/failed/" + PercentEncoded(entry.name)}};
    if (!entry.note.empty()) file["note"] = entry.note;
    if (entry.note_cut) file["note_cut"] = true;
    files.push_back(std::move(file));
  }
  return JsonResponse(200, Json{{"files", files}, {"more", listing.more}});
}

HttpResponse HttpIntake::FailedDownload(const std::string& encoded_name) const {
  const std::optional<std::string> name = PercentDecoded(encoded_name);
  // Tested after decoding, so "a%2Fb", in which RouteOf saw no slash, is refused as "a/b".
  if (!name || !IsPlainFileName(*name))
    return ErrorResponse(400, "bad-name",
                         "a file of failed/ is named by its plain name, without a folder");
  FailedFile file = ReadFailedFile(failed_folder_, *name, kLargestFailedFile);
  switch (file.result) {
    case FailedFile::Result::kRead:
      break;
    case FailedFile::Result::kBadName:
      return ErrorResponse(400, "bad-name",
                           "a file of failed/ is named by its plain name, without a folder");
    case FailedFile::Result::kMissing:
      return ErrorResponse(404, "not-found", "failed/ holds no file " + *name);
    case FailedFile::Result::kNotAFile:
      return ErrorResponse(404, "not-found", "failed/" + *name + " is not an ordinary file");
    case FailedFile::Result::kTooLarge:
      return ErrorResponse(413, "too-large", file.problem);
    case FailedFile::Result::kFailed:
      return ErrorResponse(500, "failed-unreadable", file.problem);
  }
  HttpResponse response;
  // Sent as plain bytes to be saved and with type guessing off, so a copy that happens to hold
  // HTML is not shown as a page of the station's own origin.
  response.content_type = "application/octet-stream";
  response.body = std::move(file.bytes);
  response.headers.emplace_back("Content-Disposition", Disposition(*name));
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

HttpResponse HttpIntake::PageFileAnswer(const std::string& name) const {
  const PageFile* file = FindPageFile(name);
  if (file == nullptr) return ErrorResponse(404, "not-found", "the page has no file " + name);
  HttpResponse response;
  response.content_type = std::string(file->content_type);
  response.body = std::string(file->bytes);
  // Nothing but the page's own files runs or loads in it, nowhere else may
  // frame it, and it tells no other site where it was.
  response.headers.emplace_back(
      "Content-Security-Policy",
      "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  // Unlike no-store, no-cache lets the browser keep the file but makes it ask before using it
  // again, so the page of an older program does not linger.
  response.headers.emplace_back("Cache-Control", "no-cache");
  return response;
}

HttpReply HttpIntake::PostJob(const HttpRequest& request) {
  // A copy, because the answer below may be asked when `request` is gone.
  const std::string id = HeaderOr(request, kIdHeader);
  if (request.body.empty())
    return HttpReply::Now(ErrorResponse(400, "empty-body", "the body holds no print file"));
  const JobIntake::Submission submission = intake_.Submit(id, request.body);
  const std::string state =
      submission.open_receipt ? kReceiptOpenState : ActivityName(submission.activity);
  switch (submission.admission) {
    // A job known already goes the same way as a new one, so a caller that lost the answer can
    // post again and gets the report of that job.
    case JobIntake::Admission::kAccepted:
    case JobIntake::Admission::kKnown:
      break;
    case JobIntake::Admission::kConflict:
      return HttpReply::Now(
          ErrorResponse(409, "id-conflict",
                        "the job id " + id +
                            " was handed in before with another print file; nothing was printed",
                        Json{{"id", submission.report.id},
                             {"sha256", submission.report.sha256},
                             {"posted_sha256", Sha256Hex(request.body)}}));
    case JobIntake::Admission::kRefusedBody: {
      Json reasons = Json::array();
      for (const BodyReason& reason : submission.verdict.reasons) {
        reasons.push_back({{"line", reason.line},
                           {"column", reason.column},
                           {"field", reason.field},
                           {"text", reason.text},
                           {"message", reason.message}});
      }
      return HttpReply::Now(ErrorResponse(422, submission.verdict.error, submission.verdict.detail,
                                          Json{{"reasons", reasons}}));
    }
    case JobIntake::Admission::kUnavailable:
      return HttpReply::Now(NotPrinting("not-printing",
                                        submission.open_receipt ? "a receipt is open at the register"
                                                                : "the station is not printing",
                                        state, submission.open_receipt));
    case JobIntake::Admission::kFolderFull:
      return HttpReply::Now(
          NotPrinting("folder-full", "the job folder has no free job name", state, std::nullopt));
    case JobIntake::Admission::kFailed:
      return HttpReply::Now(
          ErrorResponse(500, "write-failed", "the job could not be written: " + submission.detail));
  }
  // The answer comes when the job's end is recorded, or with 202 when the
  // wait is over first.
  auto answer = [this, id](bool due) -> std::optional<HttpResponse> {
    std::optional<IntakeReport> report = intake_.Find(id);
    // Told at once and not after the wait, since no end can be reported for a job that is not
    // found.
    if (!report) return ErrorResponse(500, "internal", "the job " + id + " is no longer known");
    if (report->ended) return JsonResponse(200, ReportJson(*report));
    if (!due) return std::nullopt;
    HttpResponse accepted = JsonResponse(202, ReportJson(*report));
    accepted.headers.emplace_back("Location", "/jobs/" + id);
    return accepted;
  };
  const auto until = std::chrono::steady_clock::now() + settings_.wait;
  // Asked once now, as a job posted again may have ended long ago. With a wait of zero the
  // question counts as due and brings a response in any case, 202 for a job still going on, so
  // Later is not used.
  if (std::optional<HttpResponse> now = answer(settings_.wait.count() == 0))
    return HttpReply::Now(std::move(*now));
  return HttpReply::Later(answer, until);
}

HttpResponse HttpIntake::ListJobs(const HttpRequest& request) const {
  SystemTime since{};
  if (const auto text = request.QueryValue("since")) {
    const auto parsed = ParseRfc3339(*text);
    if (!parsed)
      return ErrorResponse(400, "bad-since",
                           "since must be an RFC 3339 time, such as 2026-12-13T22:05:01Z");
    since = *parsed;
  }
  std::size_t limit = kPageJobs;
  if (const auto text = request.QueryValue("limit")) {
    // limit is unsigned, so "-5" does not parse; "10x" stops early, and 0 and 501 are out of
    // range. Each gets 400 instead of a silent default.
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), limit);
    if (text->empty() || error != std::errc() || end != text->data() + text->size() || limit < 1 ||
        limit > kLongestPage)
      return ErrorResponse(400, "bad-limit",
                           "limit must be a number from 1 to " + std::to_string(kLongestPage));
  }
  const JobIntake::JobsPage page = intake_.JobsSince(since, limit);
  Json jobs = Json::array();
  for (const IntakeReport& report : page.jobs) jobs.push_back(ReportJson(report));
  Json body = {{"jobs", jobs}, {"more", page.more}};
  // The time the last listed job was received, in the form that "since" takes. An empty page has
  // no last job, and back() would be undefined on it.
  if (!page.jobs.empty()) body["next"] = FormatRfc3339(page.jobs.back().received);
  return JsonResponse(200, body);
}

HttpResponse HttpIntake::Metrics() const {
  const StationMetrics::Snapshot data =
      metrics_ != nullptr ? metrics_->Read() : StationMetrics::Snapshot{};
  const JobIntake::Status status = intake_.CurrentStatus();
  const HttpServer::Counts connections = server_.counts();
  std::string text;
  auto add = [&text](const std::string& line) { text += line + "\n"; };
  auto number = [](const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return std::string(buffer);
  };
  // Seconds since 1970 with three decimals; a time left at its default gives 0.000.
  auto seconds = [&number](SystemTime time) {
    return number("%.3f", std::chrono::duration<double>(time.time_since_epoch()).count());
  };

  add("# HELP ermolux_jobs_total Jobs ended, by where they came from and how they ended.");
  add("# TYPE ermolux_jobs_total counter");
  // All ten pairs of source and outcome are written, also at 0, so that each series exists before
  // its first job. The words must match the keys of data.jobs; a pair under other words does not
  // show up here.
  for (const char* source : {"intake", "folder"}) {
    for (const char* outcome :
         {"printed", "printed with failures", "set aside", "refused", "interrupted"}) {
      std::uint64_t count = 0;
      if (auto by_source = data.jobs.find(source); by_source != data.jobs.end()) {
        if (auto found = by_source->second.find(outcome); found != by_source->second.end())
          count = found->second;
      }
      add(std::string("ermolux_jobs_total{source=\"") + source + "\",outcome=\"" + outcome + "\"} " +
          std::to_string(count));
    }
  }
  add("# HELP ermolux_commands_total Commands sent to the register, by how the exchange ended.");
  add("# TYPE ermolux_commands_total counter");
  for (CommandResult result :
       {CommandResult::kAcknowledged, CommandResult::kRefused, CommandResult::kUnanswered}) {
    add(std::string("ermolux_commands_total{outcome=\"") + CommandResultName(result) + "\"} " +
        std::to_string(data.commands[static_cast<std::size_t>(result)]));
  }
  add("# HELP ermolux_command_round_trip_seconds From a command's first byte sent to its answer.");
  add("# TYPE ermolux_command_round_trip_seconds histogram");
  // Prometheus buckets count everything up to their bound: counts of 3, 2 and 0 are written as 3,
  // 5 and 5. The +Inf bucket is written from round_trips and so equals the count line, as the
  // format wants.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < StationMetrics::kRoundTripBounds.size(); ++i) {
    cumulative += data.round_trip_buckets[i];
    add("ermolux_command_round_trip_seconds_bucket{le=\"" +
        number("%g", StationMetrics::kRoundTripBounds[i]) + "\"} " + std::to_string(cumulative));
  }
  add("ermolux_command_round_trip_seconds_bucket{le=\"+Inf\"} " + std::to_string(data.round_trips));
  add("ermolux_command_round_trip_seconds_sum " + number("%.9g", data.round_trip_sum));
  add("ermolux_command_round_trip_seconds_count " + std::to_string(data.round_trips));
  add("# HELP ermolux_receipt_open Whether the register holds a receipt left open by a job that did not "
      "end.");
  add("# TYPE ermolux_receipt_open gauge");
  add(std::string("ermolux_receipt_open ") + (data.receipt_open || status.open_receipt ? "1" : "0"));
  add("# HELP ermolux_last_job_timestamp_seconds When the last job ended (0: none since the start).");
  add("# TYPE ermolux_last_job_timestamp_seconds gauge");
  add("ermolux_last_job_timestamp_seconds " + seconds(data.last_job));
  add("# HELP ermolux_start_time_seconds When the program started.");
  add("# TYPE ermolux_start_time_seconds gauge");
  add("ermolux_start_time_seconds " + seconds(data.up_since));
  add("# HELP ermolux_state The station's state (1 for the one it is in).");
  add("# TYPE ermolux_state gauge");
  const std::string state = status.State();
  // One line for each state listed, with 1 for the present one. A state that is not in the list
  // would leave them all at 0, so a new one must be added here.
  for (const char* name :
       {"starting", "off-line", "stopped", "ready", "printing", "busy", "ending", kReceiptOpenState})
    add(std::string("ermolux_state{state=\"") + name + "\"} " + (state == name ? "1" : "0"));
  add("# HELP ermolux_jobs_waiting Jobs handed in over HTTP and not ended yet.");
  add("# TYPE ermolux_jobs_waiting gauge");
  add("ermolux_jobs_waiting " + std::to_string(status.waiting));
  add("# HELP ermolux_http_connections Connections to the intake open now.");
  add("# TYPE ermolux_http_connections gauge");
  add("ermolux_http_connections " + std::to_string(connections.open));
  add("# HELP ermolux_http_event_streams Event streams (the station page's updates) open now.");
  add("# TYPE ermolux_http_event_streams gauge");
  add("ermolux_http_event_streams " + std::to_string(connections.streams));
  add("# HELP ermolux_http_connections_closed_total Connections the intake closed to stay within its "
      "bounds.");
  add("# TYPE ermolux_http_connections_closed_total counter");
  add("ermolux_http_connections_closed_total{reason=\"timed out\"} " +
      std::to_string(connections.timed_out));
  add("ermolux_http_connections_closed_total{reason=\"evicted\"} " +
      std::to_string(connections.evicted));
  add("ermolux_http_connections_closed_total{reason=\"turned away\"} " +
      std::to_string(connections.turned_away));

  HttpResponse response;
  response.content_type = "text/plain; version=0.0.4; charset=utf-8";
  response.body = std::move(text);
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

void HttpIntake::Answered(const HttpRequest* request, const HttpPeer& peer,
                          const HttpResponse& response) {
  // There may be no request to name; "- -" then keeps the status at the same place in the line.
  std::string line = "http " + peer.address + " " +
                     (request != nullptr ? request->method + " " + request->path : "- -") + " " +
                     std::to_string(response.status);
  if (request != nullptr) {
    const std::string& id = HeaderOr(*request, kIdHeader);
    // An id that fails the test is not copied into the log, as it could be whatever text the
    // caller chose.
    if (!id.empty()) line += " id=" + (IsUsableJobId(id) ? id : std::string("(unusable)"));
    const std::string& origin = HeaderOr(*request, "origin");
    // The same test as in Screen, so the log names an origin just when Screen refuses it.
    if (!origin.empty() && !OriginAllowed(origin) && !OwnOrigin(*request, peer))
      line += " origin refused: " + origin;
  }
  LogEvent(line);
}

}  // namespace ermolux
