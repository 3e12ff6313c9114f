// The promise of the job ledger in the built program, headless, on the
// register simulator: a receipt is printed whole and once, or kept and
// reported. Each fault of the line, the files and the process, in the
// unattended job and in print-manager mode: what reached the register, the
// ledger's records, the job file or its copy in failed/, the log and the
// exit status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../ledger/ledger_files.h"
#include "station_on_simulator.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Commands = std::vector<std::string>;

// Four sales and a cash payment: "KX100R2...", "KX200R2...", "KX300R2...",
// "KX400R2...", "KX1000T1".
const std::string kReceipt =
    Sale("1.00") + Sale("2.00") + Sale("3.00") + Sale("4.00") + " to    1      10.00\r\n";

class Faults : public StationOnSimulator {
 protected:
  Faults() : StationOnSimulator("ermolux_ledger_e2e") {}

  // The unattended job on `job` (in the working folder); its exit status.
  std::optional<int> RunUnattended(const std::string& job, std::chrono::milliseconds limit = 30s) {
    Child child({std::string(ERMOLUX_BIN_DIR) + "/ermolux", port_ + ",9600," + job + ",0,vorav,0110000"},
                work(), {"ERMOLUX_HEADLESS=1"}, dir_ / "out.txt", dir_ / "err.txt");
    return child.Wait(limit);
  }
  void StartUnattended(const std::string& job) {
    program_ =
        std::make_unique<Child>(std::vector<std::string>{std::string(ERMOLUX_BIN_DIR) + "/ermolux",
                                                         port_ + ",9600," + job + ",0,vorav,0110000"},
                                work(), std::vector<std::string>{"ERMOLUX_HEADLESS=1"}, dir_ / "out.txt",
                                dir_ / "err.txt");
  }

  // Print-manager mode from param.ini, printing started once the register answers.
  // The port is com1 naming the link, or the TCP port name as it stands.
  // `env` adds to the program's environment.
  void StartPrintManager(std::vector<std::string> env = {}) {
    WriteFile(work() / "param.ini", PrintManagerSettings(port_.starts_with("tcp:") ? port_ : "com1"));
    env.insert(env.begin(), {"ERMOLUX_HEADLESS=1", "ERMOLUX_COM1=" + link()});
    program_ =
        std::make_unique<Child>(std::vector<std::string>{std::string(ERMOLUX_BIN_DIR) + "/ermolux"},
                                work(), env, dir_ / "out.txt", dir_ / "err.txt");
    // Found, or a receipt held open that waits for the operator (nothing is
    // sent then, not even the search).
    ASSERT_TRUE(WaitFor([&] { return ReadyOrHoldingAReceipt(Stderr(), "register found"); }, 15s))
        << Stderr();
  }
  int StopProgram() {
    program_->Signal(SIGTERM);
    auto status = program_->Wait(10s);
    return status.value_or(-1);
  }

  std::string Stderr() const { return ReadFile(dir_ / "err.txt"); }
  std::string Ledger() const { return ReadFile(work() / "ledger.log"); }
};

// ------------------------------------------------ a register that refuses

TEST_F(Faults, UnattendedRefusedSalesArePrintedWithFailuresNotPrinted) {
  StartSimulator({"--error", "R2=2"});  // paper end at every sale
  WriteFile(work() / "job.prn", kReceipt);
  auto status = RunUnattended("job.prn");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 3) << Stderr();
  const Commands sent = Sent();
  EXPECT_EQ(CountCommands(sent, "KX"), 6) << "every line was still sent";
  EXPECT_NE(Stderr().find("printed with failures"), std::string::npos) << Stderr();
  EXPECT_EQ(Stderr().find("job printed:"), std::string::npos) << Stderr();
  EXPECT_FALSE(fs::exists(work() / "job.prn"));
  ASSERT_EQ(FailedCopies().size(), 1u);
  EXPECT_EQ(ReadFile(FailedCopies()[0]), kReceipt);
  EXPECT_NE(ReadFile(FailedCopies()[0].string() + ".note.txt").find("Τέλος Χαρτιού"), std::string::npos);
  EXPECT_NE(Ledger().find("printed-with-failures"), std::string::npos) << Ledger();
}

