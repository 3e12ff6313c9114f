// What the register did, told by its answers, in the built program on the
// simulator: answers that come after the wait, a program stopped while an
// answer is on its way, a power cut that leaves the register's receipt
// open, a ledger trimmed after many jobs, and a signal that comes while a
// receipt is sent. The register's answer wait is shortened through
// ERMOLUX_ANSWER_WAIT and every delay is a fraction of it; each test names
// what reached the register.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quick_register_station.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Commands = std::vector<std::string>;

// The register's answer wait the programs are given here.
constexpr std::chrono::milliseconds kWait{1000};

std::string Millis(double fraction_of_the_wait) {
  return std::to_string(static_cast<long>(fraction_of_the_wait * static_cast<double>(kWait.count())));
}

// Four sales and a cash payment.
const std::string kReceipt =
    Sale("1.00") + Sale("2.00") + Sale("3.00") + Sale("4.00") + " to    1      10.00\r\n";
const Commands kReceiptCommands = {"KX100R2", "KX200R2", "KX300R2", "KX400R2", "KX1000T1"};
// The next customer's receipt.
const std::string kNextReceipt = Sale("5.00") + " to    1       5.00\r\n";

class Answers : public QuickRegisterStation {
 protected:
  Answers() : QuickRegisterStation("ermolux_answers_e2e", kWait) {}

  // Each of `commands` reached the register `times` times.
  void ExpectEach(const Commands& commands, int times) {
    const Commands sent = Sent();
    for (const std::string& command : commands)
      EXPECT_EQ(CountCommands(sent, command), times) << command << "\n" << Stderr();
  }

  // The ledger cut back to its last synced record, the job's "started", as
  // a power cut leaves it, with the boot id of a machine that has since
  // started again.
  void PowerCut() {
    std::string ledger = Ledger();
    const std::size_t started = ledger.rfind("\tstarted\t");
    ASSERT_NE(started, std::string::npos) << ledger;
    ledger.erase(ledger.find('\n', started) + 1);
    const std::size_t line = ledger.rfind('\n', started);
    const std::size_t boot = ledger.find("\tboot=", line == std::string::npos ? 0 : line);
    ASSERT_NE(boot, std::string::npos) << ledger;
    const std::size_t end = ledger.find_first_of("\t\n", boot + 1);
    ledger.replace(boot, end - boot, "\tboot=00000000-0000-0000-0000-000000000000");
    WriteFile(work() / "ledger.log", ledger);
  }
};

// ------------------------------------------------ answers after the wait

struct LateCase {
  const char* name;
  std::vector<std::string> simulator;  // the answer's delay and what it applies to
  int status;
  Commands twice;  // commands written twice and answered twice: reported, not printed once
};

class Late : public Answers, public ::testing::WithParamInterface<LateCase> {};

TEST_P(Late, NoAnswerIsTakenForAnotherWriteAndDoublesAreReported) {
  const LateCase& c = GetParam();
  StartSimulator(c.simulator);
  WriteFile(work() / "job.prn", kReceipt);
  const std::optional<int> status = RunUnattended("job.prn");
  ASSERT_TRUE(status.has_value()) << Stderr();
  EXPECT_EQ(*status, c.status) << Stderr();
  const Commands sent = Sent();
  for (const std::string& command : kReceiptCommands) {
    const bool doubled = std::find(c.twice.begin(), c.twice.end(), command) != c.twice.end();
    EXPECT_EQ(CountCommands(sent, command), doubled ? 2 : 1) << command << "\n" << Stderr();
  }
  if (c.twice.empty()) {
    EXPECT_FALSE(fs::exists(work() / "job.prn")) << "printed and deleted";
    EXPECT_TRUE(FailedCopies().empty());
    return;
  }
  ASSERT_EQ(FailedCopies().size(), 1u) << Stderr();
  const std::string note = NoteOf(FailedCopies()[0]);
  EXPECT_EQ(ReadFile(FailedCopies()[0]), kReceipt);
  for (const std::string& command : c.twice)
    EXPECT_NE(note.find("(" + command), std::string::npos) << command << "\n" << note;
  EXPECT_NE(note.find("ίσως την καταχώρησε δύο φορές"), std::string::npos) << note;
  EXPECT_NE(Stderr().find("Ελέγξτε την απόδειξη"), std::string::npos) << "the operator is told\n"
                                                                      << Stderr();
  EXPECT_NE(Ledger().find("outcome=printed-with-failures"), std::string::npos) << Ledger();
}

