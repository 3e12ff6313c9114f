// A receipt left open at the register, resolved over HTTP: the built program,
// headless, killed with SIGKILL mid-receipt while the register simulator
// answers slowly, then started again. Each test names what reached the
// register: the rest of the job (continued) or nothing more of it (settled),
// and the next customer's job in a receipt of its own.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api_conformance.h"
#include "http_station.h"

namespace ermolux::e2e {
namespace {

using Json = nlohmann::json;

// Three sales and the payment: commands 1 to 4 of the job.
const std::string kOpenJob = Sale("1.00") + Sale("2.00") + Sale("3.00") + " to    1       6.00\r\n";
const std::vector<std::string> kOpenJobCommands = {"KX100R2", "KX200R2", "KX300R2", "KX600T1"};

class ReceiptOverHttp : public HttpStation, public ApiConformance {
 protected:
  ReceiptOverHttp() : HttpStation("ermolux_http_receipt") {}

  // The job is killed while the register has its second sale and has not
  // answered it yet (each answer comes 1.5 s late), and the station is
  // started again: a receipt is open, the second sale in flight.
  void LeaveAReceiptOpen() {
    StartSimulator({"--answer-delay", "1500"});
    StartStation();
    WriteFile(work() / "jobs" / "print.1", kOpenJob);
    ASSERT_TRUE(WaitFor([&] { return Sent("KX200R2") == 1; }, 20s)) << Stderr();
    program_->Signal(SIGKILL);
    program_->Wait(5s);
    StartStation(/*auto_start=*/true, /*intake_on=*/true, "receipt open at the register");
  }

  // The index of the first command at or after `from` that begins with
  // `prefix` in what reached the register; -1 when none.
  int IndexOf(const std::string& prefix, int from = 0) const {
    const std::vector<std::string> sent = StationOnSimulator::Sent();
    for (int i = from; i < static_cast<int>(sent.size()); ++i)
      if (sent[static_cast<std::size_t>(i)].starts_with(prefix)) return i;
    return -1;
  }

  // What a caller is told while the receipt is open: /status and a post
  // answer 503 with the state and the job, and nothing of the post is written.
  void EverythingSaysTheReceiptIsOpen() {
    const auto status = Client().Get("/status");
    Conforms("/status", "get", status, 503);
    const Json told = Json::parse(status->body);
    EXPECT_EQ(told["state"], "receipt-open");
    EXPECT_EQ(told["receipt"]["job"], "print.1");
    const auto posted = Post("next-1", kReceipt);
    Conforms("/jobs", "post", posted, 503);
    EXPECT_EQ(Json::parse(posted->body)["state"], "receipt-open");
    EXPECT_EQ(Json::parse(posted->body)["receipt"]["job"], "print.1");
    EXPECT_TRUE(std::filesystem::exists(work() / "jobs" / "print.1"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work() / "jobs"), {}), 1)
        << "nothing written";
  }

