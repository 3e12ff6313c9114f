// The intake's API as its OpenAPI document (docs/openapi.json) describes it:
// the document is sound and served as it is kept, and the real answers of
// every endpoint of the built program, each status the document names for
// it, conform to it (body, content type, the headers it promises).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "http_station.h"
#include "ledger/ledger.h"
#include "support/openapi_check.h"
#include "support/raw_http_client.h"

namespace ermolux::e2e {
namespace {

using Json = nlohmann::json;
using ermolux::testing::OpenApiDocument;
using ermolux::testing::RawHttpClient;

constexpr const char* kToken = "till-7f3a";
// Statuses that any operation may answer, checked on some operation each.
const std::set<int> kAnyOperation = {400, 401, 403, 405, 408, 431, 500};

OpenApiDocument Document() { return OpenApiDocument(Json::parse(ReadFile(ERMOLUX_OPENAPI_FILE))); }

TEST(OpenApiDocumentFile, IsAnOpenApi31DocumentWithinTheCheckersSubset) {
  const OpenApiDocument document = Document();
  const std::vector<std::string> problems = document.Problems();
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  for (const char* path : {"/jobs", "/jobs/{id}", "/status", "/health", "/metrics", "/openapi.json"})
    EXPECT_TRUE(document.json()["paths"].contains(path)) << path;
}

// The checker finds what is wrong: a report bent in each way it could be.
TEST(OpenApiDocumentFile, TheCheckerRefusesAnswersThatDoNotConform) {
  const OpenApiDocument document = Document();
  const Json* schema = document.ResponseSchema("/jobs/{id}", "get", 200);
  ASSERT_NE(schema, nullptr);
  const Json sound = Json::parse(R"({"id":"a-1","outcome":"printed","ended":true,"job":"print.1",
      "acknowledged":3,"failures":[],"sha256":")" + std::string(64, 'a') + R"(","received":"2026-12-13T22:05:01.123Z"})");
  EXPECT_TRUE(document.Check(*schema, sound).empty()) << ::testing::PrintToString(document.Check(*schema, sound));
  struct Bent {
    const char* name;
    std::function<void(Json&)> bend;
  };
  const std::vector<Bent> cases = {
      {"a required member missing", [](Json& j) { j.erase("ended"); }},
      {"a number as a text", [](Json& j) { j["acknowledged"] = "3"; }},
      {"an outcome not named", [](Json& j) { j["outcome"] = "done"; }},
      {"a member not described", [](Json& j) { j["extra"] = 1; }},
      {"a failure without its text", [](Json& j) { j["failures"] = Json::parse(R"([{"command":2,"refused":true,"error":2}])"); }},
      {"a hash of the wrong length", [](Json& j) { j["sha256"] = "abc"; }},
      {"a time that is no time", [](Json& j) { j["received"] = "yesterday"; }},
      {"a negative count", [](Json& j) { j["acknowledged"] = -1; }},
  };
  for (const Bent& c : cases) {
    Json bent = sound;
    c.bend(bent);
    EXPECT_FALSE(document.Check(*schema, bent).empty()) << c.name;
  }
}

class HttpApi : public HttpStation {
 protected:
  HttpApi() : HttpStation("ermolux_http_api") {}

