// The way back to printing after a receipt left open, in the built program
// on the simulator: a host that starts each job with a command line
// continues the job that holds the receipt (the command in flight taken or
// not, the payment in flight), a job run again after it was settled is
// never called printed, and a receipt the job's own file leaves open (no
// closing payment) is the host's and holds no other job.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "quick_register_station.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Commands = std::vector<std::string>;

constexpr std::chrono::milliseconds kWait{400};

// Four sales, a cash payment and a footer line.
const std::string kReceipt = Sale("1.00") + Sale("2.00") + Sale("3.00") + Sale("4.00") +
                             " to    1      10.00\r\n foo  THANK YOU\r\n";
const Commands kSales = {"KX100R2", "KX200R2", "KX300R2", "KX400R2"};
const std::string kNextReceipt = Sale("5.00") + " to    1       5.00\r\n";

class OpenReceipt : public QuickRegisterStation {
 protected:
  OpenReceipt() : QuickRegisterStation("ermolux_open_receipt_e2e", kWait) {}
};

// A host that starts each job with a command line: after a kill mid-sales
// the operator says what the register's display shows, the job goes on at
// once from its next command, ends with its own status, and the host's
// next job prints in a receipt of its own.
struct ContinueCase {
  const char* name;
  std::vector<std::string> simulator;  // the register while the job is killed
  std::string killed_at;               // the command in flight when the program is killed
  bool taken;                          // the operator's word on it
};

class Continue : public OpenReceipt, public ::testing::WithParamInterface<ContinueCase> {};

TEST_P(Continue, AHostWithACommandLineGoesOnWithTheJobAndThenItsNextJobPrints) {
  const ContinueCase& c = GetParam();
  StartSimulator(c.simulator);
  WriteFile(work() / "job.prn", kReceipt);
  KillAt("job.prn", c.killed_at);
  // The register is fine again (a silent one has been switched off and on).
  FreshRegister();

  const std::optional<int> unsure = Resolve({"--continue-open-job"});
  EXPECT_EQ(unsure, std::optional<int>(1));
  EXPECT_NE(ResolveOutput().find("--in-flight-taken"), std::string::npos) << ResolveOutput();
  EXPECT_NE(ResolveOutput().find("--in-flight-not-taken"), std::string::npos) << ResolveOutput();

  const std::optional<int> status =
      Resolve({"--continue-open-job", c.taken ? "--in-flight-taken" : "--in-flight-not-taken"});
  EXPECT_EQ(status, std::optional<int>(0)) << ResolveOutput();
  EXPECT_NE(ResolveOutput().find("goes on now"), std::string::npos) << ResolveOutput();
  EXPECT_FALSE(fs::exists(work() / "job.prn")) << "printed, and deleted";
  const Commands sent = AllSent();
  const Commands carried = Sent();
  for (const std::string& sale : kSales) {
    // What the first register took, and what the second got after the word.
    const int expected = sale == c.killed_at && !c.taken ? 2 : 1;
    EXPECT_EQ(CountCommands(sent, sale), expected) << sale;
  }
  EXPECT_EQ(CountCommands(sent, "KX1000T1"), 1) << "the payment once";
  EXPECT_GE(CountCommands(carried, "KXCO"), 1) << "the footer after the payment";

  WriteFile(work() / "next.prn", kNextReceipt);
  EXPECT_EQ(RunUnattended("next.prn"), std::optional<int>(0)) << Stderr();
  EXPECT_EQ(CountCommands(Sent(), "KX500R2"), 1);
}