TEST_F(Faults, PrintManagerRefusedSalesArePrintedWithFailuresAndCounted) {
  StartSimulator({"--error", "R2=2"});
  StartPrintManager();
  WriteFile(work() / "jobs" / "print.1", kReceipt);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(work() / "jobs" / "print.1"); }, 15s)) << Stderr();
  ASSERT_TRUE(WaitFor([&] { return !FailedCopies().empty(); }, 5s)) << Stderr();
  EXPECT_NE(Stderr().find("printed with failures"), std::string::npos) << Stderr();
  EXPECT_EQ(StopProgram(), 128 + SIGTERM);
}

// ---------------------------------------------------- a device that goes

// KXCL and two sales answered, then the device is unplugged; behind a
// serial-to-Ethernet converter, the connection drops.
struct DropCase {
  std::string label;
  std::vector<std::string> options;
};

class Drop : public Faults, public ::testing::WithParamInterface<DropCase> {};

TEST_P(Drop, UnattendedVanishedDeviceEndsTheJobAtOnceAndKeepsIt) {
  StartSimulator(GetParam().options);
  WriteFile(work() / "job.prn", kReceipt);
  const auto started = std::chrono::steady_clock::now();
  auto status = RunUnattended("job.prn");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 4) << Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "no 20-second waits";
  const Commands sent = Sent();
  EXPECT_EQ(CountCommands(sent, "KX100R2"), 1);
  EXPECT_EQ(CountCommands(sent, "KX200R2"), 1);
  EXPECT_EQ(CountCommands(sent, "KX1000T1"), 0);
  EXPECT_TRUE(fs::exists(work() / "job.prn")) << "neither counted nor deleted";
  EXPECT_NE(Ledger().find("\tinterrupted\t"), std::string::npos) << Ledger();
  EXPECT_NE(Stderr().find("job interrupted"), std::string::npos) << Stderr();
  EXPECT_TRUE(FailedCopies().empty()) << "kept where it is, not set aside";
}

INSTANTIATE_TEST_SUITE_P(Lines, Drop,
                         ::testing::Values(DropCase{"pty_vanish", {"--vanish-after", "3"}},
                                           DropCase{"tcp_vanish", {"--tcp", "0", "--vanish-after", "3"}},
                                           DropCase{"tcp_close", {"--tcp", "0", "--close-after", "3"}}),
                         [](const ::testing::TestParamInfo<DropCase>& row) { return row.param.label; });

// The device goes between two commands (during the pause after each that
// delay.inf asks for): the job goes on from the next command once it is back
// (behind a converter: once it takes connections again).
class ComesBack : public Faults, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ComesBack, PrintManagerGoesOnByItselfWhenTheDeviceComesBack) {
  WriteFile(work() / "delay.inf", "400");
  std::vector<std::string> options = GetParam().options;
  options.insert(options.end(), {"--return-after", "1500"});
  StartSimulator(options);
  StartPrintManager();  // KXCL is command 1
  WriteFile(work() / "jobs" / "print.1", kReceipt);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(work() / "jobs" / "print.1"); }, 30s)) << Stderr();
  const Commands sent = Sent();
  for (const char* command : {"KX100R2", "KX200R2", "KX300R2", "KX400R2", "KX1000T1"})
    EXPECT_EQ(CountCommands(sent, command), 1) << command << "\n" << Stderr();
  EXPECT_NE(Stderr().find("job interrupted"), std::string::npos) << Stderr();
  EXPECT_NE(Ledger().find("\tresumed\t"), std::string::npos) << Ledger();
  EXPECT_EQ(StopProgram(), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Lines, ComesBack,
                         ::testing::Values(DropCase{"pty", {"--vanish-after", "3"}},
                                           DropCase{"tcp", {"--tcp", "0", "--vanish-after", "3"}}),
                         [](const ::testing::TestParamInfo<DropCase>& row) { return row.param.label; });