  // Checks one real answer against the document and notes it as seen.
  void Conforms(const std::string& path, const std::string& method, const httplib::Result& answer, int status) {
    ASSERT_TRUE(answer) << method << " " << path;
    EXPECT_EQ(answer->status, status) << method << " " << path << ": " << answer->body;
    Conforms(path, method, answer->status, answer->headers, answer->body);
  }
  void Conforms(const std::string& path, const std::string& method, int status, const httplib::Headers& headers,
                const std::string& body) {
    const std::string what = method + " " + path + " " + std::to_string(status);
    seen_.insert({path, method, status});
    const Json* response = document_.Response(path, method, status);
    ASSERT_NE(response, nullptr) << what << " is not in the document";
    const Json headers_promised = response->value("headers", Json::object());
    for (const auto& [name, header] : headers_promised.items())
      EXPECT_EQ(headers.count(name), 1u) << what << " lacks its header " << name;
    const auto type = headers.find("Content-Type");
    ASSERT_NE(type, headers.end()) << what;
    if (type->second.starts_with("application/json")) {
      const Json* schema = document_.ResponseSchema(path, method, status, "application/json");
      ASSERT_NE(schema, nullptr) << what << " is JSON, the document says otherwise";
      const Json value = Json::parse(body);
      const auto problems = document_.Check(*schema, value);
      EXPECT_TRUE(problems.empty()) << what << ": " << ::testing::PrintToString(problems) << "\n" << body;
    } else {
      EXPECT_TRUE(type->second.starts_with("text/plain")) << what << ": " << type->second;
      EXPECT_NE(document_.ResponseSchema(path, method, status, "text/plain"), nullptr) << what;
    }
  }
  // A raw answer (for what a well-behaved client cannot send).
  void ConformsRaw(const std::string& path, const std::string& method, const std::string& raw, int status) {
    EXPECT_EQ(ermolux::testing::StatusOf(raw), status) << raw;
    httplib::Headers headers;
    const std::size_t end = raw.find("\r\n\r\n");
    std::size_t at = raw.find("\r\n") + 2;
    while (at < end) {
      const std::size_t line_end = raw.find("\r\n", at);
      const std::string line = raw.substr(at, line_end - at);
      const std::size_t colon = line.find(':');
      headers.emplace(line.substr(0, colon), line.substr(colon + 2));
      at = line_end + 2;
    }
    Conforms(path, method, status, headers, ermolux::testing::BodyOf(raw));
  }

  httplib::Headers Bearer(httplib::Headers more = {}) const {
    more.emplace("Authorization", std::string("Bearer ") + kToken);
    return more;
  }

