// Faults across jobs and runs in the built program, headless, on the register
// simulator: a receipt left open by a killed or unanswered job is never
// filled by the next customer's sales and is resolved from the command line;
// a job that would drop a sale, or has nothing for the register, or is a
// symbolic link, sends nothing; the ledger keeps an open job whatever the
// clock says; a full disk, SIGHUP and a standard error nobody reads pass
// without losing or doubling a receipt. Each test names what reached the
// register (the simulator's command log).
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http_station.h"
#include "ledger/ledger.h"
#include "support/ledger_records.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ermolux::testing::StampDaysAgo;
using ermolux::testing::StartedRecord;
using Commands = std::vector<std::string>;

// The first customer's receipt: four sales and a cash payment ("KX100R2...",
// "KX200R2...", "KX300R2...", "KX400R2...", "KX1000T1").
const std::string kFirstCustomer =
    Sale("1.00") + Sale("2.00") + Sale("3.00") + Sale("4.00") + " to    1      10.00\r\n";
const Commands kFirstCustomerCommands = {"KX100R2", "KX200R2", "KX300R2", "KX400R2", "KX1000T1"};
// The next customer's: "KX500R2...", "KX600R2...", "KX700R2...", "KX1800T1".
const std::string kNextCustomer = Sale("5.00") + Sale("6.00") + Sale("7.00") + " to    1      18.00\r\n";
const Commands kNextCustomerCommands = {"KX500R2", "KX600R2", "KX700R2", "KX1800T1"};

