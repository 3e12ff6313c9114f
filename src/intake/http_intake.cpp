#include "intake/http_intake.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "intake/job_intake.h"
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

// The paths served and the methods each takes (OPTIONS is always taken).
struct Route {
  const char* path;  // "/jobs/" ends in a slash: a job id follows
  const char* methods;
};
constexpr Route kRoutes[] = {
    {"/jobs", "GET, POST"},   {"/jobs/", "GET"},        {"/status", "GET"},
    {"/health", "GET"},       {"/metrics", "GET"},      {"/openapi.json", "GET"},
};

const Route* RouteOf(const std::string& path) {
  for (const Route& route : kRoutes) {
    const std::string_view name = route.path;
    if (name.back() == '/') {
      if (path.size() > name.size() && path.starts_with(name) && path.find('/', name.size()) == std::string::npos)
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
    start = comma + 2;
  }
  return false;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "2026-12-13T22:05:01.123Z"
std::string TimeText(SystemTime time) {
  using std::chrono::milliseconds;
  const auto ms = std::chrono::duration_cast<milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms - seconds * 1000LL));
  return text;
}

// An RFC 3339 time ("2026-12-13T22:05:01Z", fractions and an offset
// allowed); nothing for anything else.
std::optional<SystemTime> ParseTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) !=
          6 ||
      used != 19 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::size_t at = 19;
  long long nanos = 0;
  if (at < text.size() && text[at] == '.') {
    long long scale = 100000000;
    ++at;
    const std::size_t digits_from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == digits_from) return std::nullopt;
  }
  long long offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) {
    offset = 0;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d", &oh, &om) != 2 || oh > 23 || om > 59) return std::nullopt;
    offset = (text[at] == '-' ? -1 : 1) * (oh * 3600LL + om * 60LL);
  } else {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  const std::time_t seconds = ::timegm(&parts);
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(seconds - offset) +
                                                                      std::chrono::nanoseconds(nanos)));
}

Json ReportJson(const IntakeReport& report) {
  Json failures = Json::array();
  for (const IntakeFailure& failure : report.failures) {
    failures.push_back({{"command", failure.command},
                        {"refused", failure.refused},
                        {"error", failure.error},
                        {"text", failure.text}});
  }
  Json json = {{"id", report.id},
               {"outcome", report.outcome},
               {"ended", report.ended},
               {"job", BaseName(report.job)},
               {"acknowledged", report.acknowledged},
               {"failures", failures}};
  if (!report.detail.empty()) json["detail"] = report.detail;
  if (report.milliseconds >= 0) json["milliseconds"] = report.milliseconds;
  if (!report.sha256.empty()) json["sha256"] = report.sha256;
  if (report.received.time_since_epoch().count() != 0) json["received"] = TimeText(report.received);
  return json;
}

Json ReceiptJson(const OpenReceipt& receipt) {
  Json json = {{"job", BaseName(receipt.job)}, {"acknowledged", receipt.acknowledged}};
  if (!receipt.id.empty()) json["id"] = receipt.id;
  return json;
}

// The counter as a number; null when it does not read as one.
Json CounterJson(const std::string& counter) {
  long long value = 0;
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

HttpResponse ErrorResponse(int status, const std::string& error, const std::string& detail, Json extra = {}) {
  Json body = {{"error", error}, {"detail", detail}};
  if (extra.is_object())
    for (auto& [name, value] : extra.items()) body[name] = value;
  return JsonResponse(status, body);
}

// The answer while the station takes no job: its state, and the open
// receipt when that is why.
HttpResponse NotPrinting(const std::string& error, const std::string& detail, const std::string& state,
                         const std::optional<OpenReceipt>& receipt) {
  Json extra = {{"state", state}};
  if (receipt) extra["receipt"] = ReceiptJson(*receipt);
  HttpResponse response = ErrorResponse(503, error, detail, extra);
  response.headers.emplace_back("Retry-After", kRetryAfter);
  return response;
}

bool SameToken(const std::string& presented, const std::string& token_sha256) {
  const std::string digest = Sha256Hex(presented);
  return digest.size() == token_sha256.size() &&
         CRYPTO_memcmp(digest.data(), token_sha256.data(), digest.size()) == 0;
}

const std::string& HeaderOr(const HttpRequest& request, std::string_view name) {
  static const std::string kNone;
  const std::string* value = request.Header(name);
  return value != nullptr ? *value : kNone;
}

}  // namespace

ServerLimits HttpIntake::DefaultLimits() {
  ServerLimits limits;
  limits.request.head_bytes = 16 * 1024;
  limits.request.header_lines = 100;
  limits.request.body_bytes = kLargestJobBody;
  limits.read_time = std::chrono::seconds(5);
  limits.write_time = std::chrono::seconds(5);
  limits.connections = 256;
  limits.body_budget = 16 * kLargestJobBody;
  return limits;
}