INSTANTIATE_TEST_SUITE_P(
    Delays, Late,
    ::testing::Values(LateCase{"within_the_wait", {"--answer-delay", Millis(0.8)}, 0, {}},
                      LateCase{"after_the_wait", {"--answer-delay", Millis(1.1)}, 3, kReceiptCommands},
                      LateCase{"one_slow_sale",
                               {"--answer-delay", Millis(1.1), "--delay-match", "KX200R2"},
                               3,
                               {"KX200R2"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The register loses the first write of one sale: it is written again and
// answered once, so it was keyed once.
TEST_F(Answers, ALostFirstWriteIsWrittenAgainAndKeyedOnce) {
  StartSimulator({"--silent-first", "1", "--silent-match", "KX300R2"});
  WriteFile(work() / "job.prn", kReceipt);
  ASSERT_EQ(RunUnattended("job.prn"), std::optional<int>(0)) << Stderr();
  // Both writes reached the register; it printed the sale once.
  EXPECT_EQ(CountCommands(Sent(), "KX300R2"), 2);
  const std::string receipt = sim_->Receipt();
  std::size_t lines = 0;
  for (std::size_t at = receipt.find("3.00"); at != std::string::npos; at = receipt.find("3.00", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << receipt;
}

// ---------------------------------------- a program stopped mid-exchange

TEST_F(Answers, AProgramStoppedWhileAnAnswerIsOnItsWayWritesNothingTwice) {
  StartSimulator({"--answer-delay", Millis(0.5)});
  WriteFile(work() / "job.prn", kReceipt);
  StartUnattended("job.prn");
  // The third sale has reached the register; its answer comes half a wait
  // later, while the program is stopped for three waits.
  ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), "KX300R2") >= 1; }, 15s)) << Stderr();
  program_->Signal(SIGSTOP);
  std::this_thread::sleep_for(3 * kWait);
  program_->Signal(SIGCONT);
  const std::optional<int> status = program_->Wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << Stderr();
  ExpectEach(kReceiptCommands, 1);
  EXPECT_FALSE(fs::exists(work() / "job.prn"));
}

// ---------------------------------------------------------- a power cut

// The computer loses its power mid-receipt: the ledger keeps only the
// job's synced "started" record, and the machine starts with another boot
// id. The register still holds the open receipt: nothing of the next job
// goes into it until the operator says the receipt was settled.
TEST_F(Answers, UnattendedAfterAPowerCutNothingGoesIntoTheOpenReceipt) {
  StartSimulator({"--answer-delay", Millis(0.5)});
  WriteFile(work() / "job.prn", kReceipt);
  StartUnattended("job.prn");
  ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), "KX300R2") >= 1; }, 15s)) << Stderr();
  program_->Signal(SIGKILL);
  program_->Wait(5s);
  program_.reset();
  PowerCut();
  const std::size_t before = Sent().size();

  WriteFile(work() / "next.prn", kNextReceipt);
  EXPECT_EQ(RunUnattended("next.prn"), std::optional<int>(5)) << Stderr();
  EXPECT_EQ(Sent().size(), before) << "nothing sent, not even the search";
  EXPECT_EQ(RunUnattended("job.prn"), std::optional<int>(5)) << "the holder is not continued\n"
                                                             << Stderr();
  EXPECT_EQ(Sent().size(), before);
  EXPECT_TRUE(fs::exists(work() / "next.prn"));

  EXPECT_EQ(Resolve({"--continue-open-job"}), std::optional<int>(1)) << "its last records may be lost";
  EXPECT_EQ(Resolve({"--receipt-settled"}), std::optional<int>(0)) << ResolveOutput();
  EXPECT_EQ(RunUnattended("next.prn"), std::optional<int>(0)) << Stderr();
  EXPECT_EQ(CountCommands(Sent(), "KX500R2"), 1);
  EXPECT_EQ(CountCommands(Sent(), "KX100R2"), 1) << "the first job is never sent again";
}

TEST_F(Answers, PrintManagerAfterAPowerCutHoldsEveryJob) {
  StartSimulator({"--answer-delay", Millis(0.5)});
  StartPrintManager();
  WriteFile(work() / "jobs" / "print.1", kReceipt);
  ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), "KX300R2") >= 1; }, 15s)) << Stderr();
  program_->Signal(SIGKILL);
  program_->Wait(5s);
  PowerCut();
  const std::size_t before = Sent().size();

  WriteFile(work() / "jobs" / "print.2", kNextReceipt);
  StartPrintManager();
  ASSERT_TRUE(
      WaitFor([&] { return Stderr().find("receipt open at the register") != std::string::npos; }, 15s))
      << Stderr();
  EXPECT_EQ(Sent().size(), before) << "nothing of either job, not even the search";
  EXPECT_TRUE(fs::exists(work() / "jobs" / "print.1"));
  EXPECT_TRUE(fs::exists(work() / "jobs" / "print.2"));

  EXPECT_EQ(Resolve({"--receipt-settled"}), std::optional<int>(0)) << ResolveOutput();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(work() / "jobs" / "print.2"); }, 20s)) << Stderr();
  EXPECT_EQ(CountCommands(Sent(), "KX500R2"), 1);
  EXPECT_EQ(CountCommands(Sent(), "KX100R2"), 1) << "the first job is never sent again";
  program_->Signal(SIGTERM);
  program_->Wait(10s);
}

