#include "intake/http_intake.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "intake/job_intake.h"
#include "ledger/ledger.h"

namespace ermolux {
namespace {

using Json = nlohmann::json;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kIdHeader = "Idempotency-Key";

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
  return json;
}

void Answer(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  // Texts that are not UTF-8 (a path from the settings) are mended, not refused.
  response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

void AnswerError(httplib::Response& response, int status, const std::string& error) {
  Answer(response, status, Json{{"error", error}});
}

bool SameToken(const std::string& presented, const std::string& token_sha256) {
  const std::string digest = Sha256Hex(presented);
  return digest.size() == token_sha256.size() &&
         CRYPTO_memcmp(digest.data(), token_sha256.data(), digest.size()) == 0;
}

}  // namespace

HttpIntake::HttpIntake(JobIntake& intake, IntakeSettings settings)
    : intake_(intake), settings_(std::move(settings)), server_(std::make_unique<httplib::Server>()) {
  Route();
}

HttpIntake::~HttpIntake() { Stop(); }

void HttpIntake::Route() {
  httplib::Server& server = *server_;
  server.set_payload_max_length(kLargestJobBody);
  server.set_tcp_nodelay(true);
  server.set_read_timeout(std::chrono::seconds(10));
  server.set_write_timeout(std::chrono::seconds(10));

  // Origins and the token, before anything else (the body is not read yet).
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    const std::string origin = request.get_header_value("Origin");
    if (!origin.empty()) {
      const auto& allowed = settings_.origins;
      if (std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) {
        AnswerError(response, 403, "origin not allowed: " + origin);
        return httplib::Server::HandlerResponse::Handled;
      }
      response.set_header("Access-Control-Allow-Origin", origin);
      response.set_header("Vary", "Origin");
      if (request.method == "OPTIONS") {
        response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key");
        response.set_header("Access-Control-Max-Age", "600");
        response.status = 204;
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (!settings_.token_sha256.empty()) {
      const std::string authorization = request.get_header_value("Authorization");
      constexpr std::string_view kBearer = "Bearer ";
      if (!authorization.starts_with(kBearer) ||
          !SameToken(authorization.substr(kBearer.size()), settings_.token_sha256)) {
        response.set_header("WWW-Authenticate", "Bearer");
        AnswerError(response, 401, "a valid bearer token is needed");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post("/jobs", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string id = request.get_header_value(kIdHeader);
    if (!IsUsableJobId(id)) {
      AnswerError(response, 400,
                  "the job id (header Idempotency-Key) must be 1 to 128 letters, digits or -_.:");
      return;
    }
    if (request.body.empty()) {
      AnswerError(response, 400, "the body holds no print file");
      return;
    }
    const JobIntake::Submission submission = intake_.Submit(id, request.body);
    switch (submission.admission) {
      case JobIntake::Admission::kAccepted:
      case JobIntake::Admission::kKnown:
        break;
      case JobIntake::Admission::kUnavailable:
        response.set_header("Retry-After", "5");
        Answer(response, 503,
               Json{{"error", "the station is not printing"}, {"state", ActivityName(submission.activity)}});
        return;
      case JobIntake::Admission::kFolderFull:
        response.set_header("Retry-After", "5");
        Answer(response, 503,
               Json{{"error", "the job folder has no free job name"}, {"state", ActivityName(submission.activity)}});
        return;
      case JobIntake::Admission::kFailed:
        AnswerError(response, 500, "the job could not be written: " + submission.detail);
        return;
    }
    const std::optional<IntakeReport> report = intake_.Await(id, settings_.wait);
    const IntakeReport shown = report.value_or(submission.report);
    Answer(response, shown.ended ? 200 : 202, ReportJson(shown));
  });

  server.Get(R"(/jobs/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string id = request.matches[1];
    if (std::optional<IntakeReport> report = intake_.Find(id)) {
      Answer(response, 200, ReportJson(*report));
    } else {
      AnswerError(response, 404, "no job with this id");
    }
  });

  server.Get("/status", [this](const httplib::Request&, httplib::Response& response) {
    const JobIntake::Status status = intake_.CurrentStatus();
    Answer(response, 200,
           Json{{"state", ActivityName(status.activity)}, {"counter", status.counter}, {"waiting", status.waiting}});
  });

  server.set_exception_handler([](const httplib::Request&, httplib::Response& response,
                                  const std::exception_ptr&) {
    AnswerError(response, 500, "internal error");
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    if (response.status == 413) {
      AnswerError(response, 413, "the body is larger than 1 MB");
    } else {
      AnswerError(response, response.status, response.status == 404 ? "no such resource" : "request refused");
    }
  });

  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::string line = "http " + request.remote_addr + " " + request.method + " " + request.path + " " +
                       std::to_string(response.status);
    const std::string id = request.get_header_value(kIdHeader);
    if (!id.empty()) line += " id=" + (IsUsableJobId(id) ? id : std::string("(unusable)"));
    LogEvent(line);
  });
}

bool HttpIntake::Start() {
  if (settings_.port == 0) {
    port_ = server_->bind_to_any_port(settings_.host);
  } else if (server_->bind_to_port(settings_.host, settings_.port)) {
    port_ = settings_.port;
  }
  if (port_ <= 0) {
    LogEvent("http intake: cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) +
             "; jobs come from the job folder only");
    return false;
  }
  LogEvent("http intake listening on " + settings_.host + ":" + std::to_string(port_) +
           (settings_.token_sha256.empty() ? "" : " (token required)"));
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void HttpIntake::Stop() {
  if (!thread_.joinable()) return;
  intake_.Close();
  server_->stop();
  thread_.join();
}

}  // namespace ermolux