// The position of the first command that begins with `prefix`; -1 when none.
int IndexOf(const Commands& commands, const std::string& prefix) {
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (commands[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

// How many times `text` occurs in `in`.
std::size_t Occurrences(const std::string& in, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++count;
  return count;
}

// `text` (ASCII, with the Windows-1253 letters of "ΚΑΦΕ") as a host might
// save it by mistake: UTF-16, little-endian, with its byte-order mark.
std::string AsUtf16(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (unsigned char c : text) {
    unsigned code = c;
    if (c >= 0xC1 && c <= 0xD9) code = 0x0391 + (c - 0xC1);  // the Greek capitals
    out += static_cast<char>(code & 0xFF);
    out += static_cast<char>(code >> 8);
  }
  return out;
}

class AcrossRuns : public HttpStation {
 protected:
  AcrossRuns() : HttpStation("ermolux_across_e2e") {}
  using StationOnSimulator::Sent;

  // ermolux run in the working folder with `args`; its exit status, what it
  // wrote to standard output and to standard error.
  struct Run {
    std::optional<int> status;
    std::string out;
    std::string err;
  };
  Run RunInFolder(std::vector<std::string> args) {
    args.insert(args.begin(), Program());
    Child child(args, work(), {"ERMOLUX_HEADLESS=1"}, dir_ / "cmd-out.txt", dir_ / "cmd-err.txt");
    Run run;
    run.status = child.Wait(60s);
    run.out = ReadFile(dir_ / "cmd-out.txt");
    run.err = ReadFile(dir_ / "cmd-err.txt");
    return run;
  }

  std::string Ledger() const { return ReadFile(work() / "ledger.log"); }

  // Every command of `expected` reached the register exactly once, in order.
  void ExpectEachOnceInOrder(const Commands& sent, const Commands& expected) {
    int previous = -1;
    for (const std::string& command : expected) {
      EXPECT_EQ(CountCommands(sent, command), 1) << command;
      const int at = IndexOf(sent, command);
      EXPECT_GT(at, previous) << command << " out of order";
      previous = at;
    }
  }

  // Nothing that begins with one of `prefixes` reaches the register within
  // three polling periods: true when nothing did.
  bool NoneArrives(const Commands& prefixes) {
    return !WaitFor(
        [&] {
          const Commands sent = sim_->Commands();
          return std::any_of(prefixes.begin(), prefixes.end(),
                             [&](const std::string& prefix) { return CountCommands(sent, prefix) > 0; });
        },
        3s);
  }

  std::string Job(const std::string& name) const { return (work() / "jobs" / name).string(); }

  // The register's receipt `number` as the simulator printed it, from its
  // head to its end; empty when it was never closed.
  std::string PrintedReceipt(int number) const {
    const std::string text = sim_->Receipt();
    const std::string head = "======== ΑΠΟΔΕΙΞΗ " + std::to_string(number) + " ========";
    const std::string end = "======== ΤΕΛΟΣ ΑΠΟΔΕΙΞΗΣ " + std::to_string(number) + " ========";
    const std::size_t from = text.find(head);
    const std::size_t to = text.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) return {};
    return text.substr(from, to + end.size() - from);
  }
  // The next customer's receipt holds their three items and their total, and
  // nothing of the first customer's.
  void ExpectTheNextCustomersOwnReceipt(int number) {
    const std::string receipt = PrintedReceipt(number);
    for (const char* item : {" 5.00 ", " 6.00 ", " 7.00 "})
      EXPECT_NE(receipt.find(item), std::string::npos) << item;
    for (const char* item : {" 1.00 ", " 2.00 ", " 3.00 ", " 4.00 "})
      EXPECT_EQ(receipt.find(item), std::string::npos) << item << "\n" << sim_->Receipt();
    EXPECT_NE(receipt.find("18.00"), std::string::npos) << sim_->Receipt();
    EXPECT_EQ(sim_->Receipt().find("ΑΠΟΔΕΙΞΗ " + std::to_string(number + 1)), std::string::npos)
        << sim_->Receipt();
  }
};

// ----------------------------------------- a receipt left open by a kill

// The station is killed in the middle of the first customer's receipt; the
// next customer's job waits. Nothing of it is sent while the receipt is open:
// the log says so, /status says "receipt-open" with the job, a post is
// answered 503, and the unattended job ends with status 5. The operator
// resolves the receipt from the command line, and the next customer's job
// prints in a receipt of its own.
enum class Resolution { kContinueThroughTheRunningStation, kSettledWithNoStationRunning };

class KilledMidReceipt : public AcrossRuns, public ::testing::WithParamInterface<Resolution> {};

TEST_P(KilledMidReceipt, TheNextJobWaitsUntilTheOperatorResolvesTheReceiptThenPrintsInItsOwn) {
  StartSimulator({"--answer-delay", "600"});
  StartStation();
  WriteFile(Job("print.1"), kFirstCustomer);
  // Two sales have reached the register (after its search's "KXCL").
  ASSERT_TRUE(WaitFor([&] { return sim_->Commands().size() >= 3; }, 60s)) << Stderr();
  program_->Signal(SIGKILL);
  program_->Wait(5s);
  const Commands at_kill = Sent();
  ASSERT_EQ(CountCommands(at_kill, "KX1000T1"), 0) << "killed before the payment";

  WriteFile(Job("print.2"), kNextCustomer);
  StartStation();
  ASSERT_TRUE(
      WaitFor([&] { return Stderr().find("receipt open at the register") != std::string::npos; }, 60s))
      << Stderr();
  EXPECT_NE(Stderr().find("jobs/print.1"), std::string::npos) << "the log names the job\n" << Stderr();
  const auto status = Client().Get("/status");
  ASSERT_TRUE(status);
  const Json state = Json::parse(status->body);
  EXPECT_EQ(state["state"], "receipt-open") << status->body;
  EXPECT_EQ(state["receipt"]["job"], "print.1") << status->body;
  const auto posted = Post("next-customer", kNextCustomer);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 503) << posted->body;
  EXPECT_EQ(Json::parse(posted->body)["state"], "receipt-open") << posted->body;
  EXPECT_TRUE(NoneArrives(kNextCustomerCommands)) << "nothing of the next job\n" << Stderr();
  EXPECT_TRUE(NoneArrives({"KX300R2"})) << "nor of the first one's rest";
  const bool in_flight = Stderr().find("in flight") != std::string::npos;
  EXPECT_EQ(StopStation(), 128 + SIGTERM);

  const std::size_t before = Sent().size();
  EXPECT_EQ(RunUnattended("jobs/print.2"), std::optional<int>(5)) << UnattendedStderr();
  EXPECT_EQ(Sent().size(), before) << "the unattended job sent nothing, not even the search";
  EXPECT_TRUE(fs::exists(Job("print.2")));

  if (GetParam() == Resolution::kContinueThroughTheRunningStation) {
    StartStation();
    ASSERT_TRUE(
        WaitFor([&] { return Stderr().find("receipt open at the register") != std::string::npos; },
                60s));
    if (in_flight) {
      // Whether the register took the command in flight is the operator's to say.
      const Run unsure = RunInFolder({"--continue-open-job"});
      EXPECT_EQ(unsure.status, std::optional<int>(1)) << unsure.out << unsure.err;
      EXPECT_NE(unsure.err.find("χωρίς να είναι γνωστό"), std::string::npos) << unsure.err;
    }
    // The simulator took every command it logged: the display shows it.
    const Run resolved = RunInFolder({"--continue-open-job", "--in-flight-taken"});
    ASSERT_EQ(resolved.status, std::optional<int>(0)) << resolved.out << resolved.err;
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(Job("print.1")) && !fs::exists(Job("print.2")); }, 60s))
        << Stderr();
    const Commands sent = Sent();
    Commands both = kFirstCustomerCommands;
    both.insert(both.end(), kNextCustomerCommands.begin(), kNextCustomerCommands.end());
    ExpectEachOnceInOrder(sent, both);
    EXPECT_LT(IndexOf(sent, "KX1000T1"), IndexOf(sent, "KX500R2"))
        << "the next customer's receipt begins after the first one's payment";
    EXPECT_NE(PrintedReceipt(1).find("10.00"), std::string::npos) << "the first receipt whole\n"
                                                                  << sim_->Receipt();
    ExpectTheNextCustomersOwnReceipt(2);
    EXPECT_EQ(StopStation(), 128 + SIGTERM);
  } else {
    // At the register, the operator finishes the receipt by hand (a cash
    // payment keyed on it), then says so from the command line.
    {
      const int keyboard = ::open(link().c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(keyboard, 0) << std::strerror(errno);
      ASSERT_EQ(::write(keyboard, "KXT1\r", 5), 5);
      pollfd answer{keyboard, POLLIN, 0};
      EXPECT_EQ(::poll(&answer, 1, 15000), 1) << "the register answers";
      ::close(keyboard);
    }
    const Run resolved = RunInFolder({"--receipt-settled"});
    ASSERT_EQ(resolved.status, std::optional<int>(0)) << resolved.out << resolved.err;
    EXPECT_NE(resolved.out.find("settled"), std::string::npos) << resolved.out;
    const Run again = RunInFolder({"--receipt-settled"});
    EXPECT_EQ(again.status, std::optional<int>(1)) << "nothing is open any more";
    ASSERT_EQ(FailedCopies().size(), 1u) << "the first job's rest is kept, not sent";
    EXPECT_EQ(ReadFile(FailedCopies()[0]), kFirstCustomer);

    StartStation();
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(Job("print.2")); }, 60s)) << Stderr();
    const Commands sent = Sent();
    ExpectEachOnceInOrder(sent, kNextCustomerCommands);
    for (const char* never : {"KX300R2", "KX400R2", "KX1000T1"})
      EXPECT_EQ(CountCommands(sent, never), 0) << never;
    EXPECT_LT(IndexOf(sent, "KXT1"), IndexOf(sent, "KX500R2"))
        << "after the payment keyed at the register";
    EXPECT_NE(PrintedReceipt(1).find("3.00"), std::string::npos) << "two sales, paid by hand\n"
                                                                 << sim_->Receipt();
    ExpectTheNextCustomersOwnReceipt(2);
    EXPECT_EQ(StopStation(), 128 + SIGTERM);
  }
  EXPECT_EQ(CountCommands(Sent(), "KX100R2"), 1);
  EXPECT_EQ(CountCommands(Sent(), "KX200R2"), 1);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, KilledMidReceipt,
                         ::testing::Values(Resolution::kContinueThroughTheRunningStation,
                                           Resolution::kSettledWithNoStationRunning),
                         [](const auto& row) {
                           return std::string(row.param == Resolution::kContinueThroughTheRunningStation
                                                  ? "ContinueThroughTheRunningStation"
                                                  : "SettledWithNoStationRunning");
                         });