// ------------------------------------------------------- the trimmed ledger

// A job set aside, its file still in place, and 5 MB of other jobs after
// it: the trim keeps a short record of it, so running it again sends nothing.
TEST_F(Answers, AJobSetAsideIsRecognisedAfterTheLedgerWasTrimmed) {
  StartSimulator({"--answer-delay", Millis(0.5)});
  WriteFile(work() / "job.prn", kReceipt);
  StartUnattended("job.prn");
  ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), "KX200R2") >= 1; }, 15s)) << Stderr();
  program_->Signal(SIGKILL);
  program_->Wait(5s);
  program_.reset();
  ASSERT_EQ(Resolve({"--receipt-settled"}), std::optional<int>(0)) << ResolveOutput();
  ASSERT_TRUE(fs::exists(work() / "job.prn"));
  const std::size_t before = Sent().size();

  // Other jobs' records, as a day's work leaves them.
  {
    std::ofstream ledger(work() / "ledger.log", std::ios::app | std::ios::binary);
    const std::string stamp = Ledger().substr(0, 24);
    const std::string sha(64, 'a');
    for (int i = 0; ledger.tellp() < 5 * 1024 * 1024; ++i) {
      char key[17];
      std::snprintf(key, sizeof key, "%016x", 0x10000 + i);
      ledger << stamp << "\tstarted\t" << key << "\tpath=/x\tsize=1\tmtime=1.0\tinode=" << i
             << "\tsha256=" << sha << "\tcommands=40\tboot=b\n";
      for (int n = 1; n <= 40; ++n) ledger << stamp << "\tsending\t" << key << "\tcommand=" << n << "\n";
      ledger << stamp << "\tcompleted\t" << key << "\toutcome=printed\tack=40\n";
    }
  }
  const std::optional<int> status = RunUnattended("job.prn");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 4) << "set aside, never called printed\n" << Stderr();
  EXPECT_TRUE(fs::exists(work() / "job.prn"));
  EXPECT_EQ(Sent().size(), before + 1) << "the search alone";
  EXPECT_LT(fs::file_size(work() / "ledger.log"), 5u * 1024 * 1024) << "trimmed";
  EXPECT_NE(Stderr().find("set aside before"), std::string::npos) << Stderr();
}

// -------------------------------------------------------------- signals

// SIGTERM while the last commands are sent: the register answers, the
// receipt is finished, and the job ends with its own status, so that a host
// that tries again on a failure does not print it twice.
TEST_F(Answers, ASignalDuringTheLastCommandsLeavesTheJobItsOwnStatus) {
  // Each answer within one read of the port (a silent register's wait is
  // what a signal cuts short).
  StartSimulator({"--answer-delay", "150"});
  WriteFile(work() / "job.prn", kReceipt);
  StartUnattended("job.prn");
  ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), "KX400R2") >= 1; }, 15s)) << Stderr();
  program_->Signal(SIGTERM);
  const std::optional<int> status = program_->Wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << Stderr();
  ExpectEach(kReceiptCommands, 1);
  EXPECT_FALSE(fs::exists(work() / "job.prn"));
  EXPECT_NE(Stderr().find("signal 15"), std::string::npos) << "the signal is named\n" << Stderr();
}

// ------------------------------------------------------ a day at one till