HttpIntake::HttpIntake(JobIntake& intake, IntakeSettings settings, StationMetrics* metrics, ServerLimits limits)
    : intake_(intake), settings_(std::move(settings)), metrics_(metrics), server_(*this, limits) {}

HttpIntake::~HttpIntake() { Stop(); }

bool HttpIntake::Start() {
  std::string problem;
  const std::string where = settings_.host + ":" + std::to_string(settings_.port);
  if (!settings_.certificate.empty() && !server_.UseTls(settings_.certificate, settings_.key, problem)) {
    LogEvent("http intake off: " + problem, LogPriority::Error);
    return false;
  }
  if (!server_.Listen(settings_.host, settings_.port, problem)) {
    LogEvent("http intake: cannot listen on " + where + " (" + problem + "); jobs come from the job folder only",
             LogPriority::Error);
    return false;
  }
  intake_.SetListener([this] { server_.Wake(); });
  server_.Start();
  started_ = true;
  LogEvent(std::string("http intake listening on ") + settings_.host + ":" + std::to_string(server_.port()) +
           (server_.tls() ? " (https)" : "") + (settings_.token_sha256.empty() ? "" : " (token required)"));
  return true;
}

void HttpIntake::Stop() {
  if (!started_) return;
  started_ = false;
  intake_.SetListener(nullptr);
  intake_.Close();
  server_.Stop();
}

bool HttpIntake::OriginAllowed(const std::string& origin) const {
  return std::find(settings_.origins.begin(), settings_.origins.end(), origin) != settings_.origins.end();
}

void HttpIntake::Decorate(const HttpRequest& request, HttpResponse& response) const {
  const std::string& origin = HeaderOr(request, "origin");
  if (origin.empty() || !OriginAllowed(origin)) return;
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  response.headers.emplace_back("Access-Control-Expose-Headers", "Location, Retry-After");
  response.headers.emplace_back("Vary", "Origin");
}

std::optional<HttpResponse> HttpIntake::Screen(const HttpRequest& head, const HttpPeer&) {
  // Origins first, then a browser's preflight, then the token: none reads the body.
  const std::string& origin = HeaderOr(head, "origin");
  if (!origin.empty() && !OriginAllowed(origin))
    return ErrorResponse(403, "origin-not-allowed", "the origin " + origin + " is not among the origins let in");
  const Route* route = RouteOf(head.path);
  if (head.method == "OPTIONS" && !origin.empty() && head.Header("access-control-request-method") != nullptr) {
    if (route == nullptr) return ErrorResponse(404, "not-found", "no such resource: " + head.path);
    HttpResponse preflight;
    preflight.status = 204;
    preflight.headers = {{"Access-Control-Allow-Origin", origin},
                         {"Access-Control-Allow-Methods", std::string(route->methods) + ", OPTIONS"},
                         {"Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key"},
                         {"Access-Control-Max-Age", "600"},
                         {"Vary", "Origin"}};
    // Chromium asks before a public page may reach an address of the local network.
    if (HeaderOr(head, "access-control-request-private-network") == "true")
      preflight.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    return preflight;
  }
  std::optional<HttpResponse> refusal;
  if (!settings_.token_sha256.empty()) {
    const std::string& authorization = HeaderOr(head, "authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (!authorization.starts_with(kBearer) ||
        !SameToken(authorization.substr(kBearer.size()), settings_.token_sha256)) {
      refusal = ErrorResponse(401, "unauthorized", "a valid bearer token is needed (Authorization: Bearer ...)");
      refusal->headers.emplace_back("WWW-Authenticate", "Bearer");
    }
  }
  if (!refusal && route == nullptr) {
    refusal = ErrorResponse(404, "not-found", "no such resource: " + head.path);
  } else if (!refusal && head.method == "OPTIONS") {
    refusal.emplace();
    refusal->status = 204;
    refusal->headers.emplace_back("Allow", std::string(route->methods) + ", OPTIONS");
  } else if (!refusal && !Takes(*route, head.method)) {
    refusal = ErrorResponse(405, "method-not-allowed", head.method + " is not taken by " + head.path);
    refusal->headers.emplace_back("Allow", std::string(route->methods) + ", OPTIONS");
  } else if (!refusal && head.method == "POST" && !IsUsableJobId(HeaderOr(head, kIdHeader))) {
    refusal = ErrorResponse(400, "bad-job-id",
                            "the job id (header Idempotency-Key) must be 1 to 128 letters, digits or -_.:");
  }
  if (refusal) Decorate(head, *refusal);
  return refusal;
}