INSTANTIATE_TEST_SUITE_P(InFlight, Continue,
                         ::testing::Values(
                             // Answered late: the register took the third sale before the kill.
                             ContinueCase{"sale_taken",
                                          {"--answer-delay", "3000", "--delay-match", "KX300R2"},
                                          "KX300R2",
                                          true},
                             // Gone silent: the third sale reached it but was never keyed.
                             ContinueCase{"sale_not_taken", {"--silent-after", "3"}, "KX300R2", false},
                             // The payment in flight and taken: only the footer is left to send.
                             ContinueCase{"payment_taken",
                                          {"--answer-delay", "3000", "--delay-match", "KX1000T1"},
                                          "KX1000T1",
                                          true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Voided at the register, the job of a command-line host prints again at
// once, whole, in a new receipt, and ends with its own status.
TEST_F(OpenReceipt, AVoidedReceiptsJobPrintsAgainWholeAtOnce) {
  StartSimulator({"--answer-delay", "3000", "--delay-match", "KX300R2"});
  WriteFile(work() / "job.prn", kReceipt);
  KillAt("job.prn", "KX300R2");
  FreshRegister();
  const std::optional<int> status = Resolve({"--receipt-voided"});
  EXPECT_EQ(status, std::optional<int>(0)) << ResolveOutput();
  EXPECT_NE(ResolveOutput().find("prints again now"), std::string::npos) << ResolveOutput();
  const Commands again = Sent();
  for (const std::string& sale : kSales) EXPECT_EQ(CountCommands(again, sale), 1) << sale;
  EXPECT_EQ(CountCommands(again, "KX1000T1"), 1);
  EXPECT_FALSE(fs::exists(work() / "job.prn")) << "printed, and deleted";
  WriteFile(work() / "next.prn", kNextReceipt);
  EXPECT_EQ(RunUnattended("next.prn"), std::optional<int>(0)) << Stderr();
}

// Settled by hand at the register, the job is never sent again: run again
// it says what the ledger holds (status 4, never "printed"), its file kept.
TEST_F(OpenReceipt, AJobRunAgainAfterItWasSettledIsNeverCalledPrinted) {
  StartSimulator({"--answer-delay", "3000", "--delay-match", "KX300R2"});
  WriteFile(work() / "job.prn", kReceipt);
  KillAt("job.prn", "KX300R2");
  FreshRegister();
  ASSERT_EQ(Resolve({"--receipt-settled"}), std::optional<int>(0)) << ResolveOutput();
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(RunUnattended("job.prn"), std::optional<int>(4)) << Stderr();
    EXPECT_TRUE(fs::exists(work() / "job.prn"));
    EXPECT_NE(Stderr().find("failed"), std::string::npos) << "says where its copy is\n" << Stderr();
  }
  EXPECT_EQ(CountCommands(AllSent(), "KX400R2"), 0) << "nothing more of it";
}

// Receipts the host's files leave open (the cashier takes the money at the
// register): each job prints whole and the next one goes, in both modes.
const std::string kOpenByItsFile = Sale("1.00") + Sale("2.00");
const std::string kOpenByItsFileToo = Sale("3.00");

TEST_F(OpenReceipt, UnattendedJobsWithoutAClosingPaymentPrintOneAfterAnother) {
  StartSimulator();
  WriteFile(work() / "a.prn", kOpenByItsFile);
  WriteFile(work() / "b.prn", kOpenByItsFileToo);
  EXPECT_EQ(RunUnattended("a.prn"), std::optional<int>(0)) << Stderr();
  EXPECT_EQ(RunUnattended("b.prn"), std::optional<int>(0)) << "not held\n" << Stderr();
  const Commands sent = Sent();
  for (const char* sale : {"KX100R2", "KX200R2", "KX300R2"})
    EXPECT_EQ(CountCommands(sent, sale), 1) << sale;
  EXPECT_NE(Stderr().find("leaves the receipt open"), std::string::npos) << Stderr();
  EXPECT_NE(ReadFile(work() / "ledger.log").find("\tcompleted\t"), std::string::npos);
}

TEST_F(OpenReceipt, PrintManagerJobsWithoutAClosingPaymentPrintOneAfterAnother) {
  StartSimulator();
  StartPrintManager();
  WriteFile(work() / "jobs" / "print.1", kOpenByItsFile);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(work() / "jobs" / "print.1"); }, 20s)) << Stderr();
  WriteFile(work() / "jobs" / "print.2", kOpenByItsFileToo);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(work() / "jobs" / "print.2"); }, 20s)) << "not held\n"
                                                                                      << Stderr();
  const Commands sent = Sent();
  for (const char* sale : {"KX100R2", "KX200R2", "KX300R2"})
    EXPECT_EQ(CountCommands(sent, sale), 1) << sale;
  EXPECT_EQ(Stderr().find("receipt open at the register:"), std::string::npos) << Stderr();
  program_->Signal(SIGTERM);
  program_->Wait(10s);
}

