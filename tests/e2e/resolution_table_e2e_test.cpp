// The way back to printing after a kill with a receipt open, in every mode
// a job comes by: the unattended job of a command-line host, the print
// manager's folder, a job posted over HTTP and one published on the broker.
// The program is killed with the third sale or the payment in flight; the
// register is then switched off and on, and the operator gives one of the
// four words (continue: taken or not taken; voided; settled) the way that
// mode offers it. Each row checks what reached the register (each sale and
// the payment once in the receipt that counts, the footer), the job's own
// end as its caller hears it, and that the next job prints in a receipt of
// its own.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "quick_register_station.h"
#include "support/mosquitto_broker.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Commands = std::vector<std::string>;
using Json = nlohmann::json;

constexpr std::chrono::milliseconds kWait{400};

// Four sales, a cash payment and a footer line.
const std::string kReceipt = Sale("1.00") + Sale("2.00") + Sale("3.00") + Sale("4.00") +
                             " to    1      10.00\r\n foo  THANK YOU\r\n";
const Commands kSales = {"KX100R2", "KX200R2", "KX300R2", "KX400R2"};
const std::string kPayment = "KX1000T1";
const std::string kNextReceipt = Sale("5.00") + " to    1       5.00\r\n";

enum class Mode { kUnattended, kPrintManager, kHttp, kMqtt };
enum class Word { kTaken, kNotTaken, kVoided, kSettled };

const char* NameOf(Mode mode) {
  switch (mode) {
    case Mode::kUnattended:
      return "unattended";
    case Mode::kPrintManager:
      return "print_manager";
    case Mode::kHttp:
      return "http";
    case Mode::kMqtt:
      return "mqtt";
  }
  return "";
}

const char* NameOf(Word word) {
  switch (word) {
    case Word::kTaken:
      return "continue_taken";
    case Word::kNotTaken:
      return "continue_not_taken";
    case Word::kVoided:
      return "voided";
    case Word::kSettled:
      return "settled";
  }
  return "";
}

using Row = std::tuple<Mode, Word, bool /*the payment in flight*/>;

class ResolutionTable : public QuickRegisterStation, public ::testing::WithParamInterface<Row> {
 protected:
  ResolutionTable() : QuickRegisterStation("ermolux_resolution_e2e", kWait) {}

  void TearDown() override {
    if (poster_.joinable()) poster_.join();
    sender_.reset();
    program_.reset();
    broker_.reset();
    QuickRegisterStation::TearDown();
  }

  Mode mode() const { return std::get<0>(GetParam()); }
  Word word() const { return std::get<1>(GetParam()); }
  const std::string& InFlight() const { return std::get<2>(GetParam()) ? kPayment : kSales[2]; }

  // The station in print-manager mode, with the HTTP or the broker intake
  // as the row's mode asks; waits until it prints or holds a receipt.
  void StartStation() {
    WriteFile(work() / "param.ini", PrintManagerSettings("com1"));
    std::vector<std::string> environment = Environment();
    if (mode() == Mode::kHttp) environment.push_back("ERMOLUX_HTTP=127.0.0.1:0");
    const fs::path err = dir_ / ("station" + std::to_string(++starts_) + ".err");
    err_ = err;
    program_ = std::make_unique<Child>(std::vector<std::string>{Program()}, work(), environment,
                                       dir_ / "station.out", err);
    ASSERT_TRUE(WaitFor([&] { return ReadyOrHoldingAReceipt(StationLog(), "printing started"); }, 20s))
        << StationLog();
    if (mode() == Mode::kHttp) {
      const std::string marker = "http intake listening on 127.0.0.1:";
      ASSERT_TRUE(WaitFor([&] { return StationLog().find(marker) != std::string::npos; }, 10s));
      const std::string log = StationLog();
      http_port_ = std::stoi(log.substr(log.rfind(marker) + marker.size()));
    }
    if (mode() == Mode::kMqtt) {
      ASSERT_TRUE(
          WaitFor([&] { return StationLog().find("mqtt: connected") != std::string::npos; }, 20s))
          << StationLog();
    }
  }
  std::string StationLog() const { return ReadFile(err_); }

  httplib::Client Http() const {
    httplib::Client client("127.0.0.1", http_port_);
    client.set_read_timeout(std::chrono::seconds(60));
    return client;
  }
  // ermolux-fleet on the test's broker, to its end.
  std::pair<int, std::string> Fleet(std::vector<std::string> args) {
    std::vector<std::string> argv = {ERMOLUX_FLEET, "--broker", broker_->url()};
    argv.insert(argv.end(), args.begin(), args.end());
    Child fleet(argv, dir_, {}, dir_ / "fleet.out", dir_ / "fleet.err");
    const int status = fleet.Wait(90s).value_or(-1);
    return {status, ReadFile(dir_ / "fleet.out") + ReadFile(dir_ / "fleet.err")};
  }