HttpReply HttpIntake::Handle(HttpRequest& request, const HttpPeer&) {
  HttpReply reply;
  const std::string& path = request.path;
  if (path == "/jobs" && request.method == "POST") {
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
    Json body = {{"state", status.State()}, {"counter", CounterJson(status.counter)}, {"waiting", status.waiting}};
    if (status.open_receipt) body["receipt"] = ReceiptJson(*status.open_receipt);
    reply = HttpReply::Now(JsonResponse(200, body));
  } else if (path == "/health") {
    const JobIntake::Status status = intake_.CurrentStatus();
    if (status.Printing()) {
      reply = HttpReply::Now(JsonResponse(200, Json{{"state", status.State()}, {"printing", true}}));
    } else {
      HttpResponse response = NotPrinting("not-printing", "the station is not printing", status.State(),
                                          status.open_receipt);
      Json body = Json::parse(response.body);
      body["printing"] = false;
      response.body = body.dump();
      reply = HttpReply::Now(std::move(response));
    }
  } else if (path == "/metrics") {
    reply = HttpReply::Now(Metrics());
  } else {
    HttpResponse document;
    document.content_type = kJsonType;
    document.body = kOpenApiDocument;
    reply = HttpReply::Now(std::move(document));
  }
  // Every answer, now or later, carries the origin's headers.
  if (reply.now) {
    Decorate(request, *reply.now);
  } else {
    HttpRequest head;
    head.headers = request.headers;
    reply.later = [this, head, later = std::move(reply.later)](bool due) {
      std::optional<HttpResponse> answer = later(due);
      if (answer) Decorate(head, *answer);
      return answer;
    };
  }
  return reply;
}