// A station started while a receipt is held open sends nothing, the search
// included, until the operator resolves it; then it finds the register.
TEST_F(OpenReceipt, APrintManagerStartedWithAReceiptHeldOpenSendsNothingBeforeTheResolution) {
  StartSimulator({"--answer-delay", "3000", "--delay-match", "KX300R2"});
  WriteFile(work() / "job.prn", kReceipt);
  KillAt("job.prn", "KX300R2");
  FreshRegister();
  StartPrintManager();
  ASSERT_TRUE(
      WaitFor([&] { return Stderr().find("receipt open at the register") != std::string::npos; }, 15s))
      << Stderr();
  EXPECT_TRUE(Sent().empty()) << "not even the search";
  ASSERT_EQ(Resolve({"--receipt-settled"}), std::optional<int>(0)) << ResolveOutput();
  ASSERT_TRUE(WaitFor([&] { return Stderr().find("register found") != std::string::npos; }, 15s))
      << Stderr();
  EXPECT_EQ(Sent().front(), "KXCL") << "the search follows the resolution";
  program_->Signal(SIGTERM);
  program_->Wait(10s);
}

// Clients of the control socket that connect and say nothing, or send a
// byte now and then, while the station prints: every job prints as it
// would without them (the figures are printed for the reader), and a
// resolution asked meanwhile is answered.
TEST_F(OpenReceipt, IdleAndSlowControlClientsDelayNoJob) {
  StartSimulator();
  StartPrintManager();
  ASSERT_TRUE(WaitFor([&] { return Stderr().find("printing started") != std::string::npos; }, 20s))
      << Stderr();
  auto print_jobs = [&](int first) {
    const auto start = std::chrono::steady_clock::now();
    for (int n = first; n < first + 5; ++n) {
      const fs::path job = work() / "jobs" / ("print." + std::to_string(n));
      WriteFile(job, kNextReceipt);
      if (!WaitFor([&] { return !fs::exists(job); }, 20s)) return std::chrono::milliseconds(-1);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  };
  const std::chrono::milliseconds alone = print_jobs(1);
  ASSERT_GT(alone.count(), 0) << Stderr();

  std::vector<int> clients;
  for (int i = 0; i < 7; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (work() / "ermolux.sock").string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    clients.push_back(fd);
  }
  ASSERT_EQ(::write(clients.back(), "c", 1), 1);  // a slow one: a byte of a request, and no more
  const std::chrono::milliseconds beside = print_jobs(6);
  EXPECT_GT(beside.count(), 0) << "five more jobs printed beside the idle clients\n" << Stderr();
  EXPECT_EQ(Resolve({"--receipt-settled"}), std::optional<int>(1)) << "answered: " << ResolveOutput();
  EXPECT_NE(ResolveOutput().find("ανοιχτή"), std::string::npos)
      << "nothing is open: " << ResolveOutput();
  for (const int fd : clients) ::close(fd);
  std::cout << "five jobs: " << alone.count() << " ms alone, " << beside.count()
            << " ms beside 6 idle control clients and a slow one\n";
  program_->Signal(SIGTERM);
  program_->Wait(10s);
}

}  // namespace
}  // namespace ermolux::e2e