  struct Seen {
    std::string path;
    std::string method;
    int status;
    bool operator<(const Seen& other) const {
      return std::tie(path, method, status) < std::tie(other.path, other.method, other.status);
    }
  };
  OpenApiDocument document_ = Document();
  std::set<Seen> seen_;
};

TEST_F(HttpApi, EveryEndpointsAnswersConformToTheDocument) {
  WriteFile(work() / "http.ini", "token_sha256 = " + Sha256Hex(kToken) + "\norigins = http://till.local\nwait = 0\n");
  // Each command answered after a pause: a job takes long enough to be seen on its way.
  StartSimulator({"--answer-delay", "150"});
  StartStation();
  const auto started = std::chrono::steady_clock::now();
  // A request that never arrives whole, answered at its deadline at the end.
  RawHttpClient slow(http_port_);
  slow.Send("GET /status HTTP/1.1\r\nHost: x\r\n");

  auto get = [&](const std::string& target, httplib::Headers headers = {}) {
    return Client().Get(target, headers.empty() ? Bearer() : headers);
  };
  auto post = [&](const std::string& id, const std::string& body, httplib::Headers headers = {}) {
    headers = Bearer(headers);
    if (!id.empty()) headers.emplace("Idempotency-Key", id);
    return Client().Post("/jobs", headers, body, "text/plain");
  };

  // The document as it is kept.
  const auto document = get("/openapi.json");
  Conforms("/openapi.json", "get", document, 200);
  EXPECT_EQ(Json::parse(document->body), document_.json());

  // A job: on its way (202 with Location), asked for, ended, posted again.
  const auto accepted = post("api-1", kReceipt);
  Conforms("/jobs", "post", accepted, 202);
  EXPECT_EQ(accepted->get_header_value("Location"), "/jobs/api-1");
  Conforms("/jobs/{id}", "get", get("/jobs/api-1"), 200);
  ASSERT_TRUE(WaitFor([&] { return Json::parse(get("/jobs/api-1")->body)["ended"] == true; }, 20s));
  const auto again = post("api-1", kReceipt);
  Conforms("/jobs", "post", again, 200);
  EXPECT_EQ(Json::parse(again->body)["outcome"], "printed");
  Conforms("/jobs", "post", post("api-1", Sale("9.00") + " to    1       9.00\r\n"), 409);
  const auto refused = post("api-2", Sale("1.00") + " dis  1a5b\r\n");
  Conforms("/jobs", "post", refused, 422);
  EXPECT_EQ(Json::parse(refused->body)["reasons"].size(), 1u);
  Conforms("/jobs", "post", post("api-3", "<html>not a print file</html>"), 422);
  Conforms("/jobs", "post", post("", kReceipt), 400);
  Conforms("/jobs", "post", post("api-4", ""), 400);
  Conforms("/jobs", "post", post("api-5", std::string(1024 * 1024 + 1, ' ')), 413);

  // Pages of jobs.
  const auto page = get("/jobs?since=2000-01-01T00:00:00Z&limit=10");
  Conforms("/jobs", "get", page, 200);
  const Json listed = Json::parse(page->body);
  ASSERT_EQ(listed["jobs"].size(), 1u);
  EXPECT_EQ(listed["jobs"][0]["id"], "api-1");
  const auto after = get("/jobs?since=" + listed["next"].get<std::string>());
  Conforms("/jobs", "get", after, 200);
  EXPECT_TRUE(Json::parse(after->body)["jobs"].empty());
  Conforms("/jobs", "get", get("/jobs?since=yesterday"), 400);
  Conforms("/jobs", "get", get("/jobs?limit=0"), 400);
  Conforms("/jobs/{id}", "get", get("/jobs/never-posted"), 404);

  // State, health, metrics.
  const auto status = get("/status");
  Conforms("/status", "get", status, 200);
  EXPECT_EQ(Json::parse(status->body)["counter"], 1);
  Conforms("/health", "get", get("/health"), 200);
  const auto metrics = get("/metrics");
  Conforms("/metrics", "get", metrics, 200);
  const std::regex sample(R"(^[a-z_]+(\{[a-z_]+="[^"]*"(,[a-z_]+="[^"]*")*\})? -?[0-9.e+]+$)");
  for (const std::string& line : Lines(metrics->body)) {
    if (!line.starts_with("#")) {
      EXPECT_TRUE(std::regex_match(line, sample)) << line;
    }
  }
  for (const char* wanted : {"ermolux_jobs_total{source=\"intake\",outcome=\"printed\"} 1",
                             "ermolux_command_round_trip_seconds_bucket{le=\"+Inf\"}", "ermolux_receipt_open 0",
                             "ermolux_state{state=\"ready\"} 1", "ermolux_start_time_seconds 1",
                             "# TYPE ermolux_command_round_trip_seconds histogram", "ermolux_commands_total{outcome="})
    EXPECT_NE(metrics->body.find(wanted), std::string::npos) << wanted;
  EXPECT_EQ(metrics->body.find("ermolux_last_job_timestamp_seconds 0.000"), std::string::npos);

  // Refusals any operation may answer.
  Conforms("/status", "get", Client().Delete("/status", Bearer()), 405);
  Conforms("/status", "get", Client().Get("/status"), 401);
  Conforms("/status", "get", get("/status", Bearer({{"Origin", "http://elsewhere.example"}})), 403);
  {
    RawHttpClient huge(http_port_);
    huge.Send("GET /status HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n");
    ConformsRaw("/status", "get", huge.Receive(5s), 431);
  }
  std::this_thread::sleep_until(started + std::chrono::milliseconds(5200));
  ConformsRaw("/status", "get", slow.Receive(5s), 408);

  // A station that is not printing.
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
  StartStation(/*auto_start=*/false);
  const auto unavailable = post("api-6", kReceipt);
  Conforms("/jobs", "post", unavailable, 503);
  EXPECT_EQ(Json::parse(unavailable->body)["state"], "stopped");
  const auto unhealthy = get("/health");
  Conforms("/health", "get", unhealthy, 503);
  EXPECT_EQ(Json::parse(unhealthy->body)["printing"], false);
  EXPECT_EQ(StopStation(), 128 + SIGTERM);

  // Every status the document names was seen: those of an operation on it,
  // those of any operation on one of them (500 excepted: nothing here fails).
  std::set<int> seen_anywhere;
  for (const Seen& seen : seen_) seen_anywhere.insert(seen.status);
  for (const auto& [path, item] : document_.json()["paths"].items()) {
    for (const auto& [method, operation] : item.items()) {
      for (const auto& [key, response] : operation["responses"].items()) {
        const int code = std::stoi(key);
        if (kAnyOperation.count(code) != 0) {
          if (code != 500) {
            EXPECT_EQ(seen_anywhere.count(code), 1u) << code << " was never answered";
          }
        } else {
          EXPECT_EQ(seen_.count(Seen{path, method, code}), 1u) << method << " " << path << " " << code << " was never answered";
        }
      }
    }
  }
}

}  // namespace
}  // namespace ermolux::e2e