  // The job goes to the program the row's way, which is killed once the
  // command in flight has reached the register.
  void HandInAndKill(const std::string& bytes) {
    WriteFile(dir_ / "job.prn", bytes);
    switch (mode()) {
      case Mode::kUnattended:
        WriteFile(work() / "job.prn", bytes);
        StartUnattended("job.prn");
        break;
      case Mode::kPrintManager:
        StartStation();
        WriteFile(work() / "jobs" / "print.1", bytes);
        break;
      case Mode::kHttp:
        StartStation();
        poster_ = std::thread([this, bytes] {
          Http().Post("/jobs", {{"Idempotency-Key", "sale-1"}}, bytes, "text/plain");
        });
        break;
      case Mode::kMqtt:
        StartStation();
        sender_ = std::make_unique<Child>(
            std::vector<std::string>{ERMOLUX_FLEET, "--broker", broker_->url(), "send", "till-1",
                                     (dir_ / "job.prn").string(), "--id", "sale-1"},
            dir_, std::vector<std::string>{}, dir_ / "sender.out", dir_ / "sender.err");
        break;
    }
    ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), InFlight()) >= 1; }, 20s))
        << ReadFile(dir_ / "err.txt") << StationLog();
    program_->Signal(SIGKILL);
    program_->Wait(5s);
    program_.reset();
    if (poster_.joinable()) poster_.join();  // its connection went with the program
    sender_.reset();
  }

  // The operator's word, the way the row's mode offers it; true when taken.
  void Resolve() {
    const bool in_flight = word() == Word::kTaken || word() == Word::kNotTaken;
    const std::string taken = word() == Word::kTaken ? "taken" : "not-taken";
    switch (mode()) {
      case Mode::kUnattended:
      case Mode::kPrintManager: {
        std::vector<std::string> args;
        if (in_flight)
          args = {"--continue-open-job",
                  word() == Word::kTaken ? "--in-flight-taken" : "--in-flight-not-taken"};
        else
          args = {word() == Word::kVoided ? "--receipt-voided" : "--receipt-settled"};
        const std::optional<int> status = QuickRegisterStation::Resolve(args);
        // With no station, continue and voided print the job at once and
        // end with its status.
        ASSERT_EQ(status, std::optional<int>(0)) << ResolveOutput();
        break;
      }
      case Mode::kHttp: {
        const std::string path = std::string("/register/") + (in_flight                 ? "continue"
                                                              : word() == Word::kVoided ? "voided"
                                                                                        : "settled");
        const std::string body = in_flight ? Json{{"in_flight", taken}}.dump() : "{}";
        const httplib::Result answer = Http().Post(path, body, "application/json");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        break;
      }
      case Mode::kMqtt: {
        std::vector<std::string> args = {"control", "till-1",
                                         in_flight                 ? "continue"
                                         : word() == Word::kVoided ? "voided"
                                                                   : "settled"};
        if (in_flight) args.push_back(taken);
        const auto [status, output] = Fleet(args);
        ASSERT_EQ(status, 0) << output;
        break;
      }
    }
  }

  // How the job ended, as its caller hears it: "printed", "set aside", ...
  std::string Outcome() {
    switch (mode()) {
      case Mode::kUnattended: {
        if (word() != Word::kSettled) return "printed";  // the resolution's status was 0: checked
        const std::optional<int> again = RunUnattended("job.prn");
        return again == std::optional<int>(4) ? "set aside"
                                              : "status " + std::to_string(again.value_or(-1));
      }
      case Mode::kPrintManager: {
        const fs::path file = work() / "jobs" / "print.1";
        if (!WaitFor([&] { return !fs::exists(file); }, 20s)) return "still in the folder";
        const std::string log = StationLog();
        if (log.find("job printed: ") != std::string::npos) return "printed";
        if (log.find("set aside") != std::string::npos || log.find("settled") != std::string::npos)
          return "set aside";
        return "gone: " + log;
      }
      case Mode::kHttp: {
        std::string outcome;
        WaitFor(
            [&] {
              const httplib::Result report = Http().Get("/jobs/sale-1");
              if (!report || report->status != 200) return false;
              const Json json = Json::parse(report->body, nullptr, false);
              outcome = json.value("outcome", std::string());
              return !outcome.empty() && outcome != "interrupted" && outcome != "printing";
            },
            20s, std::chrono::milliseconds(100));
        return outcome;
      }
      case Mode::kMqtt: {
        // The same id again: answered with the first job's report, printed once.
        const auto [status, output] =
            Fleet({"send", "till-1", (dir_ / "job.prn").string(), "--id", "sale-1"});
        const Json json = Json::parse(output.substr(0, output.find('\n')), nullptr, false);
        return json.is_object() ? json.value("outcome", std::string()) : output;
      }
    }
    return "";
  }

  // The host's next job, the row's way; true once it printed.
  bool NextJobPrints() {
    switch (mode()) {
      case Mode::kUnattended:
        WriteFile(work() / "next.prn", kNextReceipt);
        return RunUnattended("next.prn") == std::optional<int>(0);
      case Mode::kPrintManager:
        WriteFile(work() / "jobs" / "print.2", kNextReceipt);
        return WaitFor([&] { return !fs::exists(work() / "jobs" / "print.2"); }, 20s);
      case Mode::kHttp: {
        const httplib::Result answer =
            Http().Post("/jobs", {{"Idempotency-Key", "sale-2"}}, kNextReceipt, "text/plain");
        return answer && Json::parse(answer->body, nullptr, false).value("outcome", "") == "printed";
      }
      case Mode::kMqtt: {
        WriteFile(dir_ / "next.prn", kNextReceipt);
        return Fleet({"send", "till-1", (dir_ / "next.prn").string(), "--id", "sale-2"}).first == 0;
      }
    }
    return false;
  }

  std::unique_ptr<ermolux::testing::MosquittoBroker> broker_;
  std::unique_ptr<Child> sender_;
  std::thread poster_;
  fs::path err_;
  int starts_ = 0;
  int http_port_ = 0;
};