// ------------------------------------ a register that stops answering

// The register stops answering after the second sale (a cable out of a
// converter): the third is written four times, then the job ends, kept, its
// receipt open; neither its rest nor the next job goes out.
TEST_F(AcrossRuns, AnUnansweredCommandMidReceiptEndsTheJobKeptAndSendsNothingMore) {
  StartSimulator({"--silent-after", "3"});  // the search's KXCL and two sales
  StartStation(true, false);
  WriteFile(Job("print.1"), kFirstCustomer);
  ASSERT_TRUE(WaitFor([&] { return Stderr().find("job interrupted") != std::string::npos; }, 120s))
      << Stderr();
  ASSERT_TRUE(
      WaitFor([&] { return Stderr().find("receipt open at the register") != std::string::npos; }, 30s))
      << Stderr();
  WriteFile(Job("print.2"), kNextCustomer);
  EXPECT_TRUE(NoneArrives(kNextCustomerCommands)) << Stderr();
  const Commands sent = Sent();
  // The search, two sales, the third sale's four writes, and nothing after.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0], "KXCL");
  EXPECT_EQ(IndexOf(sent, "KX100R2"), 1);
  EXPECT_EQ(IndexOf(sent, "KX200R2"), 2);
  EXPECT_EQ(CountCommands(sent, "KX300R2"), 4);
  EXPECT_TRUE(fs::exists(Job("print.1"))) << "kept";
  EXPECT_TRUE(fs::exists(Job("print.2")));
  EXPECT_TRUE(FailedCopies().empty());
  EXPECT_NE(Ledger().find("\tunanswered\t"), std::string::npos) << Ledger();
  EXPECT_NE(Ledger().find("\tinterrupted\t"), std::string::npos) << Ledger();
  EXPECT_EQ(Ledger().find("\tcompleted\t"), std::string::npos) << Ledger();
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

// ---------------------------------------- jobs that would drop a sale

// A sale line whose VAT rate has no category in vats.dat, or every sale line
// when vats.dat is missing: the job is refused whole, nothing of it sent, a
// copy and a note naming the line, the column and the rate in failed/.
struct DropCase {
  const char* name;
  bool unattended;
  bool without_vats_dat;
  const char* rate;  // of the sale line at the job's second line
};

class WouldDropASale : public AcrossRuns, public ::testing::WithParamInterface<DropCase> {};

TEST_P(WouldDropASale, TheJobIsRefusedWholeAndNothingOfItIsSent) {
  const DropCase& row = GetParam();
  // The second line's sale at 2.00 has the row's VAT rate (column 69).
  std::string odd = Sale("2.00");
  odd.replace(odd.find("13.00"), 5, row.rate);
  const std::string job = Sale("1.00") + odd + " to    1       3.00\r\n";
  if (row.without_vats_dat) fs::remove(work() / "vats.dat");
  StartSimulator();
  if (row.unattended) {
    WriteFile(work() / "job.prn", job);
    EXPECT_EQ(RunUnattended("job.prn"), std::optional<int>(1)) << UnattendedStderr();
    EXPECT_FALSE(fs::exists(work() / "job.prn"));
  } else {
    StartStation(true, false);
    WriteFile(Job("print.1"), job);
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(Job("print.1")); }, 60s)) << Stderr();
    EXPECT_EQ(Stderr().find("job printed"), std::string::npos) << "not counted as printed\n" << Stderr();
    EXPECT_EQ(StopStation(), 128 + SIGTERM);
  }
  EXPECT_EQ(Sent(), Commands{"KXCL"}) << "nothing but the register's search";
  const std::vector<fs::path> copies = FailedCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadFile(copies[0]), job);
  const std::string note = NoteOf(copies[0]);
  if (row.without_vats_dat) {
    EXPECT_NE(note.find("vats.dat"), std::string::npos) << note;
    EXPECT_NE(note.find("λείπει"), std::string::npos) << note;
  }
  EXPECT_NE(note.find("γραμμή " + std::string(row.without_vats_dat ? "1" : "2")), std::string::npos)
      << note;
  EXPECT_NE(note.find("στήλη 69"), std::string::npos) << note;
  EXPECT_NE(note.find(row.without_vats_dat ? "13.00" : row.rate), std::string::npos) << note;
  EXPECT_EQ(Ledger().find("\tcompleted\t"), std::string::npos) << Ledger();
}