  // A new job, handed in over HTTP once the receipt is resolved, prints whole
  // after everything of the first job: a receipt of its own.
  void TheNextJobPrintsInAReceiptOfItsOwn(const std::string& first_jobs_last) {
    const auto printed = Post("next-2", kReceipt);
    Conforms("/jobs", "post", printed, 200);
    EXPECT_EQ(Json::parse(printed->body)["outcome"], "printed") << printed->body;
    const int last_of_first = IndexOf(first_jobs_last);
    const int next_sale = IndexOf("KX100R2", IndexOf("KX100R2") + 1);
    ASSERT_GE(next_sale, 0) << "the new job's first sale reached the register";
    EXPECT_GT(next_sale, last_of_first);
    EXPECT_EQ(Sent("KX300T1"), 1) << "the new job's payment";
  }
};

TEST_F(ReceiptOverHttp, ContinuedTheRegisterGetsTheRestOfTheJobAndTheNextJobPrints) {
  LeaveAReceiptOpen();
  EverythingSaysTheReceiptIsOpen();
  // The page's detail: the last acknowledged command and the one in flight,
  // with their texts.
  const Json station = Json::parse(Client().Get("/station")->body);
  const Json receipt = station["receipt"];
  EXPECT_EQ(receipt["last_acknowledged"], 1);
  ASSERT_EQ(receipt["in_flight"], 2) << "the second sale was in flight when the program was killed";
  EXPECT_EQ(receipt["can_continue"], true);
  EXPECT_FALSE(receipt.value("in_flight_text", "").empty()) << receipt.dump();
  // Listed among the recent jobs as cut off, not as printing.
  ASSERT_FALSE(station["jobs"].empty());
  EXPECT_EQ(station["jobs"][0]["job"], "print.1");
  EXPECT_EQ(station["jobs"][0]["outcome"], "interrupted");

  // Without the operator's word on the command in flight, nothing goes.
  const auto unknown = Client().Post("/register/continue", "", "application/json");
  Conforms("/register/continue", "post", unknown, 409);
  EXPECT_EQ(Json::parse(unknown->body)["error"], "in-flight-unknown");
  // The register's display shows it was taken (the simulator logged it).
  const auto continued =
      Client().Post("/register/continue", R"({"in_flight": "taken"})", "application/json");
  Conforms("/register/continue", "post", continued, 200);
  ASSERT_TRUE(WaitFor([&] { return Sent("KX600T1") == 1; }, 20s)) << Stderr();
  for (const std::string& command : kOpenJobCommands) EXPECT_EQ(Sent(command), 1) << command;
  EXPECT_TRUE(WaitFor([&] { return Client().Get("/status")->status == 200; }, 10s));
  EXPECT_NE(Stderr().find("control continue: done"), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("asked by http 127.0.0.1"), std::string::npos) << Stderr();

  TheNextJobPrintsInAReceiptOfItsOwn("KX600T1");
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

TEST_F(ReceiptOverHttp, SettledNothingMoreOfTheJobIsSentAndTheNextJobPrints) {
  LeaveAReceiptOpen();
  EverythingSaysTheReceiptIsOpen();
  // Without a token the station answers only under an address or
  // localhost: a web site's name made to point here is refused.
  const auto elsewhere =
      Client().Post("/register/settled", {{"Host", "shop.example:" + std::to_string(http_port_)}}, "",
                    "application/json");
  Conforms("/register/settled", "post", elsewhere, 403);
  EXPECT_EQ(Json::parse(elsewhere->body)["error"], "host-not-allowed");
  EXPECT_TRUE(Client().Get("/status")->status == 503) << "still open";

  // The page's own origin is let in.
  const std::string own = "http://127.0.0.1:" + std::to_string(http_port_);
  const auto settled = Client().Post("/register/settled", {{"Origin", own}}, "", "application/json");
  Conforms("/register/settled", "post", settled, 200);
  EXPECT_TRUE(WaitFor([&] { return Client().Get("/status")->status == 200; }, 10s));
  EXPECT_EQ(Sent("KX300R2"), 0);
  EXPECT_EQ(Sent("KX600T1"), 0);

  // The job is set aside: listed so, and kept in failed/ with its note.
  const Json jobs = Json::parse(Client().Get("/station")->body)["jobs"];
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(jobs[0]["job"], "print.1");
  EXPECT_EQ(jobs[0]["outcome"], "set aside");
  const Json files = Json::parse(Client().Get("/failed")->body)["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0]["note"].get<std::string>().find("ταχτοποιήθηκε στην ταμειακή"), std::string::npos)
      << files.dump();

  TheNextJobPrintsInAReceiptOfItsOwn("KX200R2");
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

// Voided at the register: the job prints again from its first command, in
// a receipt of its own, and then the next job prints in its own.
TEST_F(ReceiptOverHttp, VoidedTheJobPrintsAgainWholeAndTheNextJobPrints) {
  LeaveAReceiptOpen();
  EverythingSaysTheReceiptIsOpen();
  const std::string own = "http://127.0.0.1:" + std::to_string(http_port_);
  const auto voided = Client().Post("/register/voided", {{"Origin", own}}, "", "application/json");
  Conforms("/register/voided", "post", voided, 200);
  ASSERT_TRUE(WaitFor([&] { return Sent("KX600T1") == 1; }, 20s)) << Stderr();
  // The first sale before the kill, then the whole job again.
  EXPECT_EQ(Sent("KX100R2"), 2);
  EXPECT_EQ(Sent("KX300R2"), 1);
  const int again = IndexOf("KX100R2", IndexOf("KX100R2") + 1);
  EXPECT_GT(again, IndexOf("KX200R2")) << "printed again after what the voided receipt held";
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(work() / "jobs" / "print.1"); }, 10s));
  EXPECT_TRUE(WaitFor([&] { return Client().Get("/status")->status == 200; }, 10s));
  // The next job, after the whole of the first one printed again.
  const auto printed = Post("next-2", kReceipt);
  Conforms("/jobs", "post", printed, 200);
  EXPECT_EQ(Json::parse(printed->body)["outcome"], "printed") << printed->body;
  EXPECT_EQ(Sent("KX300T1"), 1) << "the new job's payment";
  EXPECT_GT(IndexOf("KX300T1"), IndexOf("KX600T1"));
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

}  // namespace
}  // namespace ermolux::e2e
