// The job ledger on real files: records written and read back by a new
// ledger (as after a restart), the job identity, in-flight against
// between-commands, damaged and half-written lines, a missing file,
// rotation, and a process killed part-way.
#include "ledger/ledger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "common/regular_file.h"
#include "common/whole_file.h"
#include "ledger_files.h"

namespace ermolux {
namespace {

using testing::Scratch;

// The defaults give equal identities on each call. Another path or inode makes another job with
// the same content, which is how the tests get neighbours in one ledger.
JobIdentity SampleIdentity(const std::string& path = "/srv/jobs/print.1", std::uint64_t inode = 1311) {
  JobIdentity identity;
  identity.path = path;
  identity.size = 312;
  identity.mtime_sec = 1765663500;
  identity.mtime_nsec = 123456789;
  identity.inode = inode;
  identity.sha256 = Sha256Hex("KXCL\r\n");
  return identity;
}

// Splits at line ends only. A last line without its line end is returned as well, so a count of
// lines alone does not show that the file ends cleanly.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `from` must occur in the text: otherwise find gives npos and replace throws std::out_of_range,
// which fails the test at once instead of leaving the text unchanged.
std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// Gives the time `days` times 24 hours ago in UTC, in the ledger's own format. The milliseconds
// are fixed at 000, so StampDaysAgo(0) can lie up to a second before now but not after it.
std::string StampDaysAgo(int days) {
  auto when = std::chrono::system_clock::now() - std::chrono::days(days);
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

// A "started" line as the ledger writes it, with a time of the test's choice.
std::string StartedLine(const std::string& stamp, const JobIdentity& id, const std::string& boot) {
  // The nanoseconds are padded to nine digits, since the part after the point is a count and not a
  // fraction to be shortened: 5 ns must read .000000005, not .5.
  char mtime[48];
  std::snprintf(mtime, sizeof mtime, "%lld.%09lld", static_cast<long long>(id.mtime_sec),
                static_cast<long long>(id.mtime_nsec));
  // The key is computed from the same identity as the fields, and a line whose key and fields
  // disagree is counted as damaged. The line end comes last, so a test adds a field by inserting
  // it at size() - 1.
  return stamp + "\tstarted\t" + id.Key() + "\tpath=" + id.path + "\tsize=" + std::to_string(id.size) +
         "\tmtime=" + mtime + "\tinode=" + std::to_string(id.inode) + "\tsha256=" + id.sha256 +
         "\tcommands=3\tboot=" + boot + "\n";
}

// Every record carries the time it was written, to the millisecond, also
// when many records fall within one second and when the second turns.
TEST(LedgerTest, EveryRecordCarriesItsOwnTime) {
  // Each write is bracketed by two clock readings, and the time in its record must lie between
  // them. A time taken once and reused for later records would fall before its bracket.
  Scratch scratch;
  const std::string path = scratch.Path("ledger.log");
  const JobIdentity id = SampleIdentity();
  std::vector<std::pair<std::string, std::string>> brackets;
  // Cuts to whole milliseconds without rounding: 1765663500123 ms gives second 1765663500 and
  // ".123Z". Both ends of a bracket are cut alike, so a record written within the same millisecond
  // still compares as equal.
  auto stamp = [](std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return std::string(text);
  };
  {
    Ledger ledger(path);
    ledger.Started(id, -1);
    // The second in which the loop begins. The loop must run past it to cover the turn of a
    // second.
    const auto first_second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    for (int command = 1;; ++command) {
      const auto before = std::chrono::system_clock::now();
      ledger.Sending(id.Key(), command);
      const auto after = std::chrono::system_clock::now();
      brackets.emplace_back(stamp(before), stamp(after));
      // Both conditions must hold, so at least 51 records are written and the last of them belongs
      // to a later second than the first. A fast machine writes many more than 51 before the
      // second turns.
      if (std::chrono::floor<std::chrono::seconds>(before) > first_second && command > 50) break;
    }
  }
  std::vector<std::string> lines = Lines(scratch.Read("ledger.log"));
  // The extra line is the "started" record at index 0, so bracket i belongs to line i + 1.
  ASSERT_EQ(lines.size(), brackets.size() + 1);
  for (std::size_t i = 0; i < brackets.size(); ++i) {
    const std::string written = lines[i + 1].substr(0, lines[i + 1].find('\t'));
    // The stamps have one width, so text order is time order.
    EXPECT_LE(brackets[i].first, written) << "record " << i + 1;
    EXPECT_LE(written, brackets[i].second) << "record " << i + 1;
  }
}

// "abc" and the empty text have well-known digests. A digest that was only consistent with itself
// would pass the other tests here but not this one.
TEST(JobIdentityTest, Sha256IsTheStandardOne) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Two identities built separately must give one key, since a restarted program finds its job again
// only by computing the key anew.
TEST(JobIdentityTest, EveryFieldTellsJobsApart) {
  const JobIdentity base = SampleIdentity();
  EXPECT_EQ(base.Key(), SampleIdentity().Key());
  EXPECT_EQ(base.Key().size(), 16u);
  // Each change touches one field. A field left out of the key or of the comparison would let two
  // different jobs pass as one, and the second would be taken as already printed.
  std::vector<std::function<void(JobIdentity&)>> changes = {
      [](JobIdentity& id) { id.path += "x"; },
      [](JobIdentity& id) { id.size += 1; },
      [](JobIdentity& id) { id.mtime_sec += 1; },
      [](JobIdentity& id) { id.mtime_nsec += 1; },
      [](JobIdentity& id) { id.inode += 1; },
      [](JobIdentity& id) { id.sha256 = Sha256Hex("other"); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Each round starts from a new copy of the base, so changes do not add up and a failure points
    // to a single field.
    JobIdentity changed = base;
    changes[i](changed);
    EXPECT_NE(changed.Key(), base.Key()) << "change " << i;
    EXPECT_FALSE(changed == base) << "change " << i;
  }
}

// The content digest alone cannot tell a receipt read twice from the same receipt issued twice.
// The file's inode and modification time do that.
TEST(JobIdentityTest, SameFileIsTheSameJobAndARewriteIsNot) {
  Scratch dir;
  const std::string path = dir.Write("print.1", "KXCL\r\nKXT1\r\n");
  RegularFile first = ReadRegularFile(path);
  JobIdentity a = IdentityOf(path, first.info, first.bytes);
  EXPECT_EQ(a.sha256, Sha256Hex("KXCL\r\nKXT1\r\n"));
  // Two lines of four characters, each with CR and LF: 6 + 6 bytes.
  EXPECT_EQ(a.size, 12u);
  RegularFile again = ReadRegularFile(path);
  EXPECT_EQ(IdentityOf(path, again.info, again.bytes), a);

  // The host application writes the same receipt again as a new file.
  std::filesystem::remove(path);
  dir.Write("keep", "x");  // holds the old inode number from coming back at once
  dir.Write("print.1", "KXCL\r\nKXT1\r\n");
  RegularFile rewritten = ReadRegularFile(path);
  JobIdentity b = IdentityOf(path, rewritten.info, rewritten.bytes);
  // The digests agree while the keys differ, so the difference comes from the file and not from
  // its bytes.
  EXPECT_EQ(b.sha256, a.sha256);
  EXPECT_NE(b.Key(), a.Key());
}

TEST(LedgerTest, MissingFileIsAnEmptyLedgerAndIsCreated) {
  Scratch dir;
  const std::string path = dir.Path(Ledger::kFileName);
  Ledger ledger(path);
  // Asking about a job that has no record is an ordinary question: it gives kUnknown, or an empty
  // optional when asked by id, and does not throw.
  EXPECT_EQ(ledger.Query(SampleIdentity()).status, LedgerStatus::kUnknown);
  EXPECT_FALSE(ledger.QueryById("any").has_value());
  EXPECT_EQ(ledger.damaged_lines(), 0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The file exists as soon as the ledger is open, and the queries above have added nothing to it.
  EXPECT_EQ(info.st_size, 0);
}

TEST(LedgerTest, WholeJobIsReadableAndCompletedAfterRestart) {
  Scratch dir;
  const std::string path = dir.Path(Ledger::kFileName);
  const JobIdentity id = SampleIdentity();
  const std::string key = id.Key();
  {
    // The inner scope plays the first run of the program. After it only the file is left, and the
    // second half of the test reads that file in two ways: as text, then through a new ledger.
    Ledger ledger(path);
    ledger.Started(id, 3, "order-77");
    for (int command = 1; command <= 3; ++command) {
      ledger.Sending(key, command);
      if (command == 2) {
        ledger.Outcome(key, command, CommandOutcome::kRefused, 6);
      } else {
        ledger.Outcome(key, command, CommandOutcome::kAcknowledged);
      }
    }
    ledger.Completed(key, true);
    EXPECT_EQ(ledger.Query(id).status, LedgerStatus::kCompleted);
  }
  std::vector<std::string> lines = Lines(dir.Read(Ledger::kFileName));
  // One "started", three pairs of "sending" and outcome, and one "completed" make eight lines.
  ASSERT_EQ(lines.size(), 8u);
  const std::vector<std::string> kinds = {"started", "sending", "acknowledged", "sending",
                                          "refused", "sending", "acknowledged", "completed"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("\t" + kinds[i] + "\t" + key), std::string::npos) << lines[i];
    // A stamp such as 2025-01-31T08:05:09.123Z has 24 characters, so its Z stands at index 23. The
    // length is checked first so that a short line fails the test instead of being read past its
    // end.
    EXPECT_EQ(lines[i].size() > 24 ? lines[i][23] : ' ', 'Z') << lines[i];  // UTC time first
  }
  // Fixes the names and the order of the fields. The ledger must go on reading files it wrote
  // earlier, so a change of this text is a change of format, and StartedLine has to follow it.
  EXPECT_NE(lines[0].find(
                "\tpath=/srv/jobs/print.1\tsize=312\tmtime=1765663500.123456789\tinode=1311\tsha256=" +
                id.sha256 + "\tcommands=3\tboot="),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\tid=order-77"), std::string::npos);
  // Index 4 is the outcome of command 2: after "started" come two lines for command 1, then the
  // "sending" of command 2 at index 3.
  EXPECT_NE(lines[4].find("\tcommand=2\terror=6"), std::string::npos) << lines[4];
  EXPECT_NE(lines[7].find("\toutcome=printed-with-failures"), std::string::npos) << lines[7];

  Ledger reopened(path);
  LedgerJob job = reopened.Query(id);
  EXPECT_EQ(job.status, LedgerStatus::kCompleted);
  EXPECT_EQ(job.identity, id);
  // Only commands 1 and 3 count here. The refused one is listed separately with its error number.
  EXPECT_EQ(job.acknowledged, 2);
  ASSERT_EQ(job.refused.size(), 1u);
  EXPECT_EQ(job.refused[0].command, 2);
  EXPECT_EQ(job.refused[0].error, 6);
  EXPECT_EQ(job.end_detail, "printed-with-failures");
  EXPECT_EQ(job.planned_commands, 3);
  // Nothing is in flight, yet a completed job is not offered for continuing: its status decides
  // before its counts.
  EXPECT_FALSE(job.CanContinue());
  // The caller's id leads to the same job as the key computed from the file, so a caller that
  // knows only its own number can ask as well.
  auto by_id = reopened.QueryById("order-77");
  ASSERT_TRUE(by_id.has_value());
  EXPECT_EQ(by_id->key, key);
  EXPECT_EQ(by_id->status, LedgerStatus::kCompleted);
  // Another job with the same content but another file is unknown.
  EXPECT_EQ(reopened.Query(SampleIdentity("/srv/jobs/print.1", 1312)).status, LedgerStatus::kUnknown);
}

// What a restart makes of the records a job left.
struct OpenCase {
  // Also becomes the name of the test case, so it holds only letters, digits and underscores, as
  // GoogleTest requires.
  const char* name;
  // Runs after a "started" record with five planned commands. It gets the key because records
  // after the first name their job by key alone.
  std::function<void(Ledger&, const std::string& key)> records;
  LedgerStatus status;
  int acknowledged;
  // The first command without an outcome. It can be the same as in_flight, or one beyond it when
  // the command in flight has been recorded as unanswered.
  int next_command;
  // 0 means none, which is free for this use because commands count from 1.
  int in_flight;
  bool can_continue;
};

class OpenJobTest : public ::testing::TestWithParam<OpenCase> {};

// One ledger writes the records and another reads them, so each expected value must come from the
// file and not from anything the writer kept in memory.
TEST_P(OpenJobTest, RestartTellsInFlightFromBetweenCommands) {
  const OpenCase& c = GetParam();
  Scratch dir;
  const std::string path = dir.Path(Ledger::kFileName);
  const JobIdentity id = SampleIdentity();
  {
    Ledger ledger(path);
    ledger.Started(id, 5);
    c.records(ledger, id.Key());
  }
  Ledger reopened(path);
  LedgerJob job = reopened.Query(id);
  EXPECT_EQ(job.status, c.status);
  EXPECT_EQ(job.acknowledged, c.acknowledged);
  EXPECT_EQ(job.next_command, c.next_command);
  EXPECT_EQ(job.in_flight, c.in_flight);
  EXPECT_EQ(job.CanContinue(), c.can_continue);
}

// Writes the acknowledgement as a record of its own, in contrast to the third argument of Sending,
// which puts it on the next command's record.
void Ack(Ledger& l, const std::string& k, int n) {
  l.Sending(k, n);
  l.Outcome(k, n, CommandOutcome::kAcknowledged);
}

// The values after the lambda are status, acknowledged, next command, in flight and whether the
// job can continue. "between_two" reads 2, 3, 0, true: two commands are acknowledged, the third is
// due and nothing is in doubt.
INSTANTIATE_TEST_SUITE_P(
    Records, OpenJobTest,
    ::testing::Values(
        OpenCase{"started_only", [](Ledger&, const std::string&) {}, LedgerStatus::kOpen, 0, 1, 0, true},
        OpenCase{"first_in_flight", [](Ledger& l, const std::string& k) { l.Sending(k, 1); },
                 LedgerStatus::kOpen, 0, 1, 1, false},
        OpenCase{"between_two",
                 [](Ledger& l, const std::string& k) {
                   Ack(l, k, 1);
                   Ack(l, k, 2);
                 },
                 LedgerStatus::kOpen, 2, 3, 0, true},
        OpenCase{"third_in_flight",
                 [](Ledger& l, const std::string& k) {
                   Ack(l, k, 1);
                   Ack(l, k, 2);
                   // A "sending" without an outcome leaves the next command at 3 and puts the same
                   // 3 in flight. The register may have it, so the job cannot continue.
                   l.Sending(k, 3);
                 },
                 LedgerStatus::kOpen, 2, 3, 3, false},
        // Whether the register took a command it did not answer is unknown
        // until the operator reads its display.
        OpenCase{"unanswered_then_interrupted",
                 [](Ledger& l, const std::string& k) {
                   Ack(l, k, 1);
                   l.Sending(k, 2);
                   // The missing answer is recorded as an outcome, so the next command moves on to
                   // 3, while command 2 stays in flight and blocks the job. Without this record
                   // both numbers would be 2.
                   l.Outcome(k, 2, CommandOutcome::kUnanswered);
                   l.Interrupted(k, "no answer");
                 },
                 LedgerStatus::kOpen, 1, 3, 2, false},
        OpenCase{"unanswered_and_taken_says_the_operator",
                 [](Ledger& l, const std::string& k) {
                   Ack(l, k, 1);
                   l.Sending(k, 2);
                   l.Outcome(k, 2, CommandOutcome::kUnanswered);
                   l.Interrupted(k, "no answer");
                   // The operator's yes counts as the acknowledgement: acknowledged goes from 1 to
                   // 2, nothing is in flight any more and the job goes on with 3.
                   l.ConfirmInFlight(k, true);
                 },
                 LedgerStatus::kOpen, 2, 3, 0, true},
        OpenCase{"in_flight_and_not_taken_says_the_operator",
                 [](Ledger& l, const std::string& k) {
                   Ack(l, k, 1);
                   l.Sending(k, 2);
                   // The operator's no takes the "sending" back. Command 2 is due again and is the
                   // one the job continues with.
                   l.ConfirmInFlight(k, false);
                 },
                 LedgerStatus::kOpen, 1, 2, 0, true},
        OpenCase{"acknowledgement_riding_on_the_next_record",
                 [](Ledger& l, const std::string& k) {
                   l.Sending(k, 1);
                   // The third argument names an earlier command that this record acknowledges.
                   // Commands 1 and 2 are thus acknowledged without lines of their own, and
                   // command 3 is left in flight.
                   l.Sending(k, 2, 1);
                   l.Sending(k, 3, 2);
                 },
                 LedgerStatus::kOpen, 2, 3, 3, false},
        OpenCase{"unsent_after_hang_up",
                 [](Ledger& l, const std::string& k) {
                   Ack(l, k, 1);
                   l.Sending(k, 2);
                   // Takes back the "sending" of command 2 without asking the operator, because
                   // the bytes never went out. The counts match those of the operator's no above.
                   l.Unsent(k, 2);
                   l.Interrupted(k, "device gone");
                 },
                 LedgerStatus::kOpen, 1, 2, 0, true},
        OpenCase{"resumed_and_completed",
                 [](Ledger& l, const std::string& k) {
                   Ack(l, k, 1);
                   l.Interrupted(k, "device gone");
                   // Resuming takes the number of the first command to send, here the next one
                   // after acknowledged command 1. Acknowledgements from before and after the
                   // interruption add up to 2.
                   l.Resumed(k, 2);
                   Ack(l, k, 2);
                   l.Completed(k, false);
                 },
                 LedgerStatus::kCompleted, 2, 3, 0, false},
        OpenCase{"set_aside_in_flight",
                 [](Ledger& l, const std::string& k) {
                   l.Sending(k, 1);
                   // Setting a job aside ends it but does not settle the command in flight: the 1
                   // stays on record.
                   l.SetAside(k, "operator");
                 },
                 LedgerStatus::kSetAside, 0, 1, 1, false},
        OpenCase{"started_again_starts_afresh",
                 [](Ledger& l, const std::string& k) {
                   Ack(l, k, 1);
                   l.Sending(k, 2);
                   // A second "started" for the same key drops what was known before. The
                   // acknowledged command 1 and the open command 2 are both gone, and the count
                   // begins at 1 again.
                   l.Started(SampleIdentity(), 5);
                   (void)k;
                 },
                 LedgerStatus::kOpen, 0, 1, 0, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LedgerTest, JobOfAnEarlierBootIsNeverContinued) {
  Scratch dir;
  const JobIdentity id = SampleIdentity();
  // Written by hand because a ledger puts the boot id of the running machine into its own records.
  dir.Write(Ledger::kFileName, StartedLine(StampDaysAgo(1), id, "00000000-0000-0000-0000-000000000000"));
  Ledger ledger(dir.Path(Ledger::kFileName));
  LedgerJob job = ledger.Query(id);
  EXPECT_EQ(job.status, LedgerStatus::kOpen);
  // With nothing in flight and the job open, the earlier boot is the only thing left that can
  // forbid continuing.
  EXPECT_EQ(job.in_flight, 0);
  EXPECT_FALSE(job.same_boot);
  EXPECT_FALSE(job.CanContinue());
  // Without a boot id there is nothing to compare, so this half runs only where the machine gives
  // one. The line differs from the first in its boot id alone and is just as old, which shows that
  // the boot decides and not the age.
  if (!Ledger::BootId().empty()) {
    dir.Write(Ledger::kFileName, StartedLine(StampDaysAgo(1), id, Ledger::BootId()));
    EXPECT_TRUE(Ledger(dir.Path(Ledger::kFileName)).Query(id).CanContinue());
  }
}

// After a power cut a job's command records may be lost: one of an earlier
// boot with no end record holds its receipt as open, whatever they say;
// within one boot, and after a synced end record, the records decide.
struct PowerCutCase {
  const char* name;
  // Chooses which boot id the "started" line gets: a foreign one, or that of the running machine,
  // which the test then needs to know.
  bool other_boot;
  const char* receipts;  // the "receipts" field; empty: the job opens none
  // "%T" stands for the time stamp. Both marks are filled in when the test runs, since neither the
  // key nor the time can be written into a constant table.
  const char* after;     // records after "started" ("%K" is the key)
  bool receipt_open;
};

class PowerCutTest : public ::testing::TestWithParam<PowerCutCase> {};

TEST_P(PowerCutTest, AJobOfAnEarlierBootWithoutAnEndHoldsItsReceipt) {
  const PowerCutCase& c = GetParam();
  // A case of the same boot cannot be built without a boot id, so it is skipped and not counted as
  // passed.
  if (!c.other_boot && Ledger::BootId().empty()) GTEST_SKIP() << "no boot id on this machine";
  Scratch dir;
  const JobIdentity id = SampleIdentity();
  const std::string stamp = StampDaysAgo(0);
  std::string started =
      StartedLine(stamp, id, c.other_boot ? "00000000-0000-0000-0000-000000000000" : Ledger::BootId());
  // Inserted before the line end: the field has to belong to the "started" line and must not begin
  // a line of its own.
  if (*c.receipts != '\0') started.insert(started.size() - 1, std::string("\treceipts=") + c.receipts);
  std::string after = c.after;
  // Each search begins at the front again, so records may use a mark as often as they need. "%K"
  // is filled in first, then "%T" in the same way.
  for (std::size_t at = after.find("%K"); at != std::string::npos; at = after.find("%K"))
    after.replace(at, 2, id.Key());
  for (std::size_t at = after.find("%T"); at != std::string::npos; at = after.find("%T"))
    after.replace(at, 2, stamp);
  dir.Write(Ledger::kFileName, started + after);
  Ledger ledger(dir.Path(Ledger::kFileName));
  EXPECT_EQ(ledger.Query(id).ReceiptOpen(), c.receipt_open);
  // The ledger holds this one job, so the question about the job and the question about the whole
  // ledger must agree.
  EXPECT_EQ(ledger.OpenReceipt().has_value(), c.receipt_open);
  if (c.other_boot) {
    EXPECT_FALSE(ledger.Query(id).CanContinue());
  }
}

// With the span 1-3, an earlier boot and no end record, the receipt counts as open even where
// command 3 is acknowledged. An "interrupted" or a "settled" record gives the decision back to the
// records. In the same boot "started" alone opens nothing, and sending command 1 opens the
// receipt.
INSTANTIATE_TEST_SUITE_P(
    Boots, PowerCutTest,
    ::testing::Values(
        PowerCutCase{"other_boot_started_only", true, "1-3", "", true},
        PowerCutCase{"other_boot_closing_acknowledged", true, "1-3",
                     "%T\tsending\t%K\tcommand=1\n%T\tacknowledged\t%K\tcommand=3\n", true},
        PowerCutCase{"other_boot_opens_no_receipt", true, "", "", false},
        PowerCutCase{"other_boot_interrupted_between_receipts", true, "1-2",
                     "%T\tsending\t%K\tcommand=2\n%T\tacknowledged\t%K\tcommand=2\n"
                     "%T\tinterrupted\t%K\treason=gone\n",
                     false},
        PowerCutCase{"other_boot_settled", true, "1-3", "%T\tsettled\t%K\tby=operator\n", false},
        PowerCutCase{"same_boot_started_only", false, "1-3", "", false},
        PowerCutCase{"same_boot_first_sale_sent", false, "1-3", "%T\tsending\t%K\tcommand=1\n", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LedgerTest, ACommandAnsweredTwiceIsKeptAsPossiblyKeyedTwice) {
  Scratch dir;
  const std::string path = dir.Path(Ledger::kFileName);
  const JobIdentity id = SampleIdentity();
  {
    Ledger ledger(path);
    ledger.Started(id, 3);
    ledger.Sending(id.Key(), 1);
    // The last argument is the number of answers here and not an error number. The command still
    // counts as acknowledged and is listed in addition as perhaps keyed twice.
    ledger.Outcome(id.Key(), 1, CommandOutcome::kKeyedTwice, 2);
    ledger.Sending(id.Key(), 2);
  }
  // There is no record kind of its own for this: the line is an ordinary "acknowledged" with an
  // "answers" field behind the command.
  EXPECT_NE(ReadWholeFile(path).find("\tacknowledged\t" + id.Key() + "\tcommand=1\tanswers=2\n"),
            std::string::npos);
  const LedgerJob job = Ledger(path).Query(id);
  EXPECT_EQ(job.acknowledged, 1);
  ASSERT_EQ(job.keyed_twice.size(), 1u);
  EXPECT_EQ(job.keyed_twice[0].command, 1);
  // The error field of the entry carries the number of answers, the same 2 that was passed to
  // Outcome.
  EXPECT_EQ(job.keyed_twice[0].error, 2);
  EXPECT_EQ(job.next_command, 2);
  // The doubtful command 1 does not hold the job up, and only command 2, sent afterwards, is in
  // flight.
  EXPECT_EQ(job.in_flight, 2);
}

TEST(LedgerTest, HalfWrittenLastLineIsSkippedAndTheNextRecordStandsAlone) {
  Scratch dir;
  const std::string path = dir.Path(Ledger::kFileName);
  const JobIdentity id = SampleIdentity();
  const std::string key = id.Key();
  {
    Ledger ledger(path);
    ledger.Started(id, 5);
    Ack(ledger, key, 1);
  }
  // A power cut in the middle of the next record.
  std::string whole = dir.Read(Ledger::kFileName);
  // Keeps the whole file and adds the first 30 characters of its second line without a line end:
  // 24 for the time, a tab and "sendi". Such a record has a good time but no complete kind, key or
  // command.
  std::string torn = whole.substr(0, whole.size() - 1) + "\n" + whole.substr(whole.find('\n') + 1, 30);
  dir.Write(Ledger::kFileName, torn);
  {
    Ledger ledger(path);
    EXPECT_EQ(ledger.damaged_lines(), 1);
    LedgerJob job = ledger.Query(id);
    // The torn line changes nothing: command 1 is still acknowledged and 2 is due, as before the
    // cut.
    EXPECT_EQ(job.acknowledged, 1);
    EXPECT_EQ(job.next_command, 2);
    Ack(ledger, key, 2);
  }
  std::string after = dir.Read(Ledger::kFileName);
  // A line end now stands behind the torn text. Without it the next record would be joined to the
  // damaged line and lost with it.
  EXPECT_NE(after.find(whole.substr(whole.find('\n') + 1, 30) + "\n"), std::string::npos) << after;
  Ledger reopened(path);
  EXPECT_EQ(reopened.damaged_lines(), 1);  // the torn line, now ended, stays damaged
  // The record written after the damage is read like any other, so one torn line costs only
  // itself.
  EXPECT_EQ(reopened.Query(id).acknowledged, 2);
  EXPECT_EQ(reopened.Query(id).next_command, 3);
}

TEST(LedgerTest, DamagedLinesAnywhereAreSkipped) {
  Scratch dir;
  const JobIdentity id = SampleIdentity();
  const std::string key = id.Key();
  const std::string now = StampDaysAgo(0);
  // A job with command 1 sent and acknowledged. Each damaged line is put behind these three lines
  // and before one more good line, so the reader has to find its way back after the damage.
  const std::string good = StartedLine(now, id, "b") + now + "\tsending\t" + key + "\tcommand=1\n" +
                           now + "\tacknowledged\t" + key + "\tcommand=1\n";
  // Names a job without a "started" line in this file, so a record under this key has nothing to
  // attach to.
  const std::string other_key = SampleIdentity("/other").Key();
  // Each entry is exactly one line, which is why the count below is 1 in each case. Most are a
  // good record with a single fault, so that a failure names the check that let it through. The
  // last one changes the path but leaves the key, which then no longer follows from the fields.
  const std::vector<std::string> damaged = {
      std::string(64, '\0') + "\n",                                   // what a power cut may leave
      "garbage\n",                                                    // no fields
      "2026-13-45T99:99:99.000Z\tsending\t" + key + "\tcommand=2\n",  // impossible time
      now + "\tprinted\t" + key + "\tcommand=2\n",                    // unknown kind
      now + "\tsending\t" + key.substr(0, 15) + "\tcommand=2\n",      // short key
      now + "\tsending\t" + key + "\tcommand=0\n",                    // commands count from 1
      now + "\tsending\t" + key + "\tcommand=two\n",                  // not a number
      now + "\trefused\t" + key + "\tcommand=2\n",                    // no error number
      now + "\tcompleted\t" + key + "\toutcome=maybe\n",              // unknown outcome
      now + "\tsending\t" + other_key + "\tcommand=2\n",              // a job never started
      now + "\tset-aside\t" + key + "\treason=bad\\xZZ\n",            // bad escape
      ReplaceFirst(StartedLine(now, SampleIdentity("/other"), "b"), "path=/other",
                   "path=/othex"),  // key mismatch
  };
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    // Write replaces the whole file, so cases do not build on each other.
    dir.Write(Ledger::kFileName, good + damaged[i] + now + "\tsending\t" + key + "\tcommand=2\n");
    Ledger ledger(dir.Path(Ledger::kFileName));
    EXPECT_EQ(ledger.damaged_lines(), 1) << "case " << i;
    LedgerJob job = ledger.Query(id);
    // Still open: the damaged "completed" and "set-aside" lines must not end the job.
    EXPECT_EQ(job.status, LedgerStatus::kOpen) << "case " << i;
    EXPECT_EQ(job.acknowledged, 1) << "case " << i;
    // Command 2 comes from the good last line. A reader that stopped at the damage would report 0
    // here, although a command may be on its way to the register.
    EXPECT_EQ(job.in_flight, 2) << "case " << i;
  }
}

TEST(LedgerTest, ValuesWithTabsLineEndsAndBackslashesRoundTrip) {
  Scratch dir;
  // Tab separates fields, the line end separates records and the backslash begins an escape.
  // Written as they are, these characters would split the record or change its meaning. The Greek
  // letters check that bytes beyond ASCII pass through.
  const JobIdentity id = SampleIdentity("/srv/jobs/a\tb\nc\\d Ελληνικά.prn");
  {
    Ledger ledger(dir.Path(Ledger::kFileName));
    ledger.Started(id, -1, "id\twith\ntab");
    ledger.SetAside(id.Key(), "ο χειριστής\tείπε\n");
  }
  // One "started" and one "set-aside". A raw line end from the path or the reason would add lines.
  EXPECT_EQ(Lines(dir.Read(Ledger::kFileName)).size(), 2u);
  Ledger reopened(dir.Path(Ledger::kFileName));
  EXPECT_EQ(reopened.damaged_lines(), 0);
  LedgerJob job = reopened.Query(id);
  EXPECT_EQ(job.identity.path, id.path);
  EXPECT_EQ(job.status, LedgerStatus::kSetAside);
  EXPECT_EQ(job.end_detail, "ο χειριστής\tείπε\n");
  // -1 stands for a number of commands that was not known at the start, and it must come back as
  // -1.
  EXPECT_EQ(job.planned_commands, -1);
  // The lookup works with the id as the caller gave it and not with its escaped form in the file.
  ASSERT_TRUE(reopened.QueryById("id\twith\ntab").has_value());
}

TEST(LedgerTest, RotationRemovesOldJobsWholeAndKeepsRecentOnes) {
  Scratch dir;
  const JobIdentity old_job = SampleIdentity("/old");
  const JobIdentity long_job = SampleIdentity("/long");  // started long ago, touched lately
  const JobIdentity recent = SampleIdentity("/recent");
  // This job was last touched 119 days ago, beyond the default keeping time.
  const std::string old_lines = StartedLine(StampDaysAgo(120), old_job, "b") + StampDaysAgo(119) +
                                "\tcompleted\t" + old_job.Key() + "\toutcome=printed\n";
  const std::string long_started = StartedLine(StampDaysAgo(100), long_job, "b");
  const std::string recent_started = StartedLine(StampDaysAgo(5), recent, "b");
  const std::string long_end =
      StampDaysAgo(10) + "\tset-aside\t" + long_job.Key() + "\treason=operator\n";
  // The records of the long job stand on both sides of the recent one. Rotation has to select by
  // job and not cut the file at some line, which would leave an end without its beginning.
  dir.Write(Ledger::kFileName, old_lines + long_started + recent_started + long_end);
  {
    Ledger ledger(dir.Path(Ledger::kFileName));
    EXPECT_EQ(ledger.rotated_jobs(), 1);
    EXPECT_EQ(ledger.Query(old_job).status, LedgerStatus::kUnknown);
    // Started 100 days ago but set aside 10 days ago. The last record counts, so the job stays,
    // and its old "started" line stays with it.
    EXPECT_EQ(ledger.Query(long_job).status, LedgerStatus::kSetAside);
    EXPECT_EQ(ledger.Query(recent).status, LedgerStatus::kOpen);
    // Written after the rotation, so it checks that the ledger goes on in the new file. A record
    // added to the replaced one would be missing below.
    ledger.Completed(recent.Key(), false);
  }
  std::string after = dir.Read(Ledger::kFileName);
  // rfind with position 0 can match only at the front, so this asks whether the file begins with
  // the kept lines, unchanged and in their old order.
  EXPECT_EQ(after.rfind(long_started + recent_started + long_end, 0), 0u) << after;
  EXPECT_EQ(after.find(old_job.Key()), std::string::npos) << after;
  // Three kept lines and the "completed" record written after the rotation.
  EXPECT_EQ(Lines(after).size(), 4u) << after;
  // The new file is built under this name first, and nothing of it may stay behind.
  EXPECT_FALSE(std::filesystem::exists(dir.Path(std::string(Ledger::kFileName) + ".tmp")));

  Ledger reopened(dir.Path(Ledger::kFileName));
  // Opening again finds nothing left to remove, so a rotation is not repeated at each start.
  EXPECT_EQ(reopened.rotated_jobs(), 0);
  EXPECT_EQ(reopened.Query(recent).status, LedgerStatus::kCompleted);
  EXPECT_EQ(reopened.Query(long_job).status, LedgerStatus::kSetAside);

  // A keeping time of a week removes the job last touched ten days ago.
  Ledger week(dir.Path(Ledger::kFileName), std::chrono::days(7));
  EXPECT_EQ(week.rotated_jobs(), 1);
  EXPECT_EQ(week.Query(long_job).status, LedgerStatus::kUnknown);
  // Its last record was written a moment ago, so it stays within the week.
  EXPECT_EQ(week.Query(recent).status, LedgerStatus::kCompleted);
  EXPECT_EQ(dir.Read(Ledger::kFileName).find(long_job.Key()), std::string::npos);
}

TEST(LedgerTest, RecordsOfAnUnknownJobAreRefused) {
  Scratch dir;
  Ledger ledger(dir.Path(Ledger::kFileName));
  // A record without a "started" line would count as damaged at the next opening, so the call is
  // refused before anything is written.
  EXPECT_THROW(ledger.Sending(SampleIdentity().Key(), 1), std::invalid_argument);
  ledger.Started(SampleIdentity(), 1);
  // The job is known now, so only the number can be at fault: commands count from 1, and 0 means
  // none.
  EXPECT_THROW(ledger.Sending(SampleIdentity().Key(), 0), std::invalid_argument);
  // The one line is "started". Neither refused call left anything in the file.
  EXPECT_EQ(Lines(dir.Read(Ledger::kFileName)).size(), 1u);
}

TEST(LedgerTest, LedgerThatIsNotAnOrdinaryFileIsRefused) {
  Scratch dir;
  // A plain open of a FIFO waits for another process at its other end. The ledger must reject it
  // without waiting, or the program would hang at its start.
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  EXPECT_THROW(Ledger(dir.Path("fifo")), Failure);  // and does not block
  // The link points to a name that does not exist. An open that follows links and creates files
  // would make that target, which the check after the catch looks for.
  ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(), dir.Path("link").c_str()), 0);
  try {
    Ledger ledger(dir.Path("link"));
    ADD_FAILURE() << "a symbolic link was followed";
  } catch (const Failure& failure) {
    // The message has to name the cause, since the person who reads it must know what to remove.
    EXPECT_NE(failure.description().find("symbolic link"), std::string::npos) << failure.description();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("elsewhere")));
  std::filesystem::create_directory(dir.Path("folder"));
  EXPECT_THROW(Ledger(dir.Path("folder")), Failure);
}

// A process that records a long job is killed at a random point; every
// record but the last is whole, and the restart sees either a command in
// flight or a clean point between two commands, never anything else. (A
// write of one record that crosses a page of the file can be cut by SIGKILL
// between the pages: the last line may be half-written, and is skipped.)
TEST(LedgerTest, KilledProcessLeavesWholeRecordsAndAClearPoint) {
  Scratch dir;
  const std::string path = dir.Path(Ledger::kFileName);
  const JobIdentity id = SampleIdentity();
  // Each round removes the file and starts a new writer, and each lets it get further before the
  // kill, so the cuts fall at different places.
  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove(path);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child writes until it is killed. Exceptions are caught and the branch ends in _exit, so
    // that the child never returns into the test framework and runs the remaining tests a second
    // time.
    if (child == 0) {
      try {
        Ledger ledger(path);
        ledger.Started(id, 1000000);
        for (int command = 1;; ++command) {
          ledger.Sending(id.Key(), command);
          ledger.Outcome(id.Key(), command, CommandOutcome::kAcknowledged);
        }
      } catch (...) {
      }
      ::_exit(1);
    }
    // Wait until it has gone some way, then kill it.
    while (Scratch::ReadPath(path).size() < 4000u + 3000u * static_cast<unsigned>(round)) {
      // With WNOHANG, waitpid gives 0 while the child runs. If the writer ended early the file
      // would stop growing, and without this check the loop would wait for ever. The file sizes
      // waited for are 4000, 7000, 10000, 13000 and 16000 bytes.
      int early = 0;
      ASSERT_EQ(::waitpid(child, &early, WNOHANG), 0) << "the writer ended by itself";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Confirms that the signal ended the child. Had it left by _exit, the file would not show a
    // kill at all.
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string written = Scratch::ReadPath(path);
    // Read before the ledger is opened again, because opening or writing may change the end of the
    // file.
    const bool cut = !written.empty() && written.back() != '\n';
    Ledger ledger(path);
    EXPECT_EQ(ledger.damaged_lines(), cut ? 1 : 0)
        << "round " << round << ": only a cut last line is damaged";
    LedgerJob job = ledger.Query(id);
    ASSERT_EQ(job.status, LedgerStatus::kOpen);
    // A "sending" and its "acknowledged" take about 125 bytes together, so the 4000 bytes of the
    // first round already hold well over ten pairs behind the "started" line.
    EXPECT_GT(job.acknowledged, 10);
    // Each outcome in this run is an acknowledgement, so the two numbers move together. A gap
    // would mean that a record in the middle was lost.
    EXPECT_EQ(job.next_command, job.acknowledged + 1);
    // A kill after "sending" leaves the next command in flight, a kill after its outcome leaves 0.
    // Another number would point to a command that has been decided already.
    EXPECT_TRUE(job.in_flight == 0 || job.in_flight == job.next_command) << job.in_flight;
    EXPECT_EQ(job.CanContinue(), job.in_flight == 0);
  }
}

// ------------------------------------------------- the register's receipt

struct ReceiptCase {
  const char* name;
  // First and last command of each receipt in the job. A last command of 0 says that the job holds
  // no payment for that receipt.
  std::vector<ReceiptSpan> spans;
  std::function<void(Ledger&, const std::string&)> records;
  // Whether the register may still hold the receipt open. In doubt the answer is true, since a new
  // job would otherwise print into it.
  bool open;
};

class ReceiptStateTest : public ::testing::TestWithParam<ReceiptCase> {};

// Commands 2 to 5 make the receipt (5 the payment that settles it); 1 is
// before it (a comment, say) and 6 after it (the footer).
TEST_P(ReceiptStateTest, IsOpenFromItsFirstCommandUntilItsPaymentIsAcknowledged) {
  const ReceiptCase& c = GetParam();
  Scratch dir;
  const JobIdentity id = SampleIdentity();
  {
    Ledger ledger(dir.Path(Ledger::kFileName));
    // The spans go into the "started" record, so the state of the receipt can be worked out later
    // from the file without reading the job again.
    ledger.Started(id, 6, "", "", c.spans);
    c.records(ledger, id.Key());
    // Asked before and after reopening, because the running ledger follows its records as they are
    // made while the new one has to read them back. Both ways must give one answer.
    EXPECT_EQ(ledger.Query(id).ReceiptOpen(), c.open);
  }
  Ledger reopened(dir.Path(Ledger::kFileName));  // the same after a restart
  EXPECT_EQ(reopened.Query(id).ReceiptOpen(), c.open);
  EXPECT_EQ(reopened.OpenReceipt().has_value(), c.open);
}

// Both ends are included: 1 to 3 sends three commands and 1 to 1 sends one. Each is acknowledged
// before the next is sent, so nothing is left in flight.
void Acknowledge(Ledger& l, const std::string& k, int from, int to) {
  for (int n = from; n <= to; ++n) {
    l.Sending(k, n);
    l.Outcome(k, n, CommandOutcome::kAcknowledged);
  }
}

const std::vector<ReceiptSpan> kSpan = {{2, 5}};

// The receipt opens when command 2 is sent, not when it is acknowledged, and closes only when
// command 5 is known to be taken. A refused, unanswered or unfinished payment leaves it open. How
// the job itself ends matters only where the span names no payment.
INSTANTIATE_TEST_SUITE_P(States, ReceiptStateTest,
                         ::testing::Values(ReceiptCase{"not_begun", kSpan,
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 1);
                                                       },
                                                       false},
                                           ReceiptCase{"first_command_in_flight", kSpan,
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 1);
                                                         // Acknowledges command 1 a second time, now on the
                                                         // record of command 2. The receipt is open from here
                                                         // on, since the register may have the command before
                                                         // any answer comes.
                                                         l.Sending(k, 2, 1);
                                                       },
                                                       true},
                                           ReceiptCase{"killed_between_two_sales", kSpan,
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 3);
                                                       },
                                                       true},
                                           ReceiptCase{"payment_in_flight", kSpan,
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 4);
                                                         l.Sending(k, 5);
                                                       },
                                                       true},
                                           ReceiptCase{"payment_refused", kSpan,
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 4);
                                                         l.Sending(k, 5);
                                                         l.Outcome(k, 5, CommandOutcome::kRefused, 3);
                                                         Acknowledge(l, k, 6, 6);
                                                         // The job has ended, but its receipt has not: the
                                                         // refused payment keeps it open, and the
                                                         // acknowledged footer in command 6 does not close
                                                         // it.
                                                         l.Completed(k, true);
                                                       },
                                                       true},
                                           ReceiptCase{"payment_acknowledged", kSpan,
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 5);
                                                       },
                                                       false},
                                           ReceiptCase{"payment_acknowledged_on_the_next_record", kSpan,
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 4);
                                                         l.Sending(k, 5);
                                                         // The acknowledgement of the payment has no line of
                                                         // its own. The receipt has to close on the "ack"
                                                         // that the record of command 6 carries.
                                                         l.Sending(k, 6, 5);
                                                       },
                                                       false},
                                           ReceiptCase{"payment_acknowledged_on_completed", kSpan,
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 4);
                                                         l.Sending(k, 5);
                                                         // After the last command there is no further
                                                         // "sending" to carry its acknowledgement, so
                                                         // "completed" takes it as its third argument.
                                                         l.Completed(k, false, 5);
                                                       },
                                                       false},
                                           // The host's file leaves the receipt open: once the job has
                                           // ended it holds no other job (the next one goes on with it).
                                           ReceiptCase{"no_payment_in_the_job",
                                                       {{2, 0}},
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 6);
                                                         l.Completed(k, false);
                                                       },
                                                       false},
                                           ReceiptCase{"no_payment_in_a_job_cut_short",
                                                       {{2, 0}},
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 3);
                                                         // Unlike "completed", an interruption does not
                                                         // release a receipt without a payment: the rest of
                                                         // the job is still to come.
                                                         l.Interrupted(k, "killed");
                                                       },
                                                       true},
                                           ReceiptCase{"settled_at_the_register", kSpan,
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 3);
                                                         l.Interrupted(k, "killed");
                                                         // Says that the receipt was dealt with at the
                                                         // register itself. It closes the receipt although
                                                         // command 5 was never sent.
                                                         l.Settled(k);
                                                       },
                                                       false},
                                           ReceiptCase{"set_aside_after_its_first_sale", kSpan,
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 2);
                                                         // Setting the job aside changes the job and not the
                                                         // register. The receipt begun by command 2 is still
                                                         // there.
                                                         l.SetAside(k, "interrupted earlier");
                                                       },
                                                       true},
                                           ReceiptCase{
                                               "payment_unanswered", kSpan,
                                               [](Ledger& l, const std::string& k) {
                                                 Acknowledge(l, k, 1, 4);
                                                 l.Sending(k, 5);
                                                 l.Outcome(k, 5, CommandOutcome::kUnanswered);
                                                 l.Interrupted(k, "no answer");
                                               },
                                               true},
                                           ReceiptCase{"payment_unanswered_and_taken", kSpan,
                                                       [](Ledger& l, const std::string& k) {
                                                         Acknowledge(l, k, 1, 4);
                                                         l.Sending(k, 5);
                                                         l.Outcome(k, 5, CommandOutcome::kUnanswered);
                                                         // The operator's yes counts as the payment's
                                                         // acknowledgement, so it closes the receipt as well
                                                         // as clearing the command in flight.
                                                         l.ConfirmInFlight(k, true);
                                                       },
                                                       false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LedgerTest, ReceiptSpansReadBackAsWritten) {
  const std::vector<ReceiptSpan> spans = {{3, 9}, {12, 0}};
  // In "12-0" the 0 says that no payment follows. It is the one case in which the second number
  // may be smaller than the first.
  EXPECT_EQ(ReceiptSpansText(spans), "3-9,12-0");
  EXPECT_EQ(ParseReceiptSpans("3-9,12-0"), spans);
  // Turned down are an empty text, a missing number on either side, an end before its beginning, a
  // beginning at 0 although commands count from 1, a comma with nothing behind it, and letters.
  // One bad span rejects the whole text.
  for (const char* bad : {"", "3", "3-", "-9", "9-3", "0-2", "3-9,", "a-b"})
    EXPECT_FALSE(ParseReceiptSpans(bad)) << bad;
}