INSTANTIATE_TEST_SUITE_P(Cases, WouldDropASale,
                         ::testing::Values(DropCase{"UnknownRatePrintManager", false, false, "17.00"},
                                           DropCase{"MissingVatsDatPrintManager", false, true, "13.00"},
                                           DropCase{"MissingVatsDatUnattended", true, true, "13.00"}),
                         [](const auto& row) { return std::string(row.param.name); });

// -------------------------------------------- files with nothing to print

// A host application that saved its receipt as UTF-16 or as HTML: no line
// gives the register a command. Nothing is sent, the file is kept in
// failed/ with "nothing to print", it is not counted, and the unattended job
// ends with status 1.
struct NothingCase {
  const char* name;
  std::string bytes;
};

class NothingToPrint : public AcrossRuns, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(NothingToPrint, IsKeptInFailedNotCountedAndNotSent) {
  const std::string& bytes = GetParam().bytes;
  StartSimulator();
  WriteFile(work() / "job.prn", bytes);
  EXPECT_EQ(RunUnattended("job.prn"), std::optional<int>(1)) << UnattendedStderr();
  EXPECT_NE(UnattendedStderr().find("nothing to print"), std::string::npos) << UnattendedStderr();

  StartStation();
  WriteFile(Job("print.1"), bytes);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(Job("print.1")); }, 60s)) << Stderr();
  const auto status = Client().Get("/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(Json::parse(status->body)["counter"], 0) << "not counted\n" << status->body;
  EXPECT_EQ(Stderr().find("job printed"), std::string::npos) << Stderr();
  EXPECT_EQ(StopStation(), 128 + SIGTERM);

  EXPECT_EQ(Sent(), (Commands{"KXCL", "KXCL"})) << "only the two searches";
  const std::vector<fs::path> copies = FailedCopies();
  ASSERT_EQ(copies.size(), 2u);
  for (const fs::path& copy : copies) {
    EXPECT_EQ(ReadFile(copy), bytes) << copy;
    EXPECT_NE(NoteOf(copy).find("Δεν στάλθηκε τίποτα"), std::string::npos) << NoteOf(copy);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, NothingToPrint,
    ::testing::Values(NothingCase{"Utf16", AsUtf16(kFirstCustomer)},
                      NothingCase{"Html",
                                  "<!DOCTYPE html>\r\n<html><head><title>receipt</title></head>\r\n"
                                  "<body><table><tr><td>\xCA\xC1\xD6\xC5</td><td>1.00</td><td>13.00</td>"
                                  "</tr></table></body></html>\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------ a symbolic link as the job

TEST_F(AcrossRuns, ASymbolicLinkAsTheJobIsRefusedAndNothingIsSent) {
  StartSimulator();
  WriteFile(dir_ / "elsewhere.prn", kFirstCustomer);
  fs::create_symlink(dir_ / "elsewhere.prn", work() / "job.prn");
  EXPECT_EQ(RunUnattended("job.prn"), std::optional<int>(1)) << UnattendedStderr();
  EXPECT_NE(UnattendedStderr().find("δεν είναι κανονικό αρχείο"), std::string::npos)
      << UnattendedStderr();

  StartStation(true, false);
  fs::create_symlink(dir_ / "elsewhere.prn", Job("print.1"));
  ASSERT_TRUE(
      WaitFor([&] { return Stderr().find("δεν είναι κανονικό αρχείο") != std::string::npos; }, 60s))
      << Stderr();
  EXPECT_TRUE(NoneArrives({"KX100R2"}));
  EXPECT_EQ(Occurrences(Stderr(), "Ermolux: Το αρχείο [jobs/print.1] δεν είναι κανονικό αρχείο"), 1u)
      << "told once, not at every tick\n"
      << Stderr();
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
  EXPECT_EQ(Sent(), (Commands{"KXCL", "KXCL"})) << "only the two searches";
  EXPECT_EQ(ReadFile(dir_ / "elsewhere.prn"), kFirstCustomer)
      << "the file behind the link is left alone";
}

// -------------------------------------- rotation on a clock that moved

// The ledger holds a job left open with its receipt begun, and an ended job;
// their records are dated years ahead of the machine's clock (a clock that
// moved back) or 120 days behind it (of an earlier boot; of this one, the
// clock jumped). The station starts: the open job is still there and is not
// printed again (its receipt waits for the operator); the ended job goes
// only when its age can be trusted.
struct ClockCase {
  const char* name;
  int days_ago;    // negative: ahead of the machine's clock
  bool this_boot;  // the records name the machine's present boot
  bool ended_job_rotated;
  bool clock_trusted;
};

class ClockMoved : public AcrossRuns, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockMoved, AnOpenJobIsNeverRotatedAwayNorPrintedAgain) {
  const ClockCase& row = GetParam();
  WriteFile(Job("print.1"), kFirstCustomer);
  struct stat info {};
  ASSERT_EQ(::stat(Job("print.1").c_str(), &info), 0);
  const JobIdentity open = IdentityOf("jobs/print.1", info, kFirstCustomer);
  JobIdentity ended = open;
  ended.path = "jobs/print.7";
  ended.inode += 1000;
  const std::string stamp = StampDaysAgo(row.days_ago);
  const std::string boot = row.this_boot ? Ledger::BootId() : "an-earlier-boot";
  // The open job: two sales acknowledged of its receipt of five commands,
  // then the process went; the ended one printed whole.
  std::string ledger = StartedRecord(stamp, open, 5, boot, "\treceipts=1-5");
  ledger += stamp + "\tsending\t" + open.Key() + "\tcommand=1\n";
  ledger += stamp + "\tsending\t" + open.Key() + "\tcommand=2\tack=1\n";
  ledger += stamp + "\tacknowledged\t" + open.Key() + "\tcommand=2\n";
  ledger += StartedRecord(stamp, ended, 1, boot, "\treceipts=1-1");
  ledger += stamp + "\tsending\t" + ended.Key() + "\tcommand=1\n";
  ledger += stamp + "\tcompleted\t" + ended.Key() + "\toutcome=printed\tack=1\n";
  WriteFile(work() / "ledger.log", ledger);

  StartSimulator();
  StartStation(true, false);
  ASSERT_TRUE(
      WaitFor([&] { return Stderr().find("receipt open at the register") != std::string::npos; }, 60s))
      << Stderr();
  EXPECT_TRUE(NoneArrives(kFirstCustomerCommands)) << "not printed again\n" << Stderr();
  EXPECT_TRUE(fs::exists(Job("print.1")));
  EXPECT_TRUE(FailedCopies().empty()) << "nor set aside";
  const std::string after = Ledger();
  EXPECT_NE(after.find("\tstarted\t" + open.Key()), std::string::npos) << after;
  EXPECT_EQ(after.find("\tstarted\t" + ended.Key()) == std::string::npos, row.ended_job_rotated)
      << after;
  EXPECT_EQ(Stderr().find("the clock is not to be trusted") == std::string::npos, row.clock_trusted)
      << Stderr();
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
  EXPECT_TRUE(Sent().empty()) << "nothing goes into the open receipt, not even the search";
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, ClockMoved,
    ::testing::Values(ClockCase{"RecordsInTheClocksFuture", -3 * 365, true, false, false},
                      ClockCase{"RecordsOfAnEarlierBootOlderThanNinetyDays", 120, false, true, true},
                      // 120 days since a record of this boot: the clock jumped.
                      ClockCase{"ClockJumpedForwardSinceThisBoot", 120, true, false, false}),
    [](const auto& row) { return std::string(row.param.name); });

// --------------------------------------------------------- a full disk

// The working folder on a small file system of its own: a 256 KB tmpfs
// mounted in a user and mount namespace of the program's own (unshare -rm),
// laid out from `seed`. A sleeper keeps the namespace after the program
// ends; the test reaches the folder through /proc/PID/root.
class SmallDisk : public AcrossRuns {
 protected:
  ~SmallDisk() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
  }

  // Lays out the seed: param.ini of print-manager mode and vats.dat.
  fs::path Seed() {
    const fs::path seed = dir_ / "seed";
    fs::create_directories(seed / "jobs");
    WriteFile(seed / "param.ini", PrintManagerSettings("com1"));
    fs::copy_file(work() / "vats.dat", seed / "vats.dat");
    return seed;
  }

  // Starts ermolux with `args` there; the reason when this machine does not
  // allow it (the test is then skipped), nothing once it runs.
  std::optional<std::string> Start(const fs::path& seed, const std::vector<std::string>& args) {
    const fs::path unshare = "/usr/bin/unshare";
    if (!fs::exists(unshare)) return "no unshare program to give the station a file system of its own";
    const fs::path holder_file = dir_ / "holder.pid";
    // Status 97: mounting is not allowed here.
    const std::string script =
        "mount -t tmpfs -o size=256k ermolux-full \"$1\" || exit 97\n"
        "cp -a \"$2\"/. \"$1\"/ && cd \"$1\" || exit 96\n"
        "sleep 600 & echo $! > \"$3\"\n"
        "shift 3\n"
        "exec \"$@\"\n";
    std::vector<std::string> argv = {
        unshare.string(),     "-rm",    "sh", "-c", script, "sh", work().string(), seed.string(),
        holder_file.string(), Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    err_ = dir_ / "full.txt";
    program_ =
        std::make_unique<Child>(argv, dir_,
                                std::vector<std::string>{"ERMOLUX_HEADLESS=1", "ERMOLUX_COM1=" + link()},
                                dir_ / "out.txt", err_);
    WaitFor([&] { return !ReadFile(holder_file).empty() || !program_->Running(); }, 60s);
    const std::string holder = ReadFile(holder_file);
    if (holder.empty()) {
      const std::optional<int> status = program_->Wait(5s);
      if (status == 97 || (status == 1 && Stderr().find("unshare:") != std::string::npos))
        return "a tmpfs cannot be mounted in a user and mount namespace here (unshare -rm; mount -t "
               "tmpfs): " +
               Stderr();
      ADD_FAILURE() << "the program did not start: " << Stderr();
      return "the program did not start";
    }
    holder_ = static_cast<pid_t>(std::stol(holder));
    inside_ = fs::path("/proc") / std::to_string(holder_) / "root" / work().relative_path();
    return std::nullopt;
  }

  // Writes until the file system has no room left.
  void Fill() {
    const int filler = ::open((inside_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(filler, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    while (::write(filler, "x", 1) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(filler);
  }
  void MakeRoom() { fs::remove(inside_ / "filler"); }

  pid_t holder_ = -1;
  fs::path inside_;  // the working folder as the program sees it
};

// Filled up: the job dropped then sends nothing and the station says once
// that the ledger cannot be written; once there is room again printing goes
// on by itself and the job prints once.
TEST_F(SmallDisk, PrintingWaitsUntilThereIsRoomAgainThenTheJobPrintsOnce) {
  StartSimulator();
  if (const auto why = Start(Seed(), {})) GTEST_SKIP() << *why;
  ASSERT_TRUE(WaitFor([&] { return Stderr().find("printing started") != std::string::npos; }, 60s))
      << Stderr();
  ASSERT_TRUE(fs::exists(inside_ / "ledger.log")) << "opened at the start, empty";
  // The job waits under a name no job has; the disk is then filled.
  WriteFile(inside_ / "jobs" / "waiting", kFirstCustomer);
  Fill();
  fs::rename(inside_ / "jobs" / "waiting", inside_ / "jobs" / "print.1");
  ASSERT_TRUE(
      WaitFor([&] { return Stderr().find("job ledger cannot be written") != std::string::npos; }, 60s))
      << Stderr();
  EXPECT_NE(Stderr().find("βιβλίο εργασιών"), std::string::npos) << "the message in Greek\n" << Stderr();
  EXPECT_TRUE(NoneArrives(kFirstCustomerCommands)) << "nothing sent past the failure";
  EXPECT_TRUE(fs::exists(inside_ / "jobs" / "print.1"));
  EXPECT_EQ(Occurrences(Stderr(), "job ledger cannot be written"), 1u) << "said once\n" << Stderr();

  MakeRoom();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(inside_ / "jobs" / "print.1"); }, 60s)) << Stderr();
  EXPECT_NE(Stderr().find("printing goes on"), std::string::npos) << Stderr();
  EXPECT_NE(ReadFile(inside_ / "ledger.log").find("\tcompleted\t"), std::string::npos);
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
  const Commands sent = Sent();
  EXPECT_EQ(sent.front(), "KXCL");
  ExpectEachOnceInOrder(sent, kFirstCustomerCommands);
  EXPECT_EQ(sent.size(), 1 + kFirstCustomerCommands.size());
}

// The unattended job meets the full disk once the register answered its
// search (the disk fills while the register takes its time): nothing of the
// job is sent, the program ends with status 1 and a Greek message, and the
// job file stays.
TEST_F(SmallDisk, TheUnattendedJobEndsWithStatusOneAndKeepsItsFile) {
  StartSimulator({"--answer-delay", "3000"});
  const fs::path seed = Seed();
  WriteFile(seed / "job.prn", kFirstCustomer);
  if (const auto why = Start(seed, {CommandLine("job.prn")})) GTEST_SKIP() << *why;
  ASSERT_TRUE(WaitFor([&] { return !sim_->Commands().empty(); }, 60s)) << Stderr();
  Fill();
  const std::optional<int> status = program_->Wait(60s);
  EXPECT_EQ(status, std::optional<int>(1)) << Stderr();
  EXPECT_NE(Stderr().find("Το βιβλίο εργασιών (ledger.log) δεν μπορεί να γραφτεί"), std::string::npos)
      << Stderr();
  EXPECT_EQ(Sent(), Commands{"KXCL"}) << "nothing but the search";
  EXPECT_EQ(ReadFile(inside_ / "job.prn"), kFirstCustomer) << "kept";
}

// ------------------------------------------------------------- SIGHUP

// The terminal or the session goes while the register is silent: the program
// ends as SIGTERM ends it, at once, the job interrupted and kept.
class Hangup : public AcrossRuns, public ::testing::WithParamInterface<bool> {};

TEST_P(Hangup, EndsTheProgramAsSigtermDoesWithTheJobKept) {
  const bool unattended = GetParam();
  StartSimulator({"--silent-after", "3"});  // the search and two sales answered
  std::string job;
  if (unattended) {
    job = (work() / "job.prn").string();
    WriteFile(job, kFirstCustomer);
    err_ = dir_ / "hup.txt";
    program_ =
        std::make_unique<Child>(std::vector<std::string>{Program(), CommandLine("job.prn")}, work(),
                                std::vector<std::string>{"ERMOLUX_HEADLESS=1"}, dir_ / "out.txt", err_);
  } else {
    StartStation(true, false);
    job = Job("print.1");
    WriteFile(job, kFirstCustomer);
  }
  // The third sale has reached the register, which does not answer it.
  ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), "KX300R2") >= 1; }, 60s)) << Stderr();
  const auto signalled = std::chrono::steady_clock::now();
  program_->Signal(SIGHUP);
  const std::optional<int> status = program_->Wait(30s);
  // The register's silence alone would hold the program about 20 s more.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s) << "the wait is cut short";
  EXPECT_EQ(status, std::optional<int>(128 + SIGHUP)) << Stderr();
  EXPECT_NE(Stderr().find("signal 1: ending as the close box does"), std::string::npos) << Stderr();
  EXPECT_TRUE(fs::exists(job)) << "kept";
  EXPECT_NE(Ledger().find("\tinterrupted\t"), std::string::npos) << Ledger();
  const Commands sent = Sent();
  EXPECT_EQ(CountCommands(sent, "KX400R2"), 0);
  EXPECT_EQ(CountCommands(sent, "KX1000T1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Hangup, ::testing::Bool(), [](const auto& row) {
  return std::string(row.param ? "Unattended" : "PrintManager");
});