TEST_F(Faults, PrintManagerWithThePortGoneLeavesTheJobUntouched) {
  StartSimulator({"--vanish-after", "1"});  // found, then unplugged for good
  // The trace notes every attempt to open the port, also those the log keeps quiet about.
  const fs::path trace = dir_ / "trace.txt";
  StartPrintManager({"ERMOLUX_TRACE=" + trace.string()});
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(link()); }, 5s));
  WriteFile(work() / "jobs" / "print.1", kReceipt);
  // A few ticks: each tries the port for the job once.
  const auto attempts = [&] {
    const std::string text = ReadFile(trace);
    int count = 0;
    for (std::size_t at = text.find("# port failure"); at != std::string::npos;
         at = text.find("# port failure", at + 1))
      ++count;
    return count;
  };
  ASSERT_TRUE(WaitFor([&] { return attempts() >= 3; }, 20s)) << ReadFile(trace) << Stderr();
  EXPECT_EQ(ReadFile(work() / "jobs" / "print.1"), kReceipt);
  EXPECT_EQ(Sent(), Commands{"KXCL"});
  EXPECT_TRUE(FailedCopies().empty());
  EXPECT_EQ(Stderr().find("job printed"), std::string::npos) << Stderr();
  const std::string err = Stderr();
  std::size_t failures = 0;
  for (std::size_t at = err.find("port failure"); at != std::string::npos;
       at = err.find("port failure", at + 1))
    ++failures;
  EXPECT_GE(failures, 1u) << err;
  EXPECT_LE(failures, 2u) << "retried without flooding the log\n" << err;
  EXPECT_EQ(StopProgram(), 128 + SIGTERM);
}

// ------------------------------------------------- a process that is killed

// Killed mid-receipt: the register's receipt is left open. Started again,
// the job is neither sent again nor set aside: nothing goes into the open
// receipt, and the unattended job ends with status 5, its file kept.
TEST_F(Faults, KilledPartWayAndStartedAgainNothingIsSentTwice) {
  StartSimulator({"--answer-delay", "300"});
  WriteFile(work() / "job.prn", kReceipt);
  StartUnattended("job.prn");
  ASSERT_TRUE(WaitFor([&] { return sim_->Commands().size() >= 3; }, 15s)) << Stderr();
  program_->Signal(SIGKILL);
  program_->Wait(5s);
  program_.reset();
  EXPECT_NE(Ledger().find("\tstarted\t"), std::string::npos) << Ledger();
  const std::size_t before = Sent().size();

  auto status = RunUnattended("job.prn");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 5) << Stderr();
  EXPECT_EQ(Sent().size(), before) << "nothing sent, not even the search";
  EXPECT_TRUE(fs::exists(work() / "job.prn")) << "kept";
  EXPECT_EQ(FailedCopies().size(), 0u);
  EXPECT_NE(Stderr().find("έμεινε ανοιχτή στην ταμειακή"), std::string::npos) << Stderr();
}

TEST_F(Faults, PrintManagerKilledPartWayAndStartedAgainNothingIsSentTwice) {
  StartSimulator({"--answer-delay", "300"});
  StartPrintManager();
  WriteFile(work() / "jobs" / "print.1", kReceipt);
  ASSERT_TRUE(WaitFor([&] { return sim_->Commands().size() >= 3; }, 15s)) << Stderr();
  program_->Signal(SIGKILL);
  program_->Wait(5s);

  StartPrintManager();  // headless: the receipt left open waits for the operator
  ASSERT_TRUE(
      WaitFor([&] { return Stderr().find("receipt open at the register") != std::string::npos; }, 15s))
      << Stderr();
  const Commands sent = Sent();
  for (const char* command : {"KX100R2", "KX200R2", "KX300R2", "KX400R2", "KX1000T1"})
    EXPECT_LE(CountCommands(sent, command), 1) << command;
  EXPECT_TRUE(fs::exists(work() / "jobs" / "print.1")) << "kept until the receipt is resolved";
  EXPECT_EQ(FailedCopies().size(), 0u);
  EXPECT_EQ(StopProgram(), 128 + SIGTERM);
}

TEST_F(Faults, PrintManagerSigtermCutsTheWaitForASilentRegister) {
  StartSimulator({"--silent-after", "2"});
  StartPrintManager();  // KXCL is the first command
  WriteFile(work() / "jobs" / "print.1", kReceipt);
  // The third command has reached the register, which does not answer it:
  // the program is waiting for the answer.
  ASSERT_TRUE(WaitFor([&] { return sim_->Commands().size() >= 3; }, 15s)) << Stderr();
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(StopProgram(), 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms);
  EXPECT_TRUE(fs::exists(work() / "jobs" / "print.1")) << "kept";
  EXPECT_NE(Ledger().find("\tinterrupted\t"), std::string::npos) << Ledger();
}