TEST(LedgerTest, RotationNeverRemovesAnOpenJobOrAnOpenReceipt) {
  Scratch dir;
  const JobIdentity open_job = SampleIdentity("/open");
  const JobIdentity open_receipt = SampleIdentity("/receipt");
  const JobIdentity closed = SampleIdentity("/closed");
  const std::string old = StampDaysAgo(120);
  // All three jobs are equally old, so age cannot explain why only one of them goes.
  std::string text = StartedLine(old, open_job, "b") + StartedLine(old, closed, "b") + old +
                     "\tcompleted\t" + closed.Key() + "\toutcome=printed\n";
  // Printed to its end, but its payment was refused: the receipt stays open.
  std::string receipt_started = StartedLine(old, open_receipt, "b");
  receipt_started.insert(receipt_started.size() - 1, "\treceipts=1-2");
  // Command 1 is acknowledged on the record of command 2, and command 2, the payment of the span
  // 1-2, is refused with error 3. The job then completes with failures and leaves its receipt
  // open.
  text += receipt_started + old + "\tsending\t" + open_receipt.Key() + "\tcommand=1\n" + old +
          "\tsending\t" + open_receipt.Key() + "\tcommand=2\tack=1\n" + old + "\trefused\t" +
          open_receipt.Key() + "\tcommand=2\terror=3\n" + old + "\tcompleted\t" + open_receipt.Key() +
          "\toutcome=printed-with-failures\n";
  dir.Write(Ledger::kFileName, text);
  Ledger ledger(dir.Path(Ledger::kFileName));
  EXPECT_EQ(ledger.rotated_jobs(), 1);
  EXPECT_EQ(ledger.Query(closed).status, LedgerStatus::kUnknown);
  // Without this record a job cut short long ago would look new, and its first commands would be
  // sent again.
  EXPECT_EQ(ledger.Query(open_job).status, LedgerStatus::kOpen);
  EXPECT_TRUE(ledger.Query(open_receipt).ReceiptOpen());
  ASSERT_TRUE(ledger.OpenReceipt().has_value());
  // The open job has no "receipts" field, so the only receipt the ledger can name is that of the
  // completed job.
  EXPECT_EQ(ledger.OpenReceipt()->key, open_receipt.Key());
}

