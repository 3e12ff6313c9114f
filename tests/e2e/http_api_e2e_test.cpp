// The intake's API as its OpenAPI document (docs/openapi.json) describes it:
// the document is sound and served as it is kept, and the real answers of
// every endpoint of the built program, each status the document names for
// it, conform to it (body, content type, the headers it promises).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api_conformance.h"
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
  for (const char* path :
       {"/jobs", "/jobs/{id}", "/status", "/health", "/metrics", "/openapi.json", "/", "/page/{file}",
        "/station", "/events", "/failed", "/failed/{name}", "/printing/start", "/printing/stop",
        "/reports/x", "/reports/z", "/register/continue", "/register/settled", "/register/voided"})
    EXPECT_TRUE(document.json()["paths"].contains(path)) << path;
}

// The checker finds what is wrong: a report bent in each way it could be.
TEST(OpenApiDocumentFile, TheCheckerRefusesAnswersThatDoNotConform) {
  const OpenApiDocument document = Document();
  const Json* schema = document.ResponseSchema("/jobs/{id}", "get", 200);
  ASSERT_NE(schema, nullptr);
  const Json sound = Json::parse(R"({"id":"a-1","outcome":"printed","ended":true,"job":"print.1",
      "acknowledged":3,"failures":[],"sha256":")" +
                                 std::string(64, 'a') + R"(","received":"2026-12-13T22:05:01.123Z"})");
  EXPECT_TRUE(document.Check(*schema, sound).empty())
      << ::testing::PrintToString(document.Check(*schema, sound));
  struct Bent {
    const char* name;
    std::function<void(Json&)> bend;
  };
  const std::vector<Bent> cases = {
      {"a required member missing", [](Json& j) { j.erase("ended"); }},
      {"a number as a text", [](Json& j) { j["acknowledged"] = "3"; }},
      {"an outcome not named", [](Json& j) { j["outcome"] = "done"; }},
      {"a member not described", [](Json& j) { j["extra"] = 1; }},
      {"a failure without its text",
       [](Json& j) { j["failures"] = Json::parse(R"([{"command":2,"refused":true,"error":2}])"); }},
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

class HttpApi : public HttpStation, public ApiConformance {
 protected:
  HttpApi() : HttpStation("ermolux_http_api") {}

  httplib::Headers Bearer(httplib::Headers more = {}) const {
    more.emplace("Authorization", std::string("Bearer ") + kToken);
    return more;
  }
  // A raw request with the token, for streams and for requests sent before
  // their answers are read.
  std::string Raw(const std::string& method, const std::string& target) const {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(http_port_) +
           "\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: 0\r\n\r\n";
  }
};

TEST_F(HttpApi, EveryEndpointsAnswersConformToTheDocument) {
  WriteFile(work() / "http.ini",
            "token_sha256 = " + Sha256Hex(kToken) + "\norigins = http://till.local\nwait = 0\n");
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
  EXPECT_EQ(Json::parse(document->body), this->document().json());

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
  for (const char* wanted :
       {"ermolux_jobs_total{source=\"intake\",outcome=\"printed\"} 1",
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
  // /status with a receipt open is answered in the test of the station's own
  // endpoints.
  EveryStatusWasSeen({"/jobs", "/jobs/{id}", "/health", "/metrics", "/openapi.json"}, kAnyOperation);
}

// The station page and the station's own endpoints, as the page uses them:
// each status the document names for them really answered and conforming,
// from a station that prints, stops, runs its reports, has requests queued
// behind a slow one, and is killed with a receipt open at the register.
TEST_F(HttpApi, TheStationsOwnEndpointsAnswersConformToTheDocument) {
  WriteFile(work() / "http.ini", "token_sha256 = " + Sha256Hex(kToken) + "\nwait = 0\n");
  // Each answer after a pause, so that requests queue behind a report; the
  // register refuses the sale of 2.00.
  StartSimulator({"--answer-delay", "400", "--error", "KX200R2=2"});
  StartStation();
  const auto started = std::chrono::steady_clock::now();
  RawHttpClient slow(http_port_);
  slow.Send("GET /station HTTP/1.1\r\nHost: x\r\n");
  auto get = [&](const std::string& target, httplib::Headers headers = {}) {
    return Client().Get(target, headers.empty() ? Bearer() : headers);
  };
  auto post = [&](const std::string& target, const std::string& body = "",
                  httplib::Headers headers = {}) {
    return Client().Post(target, Bearer(headers), body, "application/json");
  };

  // The page and its files need no token; the page lets in nothing but its own files.
  const auto page = Client().Get("/");
  Conforms("/", "get", page, 200);
  EXPECT_TRUE(page->get_header_value("Content-Security-Policy").starts_with("default-src 'self'"));
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  Conforms("/page/{file}", "get", Client().Get("/page/station.js"), 200);
  Conforms("/page/{file}", "get", Client().Get("/page/station.css"), 200);
  Conforms("/page/{file}", "get", Client().Get("/page/nothing.js"), 404);
  Conforms("/station", "get", Client().Get("/station"), 401);
  Conforms("/station", "get", Client().Delete("/station", Bearer()), 405);
  Conforms("/station", "get", get("/station", Bearer({{"Origin", "http://elsewhere.example"}})), 403);
  {
    RawHttpClient huge(http_port_);
    huge.Send("GET /station HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n");
    ConformsRaw("/station", "get", huge.Receive(5s), 431);
  }

  // Events: the state at once, then each job's end; a stream too many is turned away.
  RawHttpClient events(http_port_);
  events.Send(Raw("GET", "/events"));
  std::string stream = events.Receive(5s);
  ASSERT_EQ(ermolux::testing::StatusOf(stream), 200) << stream;
  Conforms("/events", "get", get("/events?after=soon"), 400);
  {
    std::vector<std::unique_ptr<RawHttpClient>> more;
    for (int i = 0; i < 15; ++i) {
      more.push_back(std::make_unique<RawHttpClient>(http_port_));
      more.back()->Send(Raw("GET", "/events"));
      EXPECT_EQ(ermolux::testing::StatusOf(more.back()->Receive(5s)), 200) << i;
    }
    RawHttpClient beyond(http_port_);
    beyond.Send(Raw("GET", "/events"));
    ConformsRaw("/events", "get", beyond.Receive(5s), 503);
  }
  WriteFile(work() / "jobs" / "print.1", kReceipt);
  ASSERT_TRUE(WaitFor(
      [&] {
        stream += events.Receive(50ms);
        return stream.find("event: job") != std::string::npos;
      },
      20s))
      << stream;
  ConformsRaw("/events", "get", stream, 200);

  const auto station = get("/station");
  Conforms("/station", "get", station, 200);
  const Json listed = Json::parse(station->body)["jobs"];
  ASSERT_EQ(listed.size(), 1u) << station->body;
  EXPECT_EQ(listed[0]["outcome"], "printed with failures");
  ASSERT_EQ(listed[0]["failures"].size(), 1u);
  EXPECT_EQ(listed[0]["failures"][0]["command"], 2);

  // The jobs set aside, and their files.
  const auto failed = get("/failed");
  Conforms("/failed", "get", failed, 200);
  const Json files = Json::parse(failed->body)["files"];
  ASSERT_EQ(files.size(), 1u) << failed->body;
  const auto copy = get(files[0]["href"].get<std::string>());
  Conforms("/failed/{name}", "get", copy, 200);
  EXPECT_EQ(copy->body, kReceipt);
  EXPECT_NE(copy->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  Conforms("/failed/{name}", "get", get("/failed/..%2Fledger.log"), 400);
  Conforms("/failed/{name}", "get", get("/failed/never-there"), 404);
  WriteFile(work() / "failed" / "huge.prn", std::string(9 * 1024 * 1024, ' '));
  Conforms("/failed/{name}", "get", get("/failed/huge.prn"), 413);

  // The station's actions: refused while printing, done once stopped.
  Conforms("/reports/x", "post", post("/reports/x"), 409);
  Conforms("/reports/z", "post", post("/reports/z"), 409);
  Conforms("/register/continue", "post", post("/register/continue"), 409);
  Conforms("/register/settled", "post", post("/register/settled"), 409);
  Conforms("/register/voided", "post", post("/register/voided"), 409);
  Conforms("/printing/start", "post", post("/printing/start"), 200);
  Conforms("/printing/stop", "post", post("/printing/stop"), 200);
  Conforms("/reports/x", "post", post("/reports/x"), 200);
  Conforms("/reports/z", "post", post("/reports/z"), 200);
  EXPECT_EQ(Sent("KX0T1"), 1);
  EXPECT_EQ(Sent("KX021T1"), 1);

  // Behind a slow report, eight requests wait; each beyond them is turned away.
  RawHttpClient report(http_port_);
  report.Send(Raw("POST", "/reports/x"));
  ASSERT_TRUE(WaitFor([&] { return Sent("KX0T1") == 2; }, 5s));
  std::vector<std::unique_ptr<RawHttpClient>> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(std::make_unique<RawHttpClient>(http_port_));
    waiting.back()->Send(Raw("POST", "/register/settled"));
  }
  std::this_thread::sleep_for(100ms);
  for (const char* path : {"/printing/start", "/printing/stop", "/reports/x", "/reports/z",
                           "/register/continue", "/register/settled"}) {
    RawHttpClient beyond(http_port_);
    beyond.Send(Raw("POST", path));
    ConformsRaw(path, "post", beyond.Receive(5s), 503);
  }
  ConformsRaw("/reports/x", "post", report.Receive(10s), 200);
  for (auto& client : waiting) ConformsRaw("/register/settled", "post", client->Receive(10s), 409);

  std::this_thread::sleep_until(started + std::chrono::milliseconds(5200));
  ConformsRaw("/station", "get", slow.Receive(5s), 408);

  // A receipt left open: the station killed mid-receipt and started again.
  Conforms("/printing/start", "post", post("/printing/start"), 200);
  WriteFile(work() / "jobs" / "print.2", Sale("3.00") + Sale("4.00") + " to    1       7.00\r\n");
  ASSERT_TRUE(WaitFor([&] { return Sent("KX300R2") == 1; }, 20s)) << Stderr();
  program_->Signal(SIGKILL);
  program_->Wait(5s);
  StartStation(/*auto_start=*/false);
  ASSERT_TRUE(
      WaitFor([&] { return Stderr().find("receipt open at the register") != std::string::npos; }, 10s));
  const auto open = get("/status");
  Conforms("/status", "get", open, 503);
  EXPECT_EQ(Json::parse(open->body)["receipt"]["job"], "print.2");
  Conforms("/jobs", "post",
           Client().Post("/jobs", Bearer({{"Idempotency-Key", "api-open"}}), kReceipt, "text/plain"),
           503);
  const Json receipt = Json::parse(get("/station")->body)["receipt"];
  Conforms("/register/continue", "post", post("/register/continue", R"({"in_flight":"maybe"})"), 400);
  // What the register's display would show: the command in flight was taken
  // when the simulator logged it.
  const int in_flight = receipt.value("in_flight", 0);
  const int received = Sent("KX300R2") + Sent("KX400R2") + Sent("KX700T1");
  const std::string said = in_flight == 0          ? ""
                           : received >= in_flight ? R"({"in_flight":"taken"})"
                                                   : R"({"in_flight":"not-taken"})";
  Conforms("/register/continue", "post", post("/register/continue", said), 200);
  Conforms("/register/settled", "post", post("/register/settled"), 200);
  Conforms("/status", "get", get("/status"), 200);
  EXPECT_EQ(StopStation(), 128 + SIGTERM);

  // No register answers: printing cannot start.
  sim_->Stop();
  StartStation(/*auto_start=*/false, /*intake_on=*/true, "http intake listening");
  ASSERT_TRUE(WaitFor([&] { return Json::parse(get("/station")->body)["state"] == "off-line"; }, 10s));
  Conforms("/printing/start", "post", post("/printing/start"), 409);
  EXPECT_EQ(StopStation(), 128 + SIGTERM);

  EveryStatusWasSeen({"/", "/page/{file}", "/station", "/events", "/failed", "/failed/{name}",
                      "/printing/start", "/printing/stop", "/reports/x", "/reports/z",
                      "/register/continue", "/register/settled", "/status"},
                     kAnyOperation);
}

}  // namespace
}  // namespace ermolux::e2e