// -------------------------------------------- a standard error nobody reads

// Started with standard error closed, or on a pipe whose reader went away:
// every log line fails, and the job prints whole all the same. Nothing of
// the log lands in the ledger or on the register's line.
class LostLog : public AcrossRuns, public ::testing::WithParamInterface<bool> {};

TEST_P(LostLog, TheJobPrintsWholeAndEndsWithStatusZero) {
  const bool closed = GetParam();
  StartSimulator();
  WriteFile(work() / "job.prn", kFirstCustomer);
  int reader_gone[2] = {-1, -1};
  ASSERT_EQ(::pipe(reader_gone), 0);
  ::close(reader_gone[0]);
  const std::string program = Program();
  const std::string command_line = CommandLine("job.prn");
  const std::string folder = work().string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    if (closed) {
      ::close(STDERR_FILENO);
    } else {
      ::dup2(reader_gone[1], STDERR_FILENO);
    }
    ::close(reader_gone[1]);
    ::setenv("ERMOLUX_HEADLESS", "1", 1);
    ::execl(program.c_str(), program.c_str(), command_line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(reader_gone[1]);
  int raw = 0;
  ASSERT_TRUE(WaitFor([&] { return ::waitpid(child, &raw, WNOHANG) == child; }, 90s));
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  const Commands sent = Sent();
  EXPECT_EQ(sent.size(), 1 + kFirstCustomerCommands.size()) << "the search and the job, nothing else";
  ExpectEachOnceInOrder(sent, kFirstCustomerCommands);
  EXPECT_FALSE(fs::exists(work() / "job.prn"));
  EXPECT_NE(Ledger().find("\tcompleted\t"), std::string::npos) << Ledger();
  // No file the program opened took standard error's place.
  for (const auto& entry : fs::recursive_directory_iterator(work())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(ReadFile(entry.path()).find("ermolux 20"), std::string::npos)
          << "a log line in " << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, LostLog, ::testing::Bool(), [](const auto& row) {
  return std::string(row.param ? "Closed" : "ReaderGone");
});

}  // namespace
}  // namespace ermolux::e2e