// ----------------------------------------------- files that are not jobs

TEST_F(Faults, AJobThatCouldNotBeDeletedIsNotStarted) {
  StartSimulator();
  fs::create_directories(work() / "locked");
  WriteFile(work() / "locked" / "job.prn", kReceipt);
  ermolux::testing::Immutable locked((work() / "locked").string());
  if (!locked.ok()) GTEST_SKIP() << "this file system keeps no immutable flag";
  auto status = RunUnattended("locked/job.prn");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1) << Stderr();
  EXPECT_EQ(Sent(), Commands{"KXCL"});
  EXPECT_NE(Stderr().find("δεν θα μπορεί να διαγραφεί"), std::string::npos) << Stderr();
}

TEST_F(Faults, AFifoOrADeviceIsRefusedAtOnce) {
  StartSimulator();
  ASSERT_EQ(::mkfifo((work() / "job.prn").c_str(), 0600), 0);
  for (const std::string job : {"job.prn", "/dev/zero"}) {
    auto status = RunUnattended(job, 20s);
    ASSERT_TRUE(status.has_value()) << job << " blocked the program";
    EXPECT_EQ(*status, 1) << job << "\n" << Stderr();
    EXPECT_NE(Stderr().find("δεν είναι κανονικό αρχείο"), std::string::npos) << Stderr();
  }
  EXPECT_EQ(CountCommands(Sent(), "KX1"), 0);
}

TEST_F(Faults, VatsDatAsAFifoDoesNotHang) {
  StartSimulator();
  fs::remove(work() / "vats.dat");
  ASSERT_EQ(::mkfifo((work() / "vats.dat").c_str(), 0600), 0);
  WriteFile(work() / "job.prn", kReceipt);
  auto status = RunUnattended("job.prn", 20s);
  ASSERT_TRUE(status.has_value()) << "blocked on vats.dat";
}

// ------------------------------------------------------------- signals

TEST_F(Faults, SigtermCutsTheWaitForASilentRegisterWithinASecond) {
  StartSimulator({"--silent-after", "3"});
  WriteFile(work() / "job.prn", kReceipt);
  StartUnattended("job.prn");
  // The fourth command has reached the register, which does not answer it:
  // the program is waiting for the answer.
  ASSERT_TRUE(WaitFor([&] { return sim_->Commands().size() >= 4; }, 15s)) << Stderr();
  const auto signalled = std::chrono::steady_clock::now();
  program_->Signal(SIGTERM);
  auto status = program_->Wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms);
  EXPECT_EQ(*status, 128 + SIGTERM) << Stderr();
  EXPECT_TRUE(fs::exists(work() / "job.prn"));
  EXPECT_NE(Ledger().find("\tinterrupted\t"), std::string::npos) << Ledger();
}

TEST_F(Faults, SigtermLetsARegisterThatAnswersFinishTheReceipt) {
  StartSimulator({"--answer-delay", "150"});
  WriteFile(work() / "job.prn", kReceipt);
  StartUnattended("job.prn");
  ASSERT_TRUE(WaitFor([&] { return sim_->Commands().size() >= 3; }, 15s)) << Stderr();
  program_->Signal(SIGTERM);
  auto status = program_->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(CountCommands(Sent(), "KX1000T1"), 1) << "the receipt was closed\n" << Stderr();
  EXPECT_NE(Ledger().find("\tcompleted\t"), std::string::npos) << Ledger();
}

// --------------------------------------------------- the failed folder

TEST_F(Faults, AFailedFolderThatIsALinkIsNeverWrittenThrough) {
  StartSimulator({"--error", "R2=2"});
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", work() / "failed");
  WriteFile(work() / "job.prn", kReceipt);
  auto status = RunUnattended("job.prn");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_NE(Stderr().find("failed"), std::string::npos) << Stderr();
}

}  // namespace
}  // namespace ermolux::e2e