// A computer whose clock was reset: every record lies in its future.
TEST(LedgerTest, NothingIsRotatedByAgeOnAClockThatMovedBackwards) {
  Scratch dir;
  const JobIdentity closed = SampleIdentity("/closed");
  // Raises the year by three and leaves the rest of the stamp: 2030 becomes 2033. Such a record is
  // what a clock set back later leaves in the file.
  const std::string future = ReplaceFirst(StampDaysAgo(0), StampDaysAgo(0).substr(0, 4),
                                          std::to_string(std::stoi(StampDaysAgo(0).substr(0, 4)) + 3));
  // The "started" line lies 200 days back and only the last record lies ahead, so one time in the
  // future is enough to make ages unreliable for the whole file.
  dir.Write(Ledger::kFileName, StartedLine(StampDaysAgo(200), closed, "b") + future + "\tcompleted\t" +
                                   closed.Key() + "\toutcome=printed\n");
  // The last record is three years ahead; by age alone nothing is old, and a
  // keeping time of 0 days would remove it all on a trusted clock.
  Ledger ledger(dir.Path(Ledger::kFileName), std::chrono::days(0));
  // Keeping a job too long costs some space, while forgetting one by a wrong clock could let it
  // print again.
  EXPECT_EQ(ledger.rotated_jobs(), 0);
  EXPECT_EQ(ledger.Query(closed).status, LedgerStatus::kCompleted);
}