// Jobs one after another at one till under every fault the line and the
// program meet: refusals, a register gone silent, an unplugged device, a
// killed program, a slow answer and a stopped program. The operator
// settles a receipt left open whenever a job says so. However a job ends,
// one reported printed whole had each of its commands keyed exactly once,
// and no job whose command reached the register twice is reported printed.
TEST_F(Answers, ADayAtOneTillNothingKeyedTwiceIsReportedPrinted) {
  enum Fault { kNone, kRefused, kSilent, kUnplugged, kKilled, kSlow, kStopped, kFaults };
  const char* const names[kFaults] = {"none",   "refused", "silent", "unplugged",
                                      "killed", "slow",    "stopped"};
  std::mt19937 random(20261214);
  std::map<std::string, int> reached;  // how often each command of the day reached the register
  struct Day {
    int job;
    Fault fault;
    int status;
  };
  std::vector<Day> day;
  const int jobs = 3 * kFaults;
  std::vector<int> order;
  for (int i = 0; i < jobs; ++i) order.push_back(i % kFaults);
  std::shuffle(order.begin(), order.end(), random);
  for (int job = 0; job < jobs; ++job) {
    const auto fault = static_cast<Fault>(order[static_cast<std::size_t>(job)]);
    const std::string first = std::to_string(job + 1) + ".01";
    const std::string second = std::to_string(job + 1) + ".02";
    const std::string first_command = "KX" + std::to_string((job + 1) * 100 + 1) + "R2";
    const std::string second_command = "KX" + std::to_string((job + 1) * 100 + 2) + "R2";
    const std::string total = std::to_string(2 * (job + 1)) + ".03";
    const std::string payment_command = "KX" + std::to_string(2 * (job + 1) * 100 + 3) + "T1";
    const Commands commands = {first_command, second_command, payment_command};
    std::string job_text =
        Sale(first) + Sale(second) + " to    1" + std::string(11 - total.size(), ' ') + total + "\r\n";
    const std::string name = "job" + std::to_string(job) + ".prn";
    WriteFile(work() / name, job_text);

    std::vector<std::string> options;
    switch (fault) {
      case kRefused:
        options = {"--error", first_command + "=2"};
        break;
      case kSilent:
        options = {"--silent-after", "2"};
        break;
      case kUnplugged:
        options = {"--vanish-after", "2"};
        break;
      case kSlow:
        options = {"--answer-delay", Millis(1.1), "--delay-match", second_command};
        break;
      case kKilled:
      case kStopped:
        options = {"--answer-delay", Millis(0.5)};
        break;
      default:
        break;
    }
    sim_.reset();
    StartSimulator(options);
    StartUnattended(name);
    if (fault == kKilled || fault == kStopped) {
      ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), first_command) >= 1; }, 15s))
          << Stderr();
      program_->Signal(fault == kKilled ? SIGKILL : SIGSTOP);
      if (fault == kStopped) {
        std::this_thread::sleep_for(3 * kWait);
        program_->Signal(SIGCONT);
      }
    }
    std::optional<int> status = program_->Wait(60s);
    ASSERT_TRUE(status.has_value()) << names[fault];
    program_.reset();
    if (fault == kKilled) status = -1;
    for (const std::string& command : Sent())
      for (const std::string& mine : commands)
        if (command.rfind(mine, 0) == 0) ++reached[mine];
    // A receipt another job left open: the operator settles it and the job
    // runs again on a register that has no fault.
    if (*status == 5) {
      ASSERT_EQ(Resolve({"--receipt-settled"}), std::optional<int>(0)) << ResolveOutput();
      sim_.reset();
      StartSimulator();
      status = RunUnattended(name);
      ASSERT_TRUE(status.has_value());
      for (const std::string& command : Sent())
        for (const std::string& mine : commands)
          if (command.rfind(mine, 0) == 0) ++reached[mine];
    }
    day.push_back({job, fault, *status});
    if (*status == 0) {
      for (const std::string& command : commands)
        EXPECT_EQ(reached[command], 1)
            << "job " << job << " (" << names[fault] << ") reported printed: " << command;
    }
    bool twice = false;
    for (const std::string& command : commands) twice = twice || reached[command] > 1;
    if (twice) {
      EXPECT_NE(*status, 0) << "job " << job << " (" << names[fault]
                            << ") reached the register twice, reported printed";
    }
    if (fault == kSlow) {
      EXPECT_EQ(*status, 3) << "job " << job << "\n" << Stderr();
    }
    if (fault == kStopped || fault == kNone) {
      EXPECT_EQ(*status, 0) << "job " << job << " (" << names[fault] << ")\n" << Stderr();
    }
    // What the last fault left open is settled before the next customer.
    if (fault == kKilled || fault == kSilent || fault == kUnplugged) {
      const std::optional<int> settled = Resolve({"--receipt-settled"});
      ASSERT_TRUE(settled.has_value());
    }
  }
  // What each fault came to (-1: killed), for the reader of the run.
  std::map<std::string, std::map<int, int>> statuses;
  for (const Day& entry : day) ++statuses[names[entry.fault]][entry.status];
  std::cout << "a day of " << jobs << " jobs at one till:\n";
  for (const auto& [fault, counts] : statuses) {
    std::cout << "  " << fault << ":";
    for (const auto& [status, count] : counts) std::cout << " status " << status << " x" << count;
    std::cout << "\n";
  }
}

}  // namespace
}  // namespace ermolux::e2e