TEST_P(ResolutionTable, EachItemReachesTheRegisterOnceAndTheNextJobPrints) {
  const std::string in_flight = InFlight();
  // Taken: the register keys the command and answers it late; not taken:
  // it never keys it.
  if (word() == Word::kNotTaken)
    StartSimulator({"--silent-first", "1000", "--silent-match", in_flight});
  else
    StartSimulator({"--answer-delay", "3000", "--delay-match", in_flight});
  if (mode() == Mode::kMqtt) {
    broker_ = std::make_unique<ermolux::testing::MosquittoBroker>(dir_ / "broker");
    WriteFile(work() / "mqtt.ini", "broker = " + broker_->url() + "\nstation = till-1\n");
  }
  HandInAndKill(kReceipt);
  FreshRegister();
  if (mode() != Mode::kUnattended) {
    StartStation();
    ASSERT_TRUE(
        WaitFor([&] { return StationLog().find("receipt open at the register") != std::string::npos; },
                15s))
        << StationLog();
    EXPECT_TRUE(Sent().empty()) << "nothing before the operator's word";
  }
  Resolve();
  const std::string outcome = Outcome();

  const Commands all = AllSent();
  const Commands after = Sent();  // what the register got after it was switched on again
  auto count = [](const Commands& commands, const std::string& prefix) {
    return CountCommands(commands, prefix);
  };
  switch (word()) {
    case Word::kTaken:
    case Word::kNotTaken: {
      EXPECT_EQ(outcome, "printed");
      // Once each, counting the first register's unkeyed write of a command not taken.
      for (const std::string& sale : kSales)
        EXPECT_EQ(count(all, sale), sale == in_flight && word() == Word::kNotTaken ? 2 : 1) << sale;
      EXPECT_EQ(count(all, kPayment), in_flight == kPayment && word() == Word::kNotTaken ? 2 : 1);
      EXPECT_EQ(count(after, in_flight), word() == Word::kNotTaken ? 1 : 0) << "the command in flight";
      EXPECT_GE(count(after, "KXCO"), 1) << "the footer after the payment";
      break;
    }
    case Word::kVoided:
      EXPECT_EQ(outcome, "printed");
      for (const std::string& sale : kSales) EXPECT_EQ(count(after, sale), 1) << "again, once: " << sale;
      EXPECT_EQ(count(after, kPayment), 1);
      EXPECT_GE(count(after, "KXCO"), 1);
      break;
    case Word::kSettled:
      EXPECT_EQ(outcome, "set aside");
      for (const std::string& sale : kSales)
        EXPECT_EQ(count(after, sale), 0) << "nothing more: " << sale;
      EXPECT_EQ(count(after, kPayment), 0);
      break;
  }
  EXPECT_TRUE(NextJobPrints()) << ReadFile(dir_ / "err.txt") << StationLog();
  EXPECT_EQ(count(Sent(), "KX500R2"), 1) << "the next customer's receipt, once";
  if (program_) {
    program_->Signal(SIGTERM);
    program_->Wait(10s);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ResolutionTable,
                         ::testing::Combine(::testing::Values(Mode::kUnattended, Mode::kPrintManager,
                                                              Mode::kHttp, Mode::kMqtt),
                                            ::testing::Values(Word::kTaken, Word::kNotTaken,
                                                              Word::kVoided, Word::kSettled),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Row>& row) {
                           return std::string(NameOf(std::get<0>(row.param))) + "_" +
                                  NameOf(std::get<1>(row.param)) +
                                  (std::get<2>(row.param) ? "_payment_in_flight" : "_sale_in_flight");
                         });

}  // namespace
}  // namespace ermolux::e2e