// Beyond its size the ledger shrinks its oldest ended jobs to one short
// record each: a job run again after any amount of ledger is still known,
// and the short records do not start the next rotation.
TEST(LedgerTest, AFileBeyondItsSizeShrinksItsOldestJobsToShortRecordsAndKeepsEveryOpenOne) {
  Scratch dir;
  const std::string path = dir.Path(Ledger::kFileName);
  std::string text;
  const std::string long_ago = StampDaysAgo(200);
  const std::string recent = StampDaysAgo(1);
  // A short record older than the keeping time goes altogether.
  const JobIdentity expired = SampleIdentity("/expired", 3);
  // The short form keeps the key and how the job ended, but no path and no commands. It stands
  // without a "started" line and is still a whole record.
  text += long_ago + "\tended\t" + expired.Key() + "\tend=printed\n";
  std::vector<JobIdentity> jobs;
  const JobIdentity open_job = SampleIdentity("/open-first", 7);
  // Placed before the jobs that will be shrunk, so that a rotation working from the oldest meets
  // it early and has to pass over it.
  text += StartedLine(recent, open_job, "b");
  // About 5 MB of ended jobs, each with 40 acknowledged commands; the
  // second is set aside and carries a caller's id.
  for (int i = 0; text.size() < 5 * 1024 * 1024; ++i) {
    // Path and inode both follow the counter, so each job has a key of its own. A job takes about
    // 3 KB, which makes some 1,700 of them.
    const JobIdentity id =
        SampleIdentity("/srv/jobs/print." + std::to_string(i), 1000 + static_cast<std::uint64_t>(i));
    jobs.push_back(id);
    std::string started = StartedLine(recent, id, "b");
    if (i == 1) started.insert(started.size() - 1, "\tid=web-1");
    text += started;
    // Each command after the first carries the acknowledgement of the one before, so 40 commands
    // need 40 lines and not 80. The 40th is acknowledged only by the "completed" record.
    for (int n = 1; n <= 40; ++n)
      text += recent + "\tsending\t" + id.Key() + "\tcommand=" + std::to_string(n) +
              (n > 1 ? "\tack=" + std::to_string(n - 1) : "") + "\n";
    text += i == 1 ? recent + "\tset-aside\t" + id.Key() + "\treason=by rule\n"
                   : recent + "\tcompleted\t" + id.Key() + "\toutcome=printed\tack=40\n";
  }
  dir.Write(Ledger::kFileName, text);
  // Declared outside the scope because the reopened ledger has to leave the file at exactly this
  // size.
  std::uintmax_t size_after = 0;
  {
    Ledger ledger(path);
    EXPECT_EQ(ledger.rotated_jobs(), 1) << "only the expired short record is forgotten";
    size_after = std::filesystem::file_size(path);
    // The limit is the target size plus 80 bytes for each job and some room for the rest. A short
    // record such as the expired one above has 60 bytes: 24 for the time, 7 for the kind with its
    // tabs, 16 for the key, 12 for the end and the line end.
    EXPECT_LE(size_after, Ledger::kRotateTo + jobs.size() * 80 + 8192);
    EXPECT_EQ(ledger.Query(open_job).status, LedgerStatus::kOpen) << "the oldest job, but open";
    EXPECT_EQ(ledger.Query(jobs.back()).status, LedgerStatus::kCompleted) << "the newest stays";
    EXPECT_EQ(ledger.Query(jobs.back()).acknowledged, 40) << "whole";
    EXPECT_EQ(ledger.Query(jobs.front()).status, LedgerStatus::kCompleted) << "the oldest, short";
    // The status is still known, which is what keeps the job from being printed again. The 40
    // acknowledgements went with its lines.
    EXPECT_EQ(ledger.Query(jobs.front()).acknowledged, 0) << "its commands are forgotten";
    EXPECT_EQ(ledger.Query(expired).status, LedgerStatus::kUnknown);
    // The caller's id and the set-aside end have to outlast the rotation, or a caller asking again
    // would be told that its job is unknown.
    ASSERT_TRUE(ledger.QueryById("web-1").has_value());
    EXPECT_EQ(ledger.QueryById("web-1")->status, LedgerStatus::kSetAside);
    // Short records can hold the file above the size rotation aims at. If they counted towards the
    // next rotation, each call would rewrite the file and gain nothing.
    ledger.RotateIfLarge();
    EXPECT_EQ(std::filesystem::file_size(path), size_after) << "short records start no rotation";
  }
  Ledger reopened(path);
  EXPECT_EQ(reopened.rotated_jobs(), 0);
  // Short records read back as whole ones. Were they taken for damage, the jobs would be forgotten
  // at the next start.
  EXPECT_EQ(reopened.damaged_lines(), 0);
  EXPECT_EQ(std::filesystem::file_size(path), size_after);
  // One job from the old end, the one with an id and one from the new end: each must still be
  // known, whether it was kept whole or made short.
  for (const JobIdentity& id : {jobs.front(), jobs[1], jobs.back()})
    EXPECT_NE(reopened.Query(id).status, LedgerStatus::kUnknown) << id.path;
  EXPECT_EQ(reopened.Query(jobs[1]).status, LedgerStatus::kSetAside);
  EXPECT_EQ(reopened.QueryById("web-1")->key, jobs[1].Key());
}

}  // namespace
}  // namespace ermolux