HttpReply HttpIntake::PostJob(const HttpRequest& request) {
  const std::string id = HeaderOr(request, kIdHeader);
  if (request.body.empty()) return HttpReply::Now(ErrorResponse(400, "empty-body", "the body holds no print file"));
  const JobIntake::Submission submission = intake_.Submit(id, request.body);
  const std::string state = submission.open_receipt ? kReceiptOpenState : ActivityName(submission.activity);
  switch (submission.admission) {
    case JobIntake::Admission::kAccepted:
    case JobIntake::Admission::kKnown:
      break;
    case JobIntake::Admission::kConflict:
      return HttpReply::Now(ErrorResponse(
          409, "id-conflict",
          "the job id " + id + " was handed in before with another print file; nothing was printed",
          Json{{"id", submission.report.id}, {"sha256", submission.report.sha256},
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
      return HttpReply::Now(NotPrinting("folder-full", "the job folder has no free job name", state, std::nullopt));
    case JobIntake::Admission::kFailed:
      return HttpReply::Now(ErrorResponse(500, "write-failed", "the job could not be written: " + submission.detail));
  }
  // The answer comes when the job's end is recorded, or with 202 when the
  // wait is over first.
  auto answer = [this, id](bool due) -> std::optional<HttpResponse> {
    std::optional<IntakeReport> report = intake_.Find(id);
    if (!report) return ErrorResponse(500, "internal", "the job " + id + " is no longer known");
    if (report->ended) return JsonResponse(200, ReportJson(*report));
    if (!due) return std::nullopt;
    HttpResponse accepted = JsonResponse(202, ReportJson(*report));
    accepted.headers.emplace_back("Location", "/jobs/" + id);
    return accepted;
  };
  const auto until = std::chrono::steady_clock::now() + settings_.wait;
  if (std::optional<HttpResponse> now = answer(settings_.wait.count() == 0)) return HttpReply::Now(std::move(*now));
  return HttpReply{std::nullopt, answer, until};
}

HttpResponse HttpIntake::ListJobs(const HttpRequest& request) const {
  SystemTime since{};
  if (const auto text = request.QueryValue("since")) {
    const auto parsed = ParseTime(*text);
    if (!parsed) return ErrorResponse(400, "bad-since", "since must be an RFC 3339 time, such as 2026-12-13T22:05:01Z");
    since = *parsed;
  }
  std::size_t limit = kPageJobs;
  if (const auto text = request.QueryValue("limit")) {
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), limit);
    if (text->empty() || error != std::errc() || end != text->data() + text->size() || limit < 1 ||
        limit > kLongestPage)
      return ErrorResponse(400, "bad-limit", "limit must be a number from 1 to " + std::to_string(kLongestPage));
  }
  const JobIntake::JobsPage page = intake_.JobsSince(since, limit);
  Json jobs = Json::array();
  for (const IntakeReport& report : page.jobs) jobs.push_back(ReportJson(report));
  Json body = {{"jobs", jobs}, {"more", page.more}};
  if (!page.jobs.empty()) body["next"] = TimeText(page.jobs.back().received);
  return JsonResponse(200, body);
}

HttpResponse HttpIntake::Metrics() const {
  const StationMetrics::Snapshot data = metrics_ != nullptr ? metrics_->Read() : StationMetrics::Snapshot{};
  const JobIntake::Status status = intake_.CurrentStatus();
  const HttpServer::Counts connections = server_.counts();
  std::string text;
  auto add = [&text](const std::string& line) { text += line + "\n"; };
  auto number = [](const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return std::string(buffer);
  };
  auto seconds = [&number](SystemTime time) {
    return number("%.3f", std::chrono::duration<double>(time.time_since_epoch()).count());
  };

  add("# HELP ermolux_jobs_total Jobs ended, by where they came from and how they ended.");
  add("# TYPE ermolux_jobs_total counter");
  for (const char* source : {"intake", "folder"}) {
    for (const char* outcome : {"printed", "printed with failures", "set aside", "refused", "interrupted"}) {
      std::uint64_t count = 0;
      if (auto by_source = data.jobs.find(source); by_source != data.jobs.end()) {
        if (auto found = by_source->second.find(outcome); found != by_source->second.end()) count = found->second;
      }
      add(std::string("ermolux_jobs_total{source=\"") + source + "\",outcome=\"" + outcome + "\"} " +
          std::to_string(count));
    }
  }
  add("# HELP ermolux_commands_total Commands sent to the register, by how the exchange ended.");
  add("# TYPE ermolux_commands_total counter");
  for (CommandResult result : {CommandResult::kAcknowledged, CommandResult::kRefused, CommandResult::kUnanswered}) {
    add(std::string("ermolux_commands_total{outcome=\"") + CommandResultName(result) + "\"} " +
        std::to_string(data.commands[static_cast<std::size_t>(result)]));
  }
  add("# HELP ermolux_command_round_trip_seconds From a command's first byte sent to its answer.");
  add("# TYPE ermolux_command_round_trip_seconds histogram");
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < StationMetrics::kRoundTripBounds.size(); ++i) {
    cumulative += data.round_trip_buckets[i];
    add("ermolux_command_round_trip_seconds_bucket{le=\"" + number("%g", StationMetrics::kRoundTripBounds[i]) + "\"} " +
        std::to_string(cumulative));
  }
  add("ermolux_command_round_trip_seconds_bucket{le=\"+Inf\"} " + std::to_string(data.round_trips));
  add("ermolux_command_round_trip_seconds_sum " + number("%.9g", data.round_trip_sum));
  add("ermolux_command_round_trip_seconds_count " + std::to_string(data.round_trips));
  add("# HELP ermolux_receipt_open Whether the register holds a receipt left open by a job that did not end.");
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
  for (const char* name : {"starting", "off-line", "stopped", "ready", "printing", "busy", "ending", kReceiptOpenState})
    add(std::string("ermolux_state{state=\"") + name + "\"} " + (state == name ? "1" : "0"));
  add("# HELP ermolux_jobs_waiting Jobs handed in over HTTP and not ended yet.");
  add("# TYPE ermolux_jobs_waiting gauge");
  add("ermolux_jobs_waiting " + std::to_string(status.waiting));
  add("# HELP ermolux_http_connections Connections to the intake open now.");
  add("# TYPE ermolux_http_connections gauge");
  add("ermolux_http_connections " + std::to_string(connections.open));
  add("# HELP ermolux_http_connections_closed_total Connections the intake closed to stay within its bounds.");
  add("# TYPE ermolux_http_connections_closed_total counter");
  add("ermolux_http_connections_closed_total{reason=\"timed out\"} " + std::to_string(connections.timed_out));
  add("ermolux_http_connections_closed_total{reason=\"evicted\"} " + std::to_string(connections.evicted));
  add("ermolux_http_connections_closed_total{reason=\"turned away\"} " + std::to_string(connections.turned_away));

  HttpResponse response;
  response.content_type = "text/plain; version=0.0.4; charset=utf-8";
  response.body = std::move(text);
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

void HttpIntake::Answered(const HttpRequest* request, const HttpPeer& peer, const HttpResponse& response) {
  std::string line = "http " + peer.address + " " + (request != nullptr ? request->method + " " + request->path : "- -") +
                     " " + std::to_string(response.status);
  if (request != nullptr) {
    const std::string& id = HeaderOr(*request, kIdHeader);
    if (!id.empty()) line += " id=" + (IsUsableJobId(id) ? id : std::string("(unusable)"));
    const std::string& origin = HeaderOr(*request, "origin");
    if (!origin.empty() && !OriginAllowed(origin)) line += " origin refused: " + origin;
  }
  LogEvent(line);
}

}  // namespace ermolux
