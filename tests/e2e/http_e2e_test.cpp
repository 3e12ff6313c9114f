// The HTTP intake in the built program, headless, on the register simulator,
// on loopback only: a posted job prints and answers with the ledger's
// outcome; a repeated job id never prints twice, also across a restart; what
// the intake must refuse is refused with nothing printed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http_station.h"
#include "link/answer_translation.h"
#include "ledger/ledger.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kToken = "till-7f3a";

class HttpIntakeRun : public HttpStation {
 protected:
  HttpIntakeRun() : HttpStation("ermolux_http_e2e") {}
};

TEST_F(HttpIntakeRun, APostedJobPrintsAndAnswersPrintedWithItsCounts) {
  StartSimulator();
  StartStation();
  const auto answer = Post("sale-0001", kReceipt);
  ASSERT_TRUE(answer) << Stderr();
  ASSERT_EQ(answer->status, 200) << answer->body;
  const Json report = Json::parse(answer->body);
  EXPECT_EQ(report["id"], "sale-0001");
  EXPECT_EQ(report["outcome"], "printed");
  EXPECT_TRUE(report["ended"].get<bool>());
  EXPECT_TRUE(report["failures"].empty());
  EXPECT_GE(report["milliseconds"].get<long long>(), 0);
  EXPECT_EQ(Sent("KX100R2"), 1);
  EXPECT_EQ(Sent("KX300T1"), 1);
  // Every command of the receipt was acknowledged, the two sales and the payment among them.
  EXPECT_GE(report["acknowledged"].get<int>(), 3);
  EXPECT_TRUE(WaitFor([&] { return JobFolderEmpty(); }, 5s));

  const auto status = Client().Get("/status");
  ASSERT_TRUE(status);
  const Json state = Json::parse(status->body);
  EXPECT_EQ(state["state"], "ready");
  EXPECT_EQ(state["counter"], 1);  // a number, not a text
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

// Two posted jobs without a closing payment (the cashier takes the money
// at the register): both print, the second is not held, and each report
// says its own file left the receipt open.
TEST_F(HttpIntakeRun, JobsWithoutAClosingPaymentPrintOneAfterAnother) {
  StartSimulator();
  StartStation();
  const std::string sale_of_one =
      " PLU               \xCA\xC1\xD6\xC5                          1.000       1.00   13.00\r\n";
  const std::string sale_of_two =
      " PLU               \xCA\xC1\xD6\xC5                          1.000       2.00   13.00\r\n";
  for (const auto& [id, body] : {std::pair{"open-1", sale_of_one}, std::pair{"open-2", sale_of_two}}) {
    const auto answer = Post(id, body);
    ASSERT_TRUE(answer) << Stderr();
    ASSERT_EQ(answer->status, 200) << id << ": " << answer->body;
    const Json report = Json::parse(answer->body);
    EXPECT_EQ(report["outcome"], "printed") << answer->body;
    EXPECT_EQ(report.value("receipt_open", false), true) << answer->body;
  }
  EXPECT_EQ(Sent("KX100R2"), 1);
  EXPECT_EQ(Sent("KX200R2"), 1);
  EXPECT_EQ(Client().Get("/status")->status, 200) << "no receipt holds the station";
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

TEST_F(HttpIntakeRun, ARefusedLineAnswersPrintedWithFailuresAndTheRegistersText) {
  StartSimulator({"--error", "KX200R2=2"});
  StartStation();
  const auto answer = Post("sale-0002", kReceipt);
  ASSERT_TRUE(answer) << Stderr();
  ASSERT_EQ(answer->status, 200) << answer->body;
  const Json report = Json::parse(answer->body);
  EXPECT_EQ(report["outcome"], "printed with failures");
  ASSERT_EQ(report["failures"].size(), 1u) << answer->body;
  const Json& failure = report["failures"][0];
  EXPECT_TRUE(failure["refused"].get<bool>());
  EXPECT_EQ(failure["error"], 2);
  ASSERT_NE(RegisterErrorMessage("2"), nullptr);
  EXPECT_EQ(failure["text"], RegisterErrorMessage("2"));
  // The item as the register prints it.
  EXPECT_TRUE(failure["item"].get<std::string>().starts_with("KX200R2")) << failure.dump();
  EXPECT_NE(Stderr().find("Εντολή: «KX200R2"), std::string::npos) << "the box names it\n" << Stderr();
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

TEST_F(HttpIntakeRun, TheSameJobIdTwicePrintsOnceAndAnswersTheSameAlsoAfterARestart) {
  StartSimulator();
  StartStation();
  const auto first = Post("sale-0003", kReceipt);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  const auto again = Post("sale-0003", kReceipt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, first->body);
  EXPECT_EQ(Sent("KX100R2"), 1);

  EXPECT_EQ(StopStation(), 128 + SIGTERM);
  StartStation();
  const auto after_restart = Post("sale-0003", kReceipt);
  ASSERT_TRUE(after_restart) << Stderr();
  EXPECT_EQ(after_restart->status, 200);
  EXPECT_EQ(after_restart->body, first->body);
  const auto asked = Client().Get("/jobs/sale-0003");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, 200);
  EXPECT_EQ(asked->body, first->body);
  EXPECT_EQ(Sent("KX100R2"), 1);
  EXPECT_TRUE(JobFolderEmpty());
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

TEST_F(HttpIntakeRun, AStationThatIsNotPrintingAnswers503WithItsStateAndQueuesNothing) {
  StartSimulator();
  StartStation(/*auto_start=*/false);
  const auto answer = Post("sale-0004", kReceipt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(Json::parse(answer->body)["state"], "stopped");
  EXPECT_TRUE(JobFolderEmpty());
  const auto asked = Client().Get("/jobs/sale-0004");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, 404);
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

// Refused requests, each with nothing written and nothing printed.
struct Refusal {
  const char* name;
  std::string id;
  std::string body;
  httplib::Headers headers;
  int status;
};

TEST_F(HttpIntakeRun, WhatMustBeRefusedIsRefusedWithNothingPrinted) {
  // The token's SHA-256 in the intake's settings file, and one origin.
  WriteFile(work() / "http.ini",
            "# the intake\ntoken_sha256 = " + Sha256Hex(kToken) + "\norigins = http://till.local\n");
  StartSimulator();
  StartStation();
  const httplib::Headers bearer = {{"Authorization", std::string("Bearer ") + kToken}};
  auto with = [&](httplib::Headers extra) {
    httplib::Headers headers = bearer;
    headers.insert(extra.begin(), extra.end());
    return headers;
  };
  const std::vector<Refusal> refusals = {
      {"body over 1 MB", "big-1", std::string(1024 * 1024 + 1, ' '), bearer, 413},
      {"no job id", "", kReceipt, bearer, 400},
      {"a job id with a blank", "a b", kReceipt, bearer, 400},
      {"an empty body", "empty-1", "", bearer, 400},
      {"no token", "tok-1", kReceipt, {}, 401},
      {"a wrong token", "tok-2", kReceipt, {{"Authorization", "Bearer till-0000"}}, 401},
      {"an origin not named", "orig-1", kReceipt, with({{"Origin", "http://elsewhere.example"}}), 403},
  };
  for (const Refusal& refusal : refusals) {
    const auto answer = Post(refusal.id, refusal.body, refusal.headers);
    ASSERT_TRUE(answer) << refusal.name;
    EXPECT_EQ(answer->status, refusal.status) << refusal.name << ": " << answer->body;
  }
  EXPECT_TRUE(JobFolderEmpty());
  EXPECT_EQ(Sent("KX100R2"), 0);

  // A browser at the named origin: its preflight is answered, its post prints.
  const auto preflight = Client().Options("/jobs", {{"Origin", "http://till.local"},
                                                    {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "http://till.local");
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Private-Network"));
  // Chromium's preflight before a public page reaches the local network.
  const auto private_network =
      Client().Options("/jobs", {{"Origin", "http://till.local"},
                                 {"Access-Control-Request-Method", "POST"},
                                 {"Access-Control-Request-Private-Network", "true"}});
  ASSERT_TRUE(private_network);
  EXPECT_EQ(private_network->status, 204);
  EXPECT_EQ(private_network->get_header_value("Access-Control-Allow-Private-Network"), "true");
  // ... never for an origin not named, whose refusal's log line names it.
  const auto foreign = Client().Options("/jobs", {{"Origin", "http://pos.example"},
                                                  {"Access-Control-Request-Method", "POST"},
                                                  {"Access-Control-Request-Private-Network", "true"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Private-Network"));
  EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));
  EXPECT_NE(Stderr().find("OPTIONS /jobs 403 origin refused: http://pos.example"), std::string::npos)
      << Stderr();
  EXPECT_NE(Stderr().find("POST /jobs 403 id=orig-1 origin refused: http://elsewhere.example"),
            std::string::npos);
  const auto allowed = Post("orig-2", kReceipt, with({{"Origin", "http://till.local"}}));
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 200) << allowed->body;
  EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Origin"), "http://till.local");
  EXPECT_EQ(Sent("KX100R2"), 1);
  // One log line a request.
  EXPECT_NE(Stderr().find("http 127.0.0.1 POST /jobs 401 id=tok-2"), std::string::npos) << Stderr();
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

// A certificate and key in http.ini: the intake serves HTTPS only, also on
// loopback, and a job posted over it prints.
// Without a token, a name that rebinds to the station's address reads
// nothing on any path; the station's own address and localhost read all.
// A file of failed/ with a "#" in its name is listed with a link that works.
TEST_F(HttpIntakeRun, WithoutATokenNoPathAnswersAnotherName) {
  StartSimulator();
  StartStation();
  fs::create_directories(work() / "failed");
  WriteFile(work() / "failed" / "z#1.prn", kReceipt);
  const std::string paths[] = {"/jobs?since=2026-01-01T00:00:00Z",
                               "/jobs/sale-1",
                               "/status",
                               "/metrics",
                               "/health",
                               "/openapi.json",
                               "/station",
                               "/failed",
                               "/",
                               "/page/station.js"};
  for (const std::string& path : paths) {
    for (const std::string& host :
         {"rebound.example:" + std::to_string(http_port_), std::string("attacker.example")}) {
      const auto answer = Client().Get(path, {{"Host", host}});
      ASSERT_TRUE(answer) << path;
      EXPECT_EQ(answer->status, 403) << path << " for " << host;
      EXPECT_EQ(answer->body.find("sale-"), std::string::npos) << path;
    }
    for (const std::string& host :
         {"127.0.0.1:" + std::to_string(http_port_), std::string("localhost")}) {
      const auto answer = Client().Get(path, {{"Host", host}});
      ASSERT_TRUE(answer) << path;
      EXPECT_NE(answer->status, 403) << path << " for " << host;
    }
  }
  const auto listed = Client().Get("/failed");
  ASSERT_TRUE(listed);
  const Json files = Json::parse(listed->body)["files"];
  ASSERT_EQ(files.size(), 1u) << listed->body;
  EXPECT_EQ(files[0]["href"], "/failed/z%231.prn");
  const auto copy = Client().Get(files[0]["href"].get<std::string>());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->status, 200);
  EXPECT_EQ(copy->body, kReceipt);
}

TEST_F(HttpIntakeRun, WithACertificateTheIntakeServesHttpsOnly) {
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
      "-addext subjectAltName=IP:127.0.0.1 -days 1 -keyout ";
  const fs::path key = dir_ / "till.key";
  const fs::path cert = dir_ / "till.pem";
  ASSERT_EQ(std::system((make + key.string() + " -out " + cert.string() + " 2>/dev/null").c_str()), 0);
  WriteFile(work() / "http.ini", "certificate = " + cert.string() + "\nkey = " + key.string() + "\n");
  StartSimulator();
  StartStation();
  EXPECT_NE(Stderr().find("(https)"), std::string::npos) << Stderr();
  httplib::SSLClient client("127.0.0.1", http_port_);
  client.set_ca_cert_path(cert.string());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(std::chrono::seconds(30));
  const auto answer = client.Post("/jobs", {{"Idempotency-Key", "tls-1"}}, kReceipt, "text/plain");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(Json::parse(answer->body)["outcome"], "printed");
  EXPECT_EQ(Sent("KX300T1"), 1);
  // Plain HTTP is not served.
  EXPECT_FALSE(Client().Get("/status"));
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

}  // namespace
}  // namespace ermolux::e2e
