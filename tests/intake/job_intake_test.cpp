// The desk between the station and the HTTP intake, with real files: where a
// handed-in job goes, when it is refused, how a caller's id follows its job
// through the ledger and across a restart, and the intake's settings file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "intake/intake_settings.h"
#include "jobfolder/job_files.h"
#include "intake/job_intake.h"
#include "ledger/ledger.h"
#include "support/test_folder.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that is missing or cannot be opened gives an empty string, so a test that compares the
// journal with "" passes both for a journal never made and for one left empty.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement and the next line can stat or read the whole file. A failed write is silent;
// binary mode keeps each "\r\n" as it stands.
void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Print files as a host application writes them: a sale of one piece at
// `price`, and a cash payment.
std::string Sale(const std::string& price) {
  // The price is set flush right in nine columns: "1.00" gets five spaces before it. A price
  // longer than nine characters would make the unsigned subtraction wrap round, so callers keep to
  // short ones. The bytes of the name are not valid UTF-8, which is why the body cases further
  // down spell out a UTF-8 receipt of their own.
  return " PLU               \xCA\xC1\xD6\xC5                          1.000  " +
         std::string(9 - price.size(), ' ') + price + "   13.00\r\n";
}
// The two receipts differ only in their amounts. That is enough to give them different hashes,
// which the tests for a repeated id rely on.
const std::string kReceipt = Sale("1.00") + " to    1       1.00\r\n";
const std::string kOtherReceipt = Sale("2.00") + " to    1       2.00\r\n";

// ------------------------------------------------------------ job names

struct NameCase {
  const char* name;
  std::string file;
  std::string defacto;
  // Paths that count as already there, spelled with forward slashes as FreeJobName is expected to
  // ask for them.
  std::set<std::string> taken;
  // Empty when no name is free and the job has to be refused.
  std::optional<std::string> expected;
};

// The folder is only a set of strings here, so the naming rule is checked without touching the
// disk. A plain file name gets the lowest free number from 1 to 10. A pattern or the defacto name
// yields a single candidate, and when that one is taken there is no second try.
TEST(FreeJobName, FollowsTheOrderInWhichPrintManagerModeLooks) {
  // In "r?_*.txt" the "?" becomes 0 and the "*" becomes the given stem, so "web7" leads to
  // "r0_web7.txt". With defacto "ye" the file setting "print" plays no part and the name is
  // "noname.prn".
  const std::vector<NameCase> cases = {
      {"first number", "print", "no", {}, "jobs/print.1"},
      {"next number", "print", "no", {"jobs/print.1", "jobs/print.2"}, "jobs/print.3"},
      {"a gap is used", "print", "no", {"jobs/print.1", "jobs/print.3"}, "jobs/print.2"},
      {"all ten taken",
       "print",
       "no",
       {"jobs/print.1", "jobs/print.2", "jobs/print.3", "jobs/print.4", "jobs/print.5", "jobs/print.6",
        "jobs/print.7", "jobs/print.8", "jobs/print.9", "jobs/print.10"},
       std::nullopt},
      {"pattern", "*.txt", "no", {}, "jobs/web7.txt"},
      {"pattern with ?", "r?_*.txt", "no", {}, "jobs/r0_web7.txt"},
      {"pattern name taken", "*.txt", "no", {"jobs/web7.txt"}, std::nullopt},
      {"defacto", "print", "ye", {}, "jobs/noname.prn"},
      {"defacto taken", "print", "ye", {"jobs/noname.prn"}, std::nullopt},
      {"backslashes", "sub\\print", "no", {}, "jobs/sub/print.1"},
  };
  for (const NameCase& c : cases) {
    const auto taken = [&](const std::string& path) { return c.taken.count(path) != 0; };
    // The folder is passed with a backslash at its end while the expected names have a slash, so
    // each case that gives a name also checks that separators are turned round.
    EXPECT_EQ(FreeJobName("jobs\\", c.file, c.defacto, "web7", taken), c.expected) << c.name;
  }
}

// Every name that FreeJobName gives is one that the loop's search finds.
TEST(FreeJobName, APatternNameIsOneTheSearchFinds) {
  const fs::path dir = testing::FreshTestFolder("ermolux_intake");
  // The predicate calls every name free, so the result depends on the pattern alone: "?" gives 0
  // and "*" gives "web123".
  const auto name = FreeJobName(dir.string() + "/", "r?_*.txt", "no", "web123",
                                [](const std::string&) { return false; });
  // Stops the test here on an empty result, since the next line dereferences it.
  ASSERT_TRUE(name);
  Write(*name, "x");
  // The search gives bare file names without their folder, unlike FreeJobName, which gives the
  // whole path.
  EXPECT_EQ(SearchFiles(dir.string() + "/r?_*.txt"), std::vector<std::string>{"r0_web123.txt"});
  fs::remove_all(dir);
}

// ------------------------------------------------------------ the desk

class Desk : public ::testing::Test {
 protected:
  // Leaves a folder and settings under which a desk that is told the station is ready takes jobs.
  // A test that needs a refusal changes one of these conditions and leaves the others alone.
  void SetUp() override {
    dir_ = testing::FreshTestFolder("ermolux_intake");
    fs::create_directories(dir_ / "jobs");
    // Needed for jobs to be taken: with another value here the desk answers kUnavailable even when
    // the station is ready.
    settings_.multi = "true";
    settings_.curr = "0";  // payments keyed: the receipts below give the register commands
    settings_.defacto = "no";
    settings_.file = "print";
    // Ends in a slash because the job's name is joined straight on to it.
    settings_.location = (dir_ / "jobs").string() + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The same path throughout a test, so a second desk made on it picks up what the first one left,
  // as after a restart.
  std::string journal() const { return (dir_ / JobIntake::kJournalFile).string(); }
  // Gives a desk that accepts jobs: it has both the job folder and the ready activity, and Submit
  // needs the two together. Each call makes a new desk over the same journal, so a second call in
  // one test stands for a restart. The ledger's jobs are not known to it until the test calls
  // Seed.
  std::unique_ptr<JobIntake> Printing() {
    auto intake = std::make_unique<JobIntake>(journal());
    intake->SetJobFolder(settings_);
    intake->SetActivity(StationActivity::kReady);
    return intake;
  }
  // Records a whole printed job in the ledger as the station would.
  void Print(Ledger& ledger, const std::string& path, const std::string& id, bool refuse_second) {
    // The identity is built from the path, the file's status and its bytes, so the job file must
    // still be in the folder when this is called. Tests that imitate the station's deletion remove
    // it afterwards.
    struct stat info {};
    // A failed ASSERT leaves only this helper; the calling test goes on and would then find no
    // such job in the ledger.
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const JobIdentity identity = IdentityOf(path, info, Read(path));
    // The job is always recorded with three commands, whatever its bytes hold, so the counts in
    // the tests come from this helper and not from the receipt.
    ledger.Started(identity, 3, id);
    // Each command is recorded as sent before its outcome. With refuse_second the outcomes are
    // acknowledged, refused with error 2, acknowledged: two acknowledged commands and one failure,
    // which is what the reports are later checked for.
    for (int command = 1; command <= 3; ++command) {
      ledger.Sending(identity.Key(), command);
      if (refuse_second && command == 2)
        ledger.Outcome(identity.Key(), command, CommandOutcome::kRefused, 2);
      else
        ledger.Outcome(identity.Key(), command, CommandOutcome::kAcknowledged);
    }
    // The flag has to agree with the outcomes above; it is true just when command 2 was refused.
    ledger.Completed(identity.Key(), refuse_second);
  }

  fs::path dir_;
  // A test that wants other settings changes these first and then hands them over with
  // SetJobFolder.
  Parameters settings_;
};

TEST_F(Desk, NothingIsWrittenWhileTheStationIsNotPrinting) {
  for (StationActivity activity :
       {StationActivity::kStarting, StationActivity::kOffline, StationActivity::kStopped,
        StationActivity::kBusy, StationActivity::kEnded}) {
    // A new desk for each activity, though on one journal. Nothing carries over from one round to
    // the next because a job that is turned away leaves no trace.
    JobIntake intake(journal());
    intake.SetJobFolder(settings_);
    intake.SetActivity(activity);
    const auto submission = intake.Submit("a-1", kReceipt);
    EXPECT_EQ(submission.admission, JobIntake::Admission::kUnavailable) << ActivityName(activity);
    // The answer carries the activity that caused it, so the caller can be told why the station is
    // unavailable.
    EXPECT_EQ(submission.activity, activity);
    // The id stays unknown, so the caller can send the same job again once the station prints.
    EXPECT_FALSE(intake.Find("a-1")) << ActivityName(activity);
  }
  // Printing, but the settings say another mode.
  auto intake = Printing();
  // The desk is ready this time, which shows that the mode in the settings is a condition of its
  // own beside the activity.
  settings_.multi = "fals";
  intake->SetJobFolder(settings_);
  EXPECT_EQ(intake->Submit("a-1", kReceipt).admission, JobIntake::Admission::kUnavailable);
  // Looked at once, after all six attempts: five activities and one wrong mode.
  EXPECT_TRUE(fs::is_empty(dir_ / "jobs"));
}

TEST_F(Desk, AJobGoesWholeUnderTheNextFreeNameAndItsIdFollowsIt) {
  // Takes the first number, so the job handed in below has to become print.2 and must leave this
  // file alone.
  Write(dir_ / "jobs" / "print.1", "a host application's job");
  auto intake = Printing();
  const auto submission = intake->Submit("a-1", kReceipt);
  ASSERT_EQ(submission.admission, JobIntake::Admission::kAccepted);
  const std::string path = (dir_ / "jobs" / "print.2").string();
  EXPECT_EQ(submission.report.job, path);
  EXPECT_EQ(submission.report.outcome, "queued");
  // The hash is that of the bytes as handed in, and it serves later to tell a repeated job from a
  // different one under the same id.
  EXPECT_EQ(submission.report.sha256, Sha256Hex(kReceipt));
  EXPECT_EQ(Read(path), kReceipt);
  // Nothing else in the folder: the temporary name is gone.
  EXPECT_EQ(SearchFiles((dir_ / "jobs" / "*").string()).size(), 2u);
  // The station asks by path when it picks up a file. An empty answer means that the file did not
  // come through the desk, as with print.1 on the next line.
  EXPECT_EQ(intake->JobIdFor(path), "a-1");
  EXPECT_EQ(intake->JobIdFor((dir_ / "jobs" / "print.1").string()), "");
  // A second job while the first waits takes the next name.
  EXPECT_EQ(intake->Submit("a-2", kOtherReceipt).report.job, (dir_ / "jobs" / "print.3").string());
  // The same id with the same bytes again: the first report, nothing written.
  const auto again = intake->Submit("a-1", kReceipt);
  // kKnown makes a resend harmless: a caller that lost the first answer gets the same report, and
  // the receipt is not put in the folder a second time.
  EXPECT_EQ(again.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(again.report.job, path);
  EXPECT_FALSE(fs::exists(dir_ / "jobs" / "print.4"));
}

TEST_F(Desk, AFileRewrittenUnderTheSameNameIsNoLongerTheCallersJob) {
  auto intake = Printing();
  const std::string path = intake->Submit("a-1", kReceipt).report.job;
  // The path is unchanged and only the contents differ, so the desk cannot go by the name alone.
  // Otherwise the host application's print would be reported under the id of the caller.
  Write(path, "a host application wrote over it");
  EXPECT_EQ(intake->JobIdFor(path), "");
}

TEST_F(Desk, AFullFolderRefusesAndWritesNothing) {
  // Fills every number the desk may use, so that FreeJobName has nothing left to give.
  for (int n = 1; n <= kLastJobNumber; ++n) Write(dir_ / "jobs" / ("print." + std::to_string(n)), "job");
  auto intake = Printing();
  EXPECT_EQ(intake->Submit("a-1", kReceipt).admission, JobIntake::Admission::kFolderFull);
  EXPECT_FALSE(intake->Find("a-1"));
  // A refused job must not be journalled either, or a restart would bring back an id that has no
  // file.
  EXPECT_EQ(Read(journal()), "");
}

TEST_F(Desk, AFolderThatCannotBeWrittenIsAFailureWithNothingKept) {
  // This folder is never created, so the write itself fails although the activity and the mode
  // both allow the job.
  settings_.location = (dir_ / "missing").string() + "/";
  auto intake = Printing();
  const auto submission = intake->Submit("a-1", kReceipt);
  EXPECT_EQ(submission.admission, JobIntake::Admission::kFailed);
  EXPECT_FALSE(submission.detail.empty());
  // A failed write leaves the id free, so the same job can be handed in again under it.
  EXPECT_FALSE(intake->Find("a-1"));
}

TEST_F(Desk, TheLedgersEndReachesAWaitingCaller) {
  Ledger ledger((dir_ / "ledger.log").string());
  auto intake = Printing();
  const std::string path = intake->Submit("a-1", kReceipt).report.job;
  std::optional<IntakeReport> awaited;
  // The result does not depend on which thread gets ahead: if the job ends before Await is
  // entered, the ended report is there already. The 30 s are only an upper bound for a wake-up
  // that never comes.
  std::thread caller([&] { awaited = intake->Await("a-1", 30s); });
  intake->JobStarted("a-1");
  // The ledger has to hold the finished job before JobEnded is called, because the result of
  // QueryById is dereferenced without a check.
  Print(ledger, path, "a-1", /*refuse_second=*/true);
  intake->JobEnded("a-1", *ledger.QueryById("a-1"));
  // Only after the join may this thread read the variable that the other one writes.
  caller.join();
  ASSERT_TRUE(awaited);
  EXPECT_TRUE(awaited->ended);
  EXPECT_EQ(awaited->outcome, "printed with failures");
  // Commands 1 and 3 were acknowledged and command 2 was refused, so the count is 2 of 3 and the
  // list of failures has one entry.
  EXPECT_EQ(awaited->acknowledged, 2);
  ASSERT_EQ(awaited->failures.size(), 1u);
  EXPECT_EQ(awaited->failures[0].command, 2);
  EXPECT_EQ(awaited->failures[0].error, 2);
  EXPECT_FALSE(awaited->failures[0].text.empty());
  // Ended: no longer a waiting job of the desk.
  EXPECT_EQ(intake->JobIdFor(path), "");
  EXPECT_EQ(intake->CurrentStatus().waiting, 0);
}

TEST_F(Desk, AJobThatDidNotStartKeepsWaiting) {
  auto intake = Printing();
  const std::string path = intake->Submit("a-1", kReceipt).report.job;
  // An empty ledger record means that no command was sent. The desk must not take it for an end:
  // the file is still in the folder and will be tried again under the same id.
  intake->JobEnded("a-1", LedgerJob{});  // the port could not be opened: nothing recorded
  const auto report = intake->Find("a-1");
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->ended);
  EXPECT_EQ(report->outcome, "queued");
  EXPECT_EQ(intake->JobIdFor(path), "a-1");
  // When the time runs out Await gives the report as it stands, not an empty result, so a known id
  // can be dereferenced here.
  EXPECT_EQ(intake->Await("a-1", 1ms)->outcome, "queued");
}

// The inner block closes the first ledger and desk before the second pair opens the same files.
// What the new desk knows comes from two places: waiting jobs from the journal, and ended ones
// from the ledger through Seed.
TEST_F(Desk, AcrossARestartAWaitingJobKeepsItsIdAndAnEndedOneItsReport) {
  std::string waiting_path;
  std::string printed_path;
  {
    Ledger ledger((dir_ / "ledger.log").string());
    auto intake = Printing();
    printed_path = intake->Submit("printed-1", kReceipt).report.job;
    Print(ledger, printed_path, "printed-1", false);
    intake->JobEnded("printed-1", *ledger.QueryById("printed-1"));
    // Comes after Print, which reads the file, and before the next Submit, for which it frees the
    // name again.
    fs::remove(printed_path);  // the station deletes a printed job
    waiting_path = intake->Submit("waiting-1", kOtherReceipt).report.job;
  }
  Ledger ledger((dir_ / "ledger.log").string());
  auto intake = Printing();
  intake->Seed(ledger);
  EXPECT_EQ(intake->JobIdFor(waiting_path), "waiting-1");
  EXPECT_EQ(intake->Find("waiting-1")->outcome, "queued");
  // The id and bytes of a job printed before the restart. Without the report from the ledger this
  // would be accepted as new and the receipt would be printed twice.
  const auto printed = intake->Submit("printed-1", kReceipt);
  EXPECT_EQ(printed.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(printed.report.outcome, "printed");
  EXPECT_EQ(printed.report.acknowledged, 3);
  // The journal keeps only the job still waiting.
  EXPECT_EQ(Read(journal()).find("printed-1"), std::string::npos);
  EXPECT_NE(Read(journal()).find("waiting-1"), std::string::npos);
}

TEST_F(Desk, CloseEndsEveryWait) {
  auto intake = Printing();
  intake->Submit("a-1", kReceipt);
  std::optional<IntakeReport> awaited;
  // Far longer than a test may take, so only Close can end the wait in time. It makes no
  // difference whether Close comes before or after the other thread enters Await.
  std::thread caller([&] { awaited = intake->Await("a-1", 600s); });
  intake->Close();
  caller.join();
  // Close does not lose the report: the caller still gets one, marked as not ended.
  ASSERT_TRUE(awaited);
  EXPECT_FALSE(awaited->ended);
}

// An id stands for one set of bytes. The report in a conflict describes the first job, so the
// caller can compare its hash with what it meant to send.
TEST_F(Desk, TheSameIdWithOtherBytesIsAConflictWithTheFirstJobsHashAlsoAfterARestart) {
  std::string path;
  {
    Ledger ledger((dir_ / "ledger.log").string());
    auto intake = Printing();
    path = intake->Submit("a-1", kReceipt).report.job;
    const auto conflict = intake->Submit("a-1", kOtherReceipt);
    EXPECT_EQ(conflict.admission, JobIntake::Admission::kConflict);
    EXPECT_EQ(conflict.report.id, "a-1");
    EXPECT_EQ(conflict.report.sha256, Sha256Hex(kReceipt));
    // Only the first job's file is there; the conflicting bytes were never written.
    EXPECT_EQ(SearchFiles((dir_ / "jobs" / "*").string()).size(), 1u);
    Print(ledger, path, "a-1", false);
    intake->JobEnded("a-1", *ledger.QueryById("a-1"));
    // Also lets the check at the end of the test expect an empty folder.
    fs::remove(path);
  }
  // After a restart the first job's hash comes from the ledger.
  Ledger ledger((dir_ / "ledger.log").string());
  auto intake = Printing();
  intake->Seed(ledger);
  // The matching bytes are tried first to show that the restarted desk knows the id at all; the
  // conflict after it then rests on the hash alone.
  EXPECT_EQ(intake->Submit("a-1", kReceipt).admission, JobIntake::Admission::kKnown);
  const auto conflict = intake->Submit("a-1", kOtherReceipt);
  EXPECT_EQ(conflict.admission, JobIntake::Admission::kConflict);
  EXPECT_EQ(conflict.report.sha256, Sha256Hex(kReceipt));
  EXPECT_TRUE(fs::is_empty(dir_ / "jobs"));
}

// A discount record whose amount is `amount` (columns 7 to 14).
std::string Discount(const std::string& amount) { return " dis  " + amount + "\r\n"; }

struct BodyCase {
  const char* name;
  std::string body;
  std::string error;                                          // "" when taken
  std::vector<std::pair<std::int64_t, std::size_t>> reasons;  // line, column
};

TEST_F(Desk, ABodyTheCheckRefusesIsAnsweredWithItsReasonsAndNothingIsWritten) {
  const std::vector<BodyCase> cases = {
      {"a sound receipt", kReceipt, "", {}},
      {"a sound receipt in UTF-8 with LF",
       " PLU               ΚΑΦΕ                          1.000       1.00   13.00\n to    1       "
       "1.00\n",
       "",
       {}},
      {"an amount with letters",
       Sale("1.00") + Discount("1a5b") + " to    1       1.00\r\n",
       "job-refused",
       {{2, 7}}},
      {"two fields",
       Sale("1.00") + Discount("x") + Discount("1.00") + Discount("y"),
       "job-refused",
       {{2, 7}, {4, 7}}},
      {"JSON", "{\"items\": [{\"name\": \"coffee\", \"price\": 1.0}]}\n", "no-command", {}},
      {"HTML", "<html><body>receipt</body></html>\r\n", "no-command", {}},
      {"blank lines", "\r\n\r\n   \r\n", "no-command", {}},
      {"binary", std::string("\x00\x01\x02\xff", 4), "no-command", {}},
  };
  for (const BodyCase& c : cases) {
    auto intake = Printing();
    const auto submission =
        intake->Submit(std::string("id-") + std::to_string(&c - cases.data()), c.body);
    EXPECT_EQ(submission.verdict.error, c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(submission.admission, JobIntake::Admission::kAccepted) << c.name;
      // Without this the later cases would fail: they expect an empty folder and an empty journal,
      // and the next round's desk would still find this job waiting.
      fs::remove(submission.report.job);
      continue;
    }
    EXPECT_EQ(submission.admission, JobIntake::Admission::kRefusedBody) << c.name;
    EXPECT_FALSE(submission.verdict.detail.empty()) << c.name;
    // Only line and column are compared, in the order given; the field and the message are checked
    // for each reason separately.
    std::vector<std::pair<std::int64_t, std::size_t>> reasons;
    for (const BodyReason& reason : submission.verdict.reasons) {
      reasons.emplace_back(reason.line, reason.column);
      EXPECT_FALSE(reason.field.empty()) << c.name;
      // Each message must carry this Greek wording.
      EXPECT_NE(reason.message.find("Λάθος στο αρχείο εκτύπωσης"), std::string::npos) << c.name;
    }
    EXPECT_EQ(reasons, c.reasons) << c.name;
    EXPECT_TRUE(fs::is_empty(dir_ / "jobs")) << c.name;
    EXPECT_EQ(Read(journal()), "") << c.name;
    // A refused body leaves the id free for the corrected job.
    EXPECT_FALSE(intake->Find(std::string("id-") + std::to_string(&c - cases.data()))) << c.name;
  }
}

TEST_F(Desk, TheFirstReasonsAreGivenAndTheirCountInTheDetail) {
  std::string body = Sale("1.00");
  for (int i = 0; i < 25; ++i) body += Discount("x");
  auto intake = Printing();
  const auto submission = intake->Submit("a-1", body);
  EXPECT_EQ(submission.verdict.reasons.size(), kMostBodyReasons);
  EXPECT_NE(submission.verdict.detail.find("25"), std::string::npos) << submission.verdict.detail;
  EXPECT_EQ(submission.verdict.reasons.back().line, 21);
  // The text is the field as it stood in the body, so the caller can find it.
  EXPECT_EQ(submission.verdict.reasons.front().text, "x");
}

// Sets the modification time of the file at `path` to `seconds` after the epoch.
void SetModified(const std::string& path, long seconds) {
  // The first entry is the access time and the second the modification time; both get the same
  // value.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(Desk, JobsArePagedInTheOrderTheyWereHandedInAndAPageNeverSplitsOneMoment) {
  {
    auto intake = Printing();
    // Handed in before a restart: listed at the time their files were written.
    SetModified(intake->Submit("c-1", kReceipt).report.job, 1000);
    // This job and the next get the same moment on purpose, to see what a page does when its limit
    // falls between them.
    SetModified(intake->Submit("c-2", kOtherReceipt).report.job, 2000);
    SetModified(intake->Submit("c-3", Sale("3.00") + " to    1       3.00\r\n").report.job, 2000);
    SetModified(intake->Submit("c-4", Sale("4.00") + " to    1       4.00\r\n").report.job, 3000);
  }
  // No ledger is seeded here, so the four jobs come from the journal and their files alone.
  auto intake = Printing();
  auto ids = [](const JobIntake::JobsPage& page) {
    std::vector<std::string> listed;
    for (const IntakeReport& report : page.jobs) listed.push_back(report.id);
    return listed;
  };
  using Time = std::chrono::system_clock::time_point;
  // A default time point is the epoch, earlier than each of the jobs, and so asks for the list
  // from its beginning.
  const Time epoch{};
  auto at = [](long seconds) { return Time(std::chrono::seconds(seconds)); };
  struct PageCase {
    Time since;
    std::size_t limit;
    std::vector<std::string> ids;
    bool more;
  };
  // The time is exclusive: asking from 1000 leaves c-1 out. That is why equal moments stay
  // together. With a limit of 2 the page would end at c-2, and a caller going on from its time,
  // 2000, would never see c-3; so the page grows to three jobs, and more is true because of c-4.
  const std::vector<PageCase> cases = {
      {epoch, 100, {"c-1", "c-2", "c-3", "c-4"}, false},
      {epoch, 1, {"c-1"}, true},
      {epoch, 2, {"c-1", "c-2", "c-3"}, true},  // c-2 and c-3 came at one moment
      {at(1000), 1, {"c-2", "c-3"}, true},
      {at(2000), 5, {"c-4"}, false},
      {at(3000), 5, {}, false},
  };
  for (const PageCase& c : cases) {
    const auto page = intake->JobsSince(c.since, c.limit);
    EXPECT_EQ(ids(page), c.ids) << c.limit;
    EXPECT_EQ(page.more, c.more) << c.limit;
  }
  // A job handed in now comes after them all.
  const auto before = std::chrono::system_clock::now() - 1s;
  intake->Submit("c-5", Sale("5.00") + " to    1       5.00\r\n");
  EXPECT_EQ(ids(intake->JobsSince(before, 10)), std::vector<std::string>{"c-5"});
}

TEST_F(Desk, AnOpenReceiptTakesNoNewJobAndIsToldWithItsJob) {
  // Declared before the desk, so it is destroyed after the desk that was given its address.
  StationMetrics metrics;
  JobIntake intake(journal(), Edition::General, &metrics);
  intake.SetJobFolder(settings_);
  intake.SetActivity(StationActivity::kReady);
  int changes = 0;
  // Set after the folder and the activity, so the count starts at zero for the changes that the
  // test itself makes.
  intake.SetListener([&] { ++changes; });
  intake.SetOpenReceipt(OpenReceipt{(dir_ / "jobs" / "print.4").string(), "sale-9", 3});
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(metrics.Read().receipt_open);
  const auto submission = intake.Submit("a-1", kReceipt);
  EXPECT_EQ(submission.admission, JobIntake::Admission::kUnavailable);
  // The refusal names the job whose receipt is open, so the caller learns what has to be settled
  // first.
  ASSERT_TRUE(submission.open_receipt);
  EXPECT_EQ(submission.open_receipt->id, "sale-9");
  const JobIntake::Status status = intake.CurrentStatus();
  // The activity is still kReady; the open receipt takes precedence over it in the state and in
  // Printing().
  EXPECT_EQ(status.State(), "receipt-open");
  EXPECT_FALSE(status.Printing());
  EXPECT_TRUE(fs::is_empty(dir_ / "jobs"));
  // Resolved: jobs are taken again.
  intake.SetOpenReceipt(std::nullopt);
  EXPECT_FALSE(metrics.Read().receipt_open);
  EXPECT_EQ(intake.CurrentStatus().State(), "ready");
  // The same id as in the refusal above, which therefore did not use it up.
  EXPECT_EQ(intake.Submit("a-1", kReceipt).admission, JobIntake::Admission::kAccepted);
}

TEST_F(Desk, EachJobsEndReachesTheMetricsOnceAndTheListenerEachTime) {
  StationMetrics metrics;
  Ledger ledger((dir_ / "ledger.log").string());
  JobIntake intake(journal(), Edition::General, &metrics);
  intake.SetJobFolder(settings_);
  intake.SetActivity(StationActivity::kReady);
  int changes = 0;
  intake.SetListener([&] { ++changes; });
  const std::string path = intake.Submit("a-1", kReceipt).report.job;
  intake.JobStarted("a-1");
  Print(ledger, path, "a-1", /*refuse_second=*/true);
  intake.JobEnded("a-1", *ledger.QueryById("a-1"));
  // The listener hears of it again, but the counter for the outcome must stay at 1, or a job told
  // twice would look like two.
  intake.JobEnded("a-1", *ledger.QueryById("a-1"));  // told twice, counted once
  EXPECT_EQ(changes, 4) << "handed in, started, ended, ended";
  const StationMetrics::Snapshot data = metrics.Read();
  // Counted by source first and then by outcome. A job with a caller's id counts under "intake",
  // and a source without jobs has no entry at all.
  EXPECT_EQ(data.jobs.at("intake").at("printed with failures"), 1u);
  EXPECT_EQ(data.jobs.count("folder"), 0u);
  EXPECT_EQ(data.last_job, ledger.QueryById("a-1")->last_record);
}

// ------------------------------------------------------------ jobs with a time

TEST_F(Desk, AJobOlderThanItsMaxAgeIsAnsweredExpiredAndNeverWritten) {
  auto intake = Printing();
  // Taken once and used for all three jobs, so that 61 s and 59 s lie on either side of the 60 s
  // limit.
  const auto now = std::chrono::system_clock::now();
  const auto old = intake->Submit("late-1", kReceipt, Freshness{now - 61s, 60s});
  // An expired job is answered as a known one with a finished report, not as a refusal. The caller
  // sees an end and has no reason to send it again.
  EXPECT_EQ(old.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(old.report.outcome, "expired");
  EXPECT_TRUE(old.report.ended);
  EXPECT_NE(old.report.detail.find("the limit is 60 s"), std::string::npos) << old.report.detail;
  EXPECT_TRUE(fs::is_empty(dir_ / "jobs"));
  // The expired job is not journalled, because it has no file that a restart would have to find.
  EXPECT_EQ(Read(journal()), "");
  // The id keeps its answer, whatever comes under it later.
  const auto again = intake->Submit("late-1", kReceipt, Freshness{now, 60s});
  EXPECT_EQ(again.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(again.report.outcome, "expired");
  EXPECT_EQ(intake->Find("late-1")->outcome, "expired");
  EXPECT_EQ(intake->CurrentStatus().waiting, 0);

  const auto young = intake->Submit("fresh-1", kReceipt, Freshness{now - 59s, 60s});
  EXPECT_EQ(young.admission, JobIntake::Admission::kAccepted);
  EXPECT_EQ(Read(young.report.job), kReceipt);
}

TEST_F(Desk, AKnownIdIsAnsweredItsReportWhateverItsAge) {
  Ledger ledger((dir_ / "ledger.log").string());
  auto intake = Printing();
  const std::string path = intake->Submit("sale-1", kReceipt).report.job;
  Print(ledger, path, "sale-1", false);
  intake->JobEnded("sale-1", *ledger.QueryById("sale-1"));
  const auto late =
      intake->Submit("sale-1", kReceipt, Freshness{std::chrono::system_clock::now() - 1h, 60s});
  EXPECT_EQ(late.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(late.report.outcome, "printed");
}

TEST_F(Desk, BeforeTheLedgersIdsAreKnownAnOldJobIsUnavailableNotExpired) {
  JobIntake intake(journal());
  intake.SetJobFolder(settings_);
  // In this state the ledger has not been read into the desk, so an unknown id may still turn out
  // to be a printed one.
  intake.SetActivity(StationActivity::kStarting);
  const Freshness old{std::chrono::system_clock::now() - 1h, 60s};
  // It may be a job the ledger printed before the restart.
  EXPECT_EQ(intake.Submit("old-1", kReceipt, old).admission, JobIntake::Admission::kUnavailable);
  // Nothing is remembered, so the same id can get its true answer once the ledger is known.
  EXPECT_FALSE(intake.Find("old-1"));
  Ledger ledger((dir_ / "ledger.log").string());
  // An empty ledger is enough: what counts is that the desk now knows which ids were printed.
  intake.Seed(ledger);
  // The station still does not print, yet the old job gets its final answer, since waiting cannot
  // make it young again. The young job below is only told to come back.
  intake.SetActivity(StationActivity::kStopped);
  const auto expired = intake.Submit("old-1", kReceipt, old);
  EXPECT_EQ(expired.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(expired.report.outcome, "expired");
  // A young one waits for the station.
  EXPECT_EQ(intake.Submit("new-1", kReceipt, Freshness{std::chrono::system_clock::now(), 60s}).admission,
            JobIntake::Admission::kUnavailable);
  EXPECT_TRUE(fs::is_empty(dir_ / "jobs"));
}

TEST_F(Desk, WaitForChangeWakesOnEachChangeAndNotOnARepeat) {
  auto intake = Printing();
  // A number that the desk has not given out, with no time to wait: this just fetches the present
  // one. From then on a caller passes the last number it saw and gets another as soon as something
  // has changed.
  const std::uint64_t start = intake->WaitForChange(~0ull, 0ms);
  EXPECT_EQ(intake->WaitForChange(start, 1ms), start) << "nothing changed";
  // Setting what is already set must not move the number, or callers would wake for nothing.
  intake->SetActivity(StationActivity::kReady);  // the same again
  EXPECT_EQ(intake->WaitForChange(start, 1ms), start);
  std::uint64_t woken = start;
  // No wake-up can be missed: if SetCounter runs before this thread starts to wait, the number
  // already differs from start and the call returns at once.
  std::thread waiter([&] { woken = intake->WaitForChange(start, 30s); });
  intake->SetCounter("5");
  waiter.join();
  EXPECT_NE(woken, start);
  // A job handed in, started and ended: each a change.
  std::uint64_t seen = woken;
  intake->Submit("a-1", kReceipt);
  EXPECT_NE(intake->WaitForChange(seen, 0ms), seen);
  // The new number is fetched before the next step, so that the check after JobStarted is about
  // that step and not about the submission.
  seen = intake->WaitForChange(seen, 0ms);
  intake->JobStarted("a-1");
  EXPECT_NE(intake->WaitForChange(seen, 0ms), seen);
}

// A station that records the requests it gets and tells the desk it started.
class RecordingControl : public StationControl {
 public:
  explicit RecordingControl(JobIntake& desk) : desk_(desk) {}
  // Calls back into the desk from within the desk's own Control. If the desk held an ordinary
  // mutex during the request, this would hang.
  ControlResult Start() override {
    calls.push_back("start");
    desk_.SetActivity(StationActivity::kReady);  // the desk is not locked meanwhile
    return {true, ""};
  }
  ControlResult Stop() override {
    calls.push_back("stop");
    return {true, ""};
  }
  // The argument is ignored and the request always declined, which gives the test an answer with a
  // reason to follow through the desk.
  ControlResult ContinueOpenJob(std::optional<bool>) override {
    calls.push_back("continue");
    return {false, "no receipt is open"};
  }
  ControlResult ReceiptSettled() override {
    calls.push_back("settled");
    return {false, "no receipt is open"};
  }
  ControlResult ReceiptVoided() override {
    calls.push_back("voided");
    return {false, "no receipt is open"};
  }
  ControlResult XReport() override { return {true, ""}; }
  ControlResult ZReport() override { return {true, ""}; }

  // One entry for each recorded request, in the order they came; the two reports leave none.
  std::vector<std::string> calls;

 private:
  // A reference, so the desk must outlive this object.
  JobIntake& desk_;
};

TEST_F(Desk, ControlRequestsReachTheStationThatLentItsControl) {
  JobIntake intake(journal());
  // Asked before any station has lent its control: the desk answers by itself instead of failing.
  const ControlResult none = intake.Control(ControlRequest::kStart);
  EXPECT_FALSE(none.done);
  EXPECT_EQ(none.detail, "this station takes no control requests");

  RecordingControl station(intake);
  intake.SetStationControl(&station);
  EXPECT_TRUE(intake.Control(ControlRequest::kStart).done);
  // Shows that the call made from inside Start() got through to the desk.
  EXPECT_EQ(intake.CurrentStatus().activity, StationActivity::kReady);
  EXPECT_TRUE(intake.Control(ControlRequest::kStop).done);
  const ControlResult continued = intake.Control(ControlRequest::kContinueOpenJob);
  EXPECT_FALSE(continued.done);
  EXPECT_EQ(continued.detail, "no receipt is open");
  intake.Control(ControlRequest::kReceiptSettled);
  EXPECT_EQ(station.calls, (std::vector<std::string>{"start", "stop", "continue", "settled"}));
  // The station is declared after the desk and is destroyed first, so its pointer is taken back
  // before that. The size of the list shows that the last request no longer reached it.
  intake.SetStationControl(nullptr);
  EXPECT_FALSE(intake.Control(ControlRequest::kStop).done);
  EXPECT_EQ(station.calls.size(), 4u);
}

TEST_F(Desk, ARefusalSaysWhyForProgramsAndItsLogLineNamesTheCaller) {
  JobIntake intake(journal());
  ::testing::internal::CaptureStderr();
  const ControlResult none =
      intake.Control(ControlRequest::kContinueOpenJob, ControlOptions{true}, "http 10.0.0.7");
  // Ends the capture before the checks, so that their own messages go to the real stderr.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(none.done);
  // A fixed word for programs to act on, beside the detail that is meant for people.
  EXPECT_EQ(none.error, "no-control");
  EXPECT_NE(log.find("control continue: not done"), std::string::npos) << log;
  EXPECT_NE(log.find("the command in flight was taken"), std::string::npos) << log;
  EXPECT_NE(log.find("asked by http 10.0.0.7"), std::string::npos) << log;
}

// The station page's list: the jobs of every source, the latest first, from
// the ledger at the start and from each job's end after it.
TEST_F(Desk, TheRecentJobsOfEverySourceAreListedLatestFirst) {
  Ledger ledger((dir_ / "ledger.log").string());
  auto intake = Printing();
  // Before the start: a job from the folder, then one handed in.
  Write(dir_ / "jobs" / "print.7", kOtherReceipt);
  // A job from the folder has no caller, so it is recorded with an empty id.
  Print(ledger, (dir_ / "jobs" / "print.7").string(), "", /*refuse_second=*/true);
  const std::string handed_in = intake->Submit("a-1", kReceipt).report.job;
  Print(ledger, handed_in, "a-1", false);
  // The desk does not follow the ledger by itself; what was recorded there shows up only through
  // Seed or JobEnded.
  EXPECT_TRUE(intake->RecentJobs().empty());
  intake->Seed(ledger);
  std::vector<RecentJob> recent = intake->RecentJobs();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].report.id, "a-1");
  EXPECT_EQ(recent[1].report.id, "");
  EXPECT_EQ(recent[1].report.outcome, "printed with failures");
  ASSERT_EQ(recent[1].report.failures.size(), 1u);
  EXPECT_EQ(recent[1].report.failures[0].command, 2);
  EXPECT_FALSE(recent[1].report.failures[0].text.empty());
  EXPECT_EQ(recent[1].planned, 3);
  // The later job has the larger number, so the list runs from high to low, and the top number can
  // serve as a mark for what has been seen.
  EXPECT_GT(recent[0].sequence, recent[1].sequence);
  const std::uint64_t seeded = intake->RecentSequence();
  EXPECT_EQ(seeded, recent[0].sequence);

  // A folder job's end lists it first; only it is new since the seed. A
  // second seed (printing started again) lists nothing twice.
  int changes = 0;
  intake->SetListener([&] { ++changes; });
  Write(dir_ / "jobs" / "print.8", Sale("3.00") + " to    1       3.00\r\n");
  Print(ledger, (dir_ / "jobs" / "print.8").string(), "", false);
  // Print has just completed this job, so it is the latest one in the ledger.
  const LedgerJob folder_job = ledger.LatestJobs(1).front();
  intake->JobEnded("", folder_job);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(intake->Find("")) << "a folder job is no caller's job";
  intake->Seed(ledger);
  recent = intake->RecentJobs();
  // print.8, a-1 and print.7: the second seed met jobs that were already listed and left one entry
  // for each.
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].key, folder_job.key);
  EXPECT_EQ(recent[0].report.job, (dir_ / "jobs" / "print.8").string());
  // Gives only the jobs numbered above the mark, so a page that polls does not fetch the whole
  // list again.
  const std::vector<RecentJob> since = intake->RecentJobs(seeded);
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0].key, folder_job.key);

  // Told again (its receipt settled later): listed once, anew.
  intake->JobEnded("a-1", *ledger.QueryById("a-1"));
  recent = intake->RecentJobs();
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].report.id, "a-1");
  EXPECT_EQ(recent[0].sequence, intake->RecentSequence());
}

TEST_F(Desk, TheRecentJobsAreTheLatestFiftyAndAJobNeverRecordedIsNotListed) {
  Ledger ledger((dir_ / "ledger.log").string());
  auto intake = Printing();
  intake->JobEnded("", LedgerJob{});  // the port could not be opened: nothing recorded
  EXPECT_TRUE(intake->RecentJobs().empty());
  for (int n = 1; n <= 55; ++n) {
    const fs::path job = dir_ / "jobs" / ("print." + std::to_string(n));
    // The prices repeat every ten jobs, so n spaces at the end make the bytes of each job
    // different.
    Write(job, Sale(std::to_string(n % 10) + ".00") + " to    1       1.00\r\n" + std::string(n, ' '));
    Print(ledger, job.string(), "", false);
    intake->JobEnded("", ledger.LatestJobs(1).front());
  }
  const std::vector<RecentJob> recent = intake->RecentJobs();
  // 55 jobs with room for 50: the five oldest fall out, which leaves print.55 at the front and
  // print.6 at the back.
  ASSERT_EQ(recent.size(), JobIntake::kRecentJobs);
  EXPECT_EQ(recent.front().report.job, (dir_ / "jobs" / "print.55").string());
  EXPECT_EQ(recent.back().report.job, (dir_ / "jobs" / "print.6").string());
}

TEST_F(Desk, TheStationsPortAndRegisterFamilyAreToldOnceEachChange) {
  JobIntake intake(journal(), Edition::Vanta);
  int changes = 0;
  intake.SetListener([&] { ++changes; });
  intake.SetStationInfo(StationInfo{"com3", "vorav"});
  // The same values a second time. The listener must not be called for them, so the count below
  // stays at 1.
  intake.SetStationInfo(StationInfo{"com3", "vorav"});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(intake.Info().port, "com3");
  EXPECT_EQ(intake.Info().register_family, "vorav");
  EXPECT_EQ(intake.edition(), Edition::Vanta);
}

TEST(ControlNames, EachRequestHasTheNameOfItsTopic) {
  for (const auto& [request, name] :
       std::vector<std::pair<ControlRequest, std::string>>{{ControlRequest::kStart, "start"},
                                                           {ControlRequest::kStop, "stop"},
                                                           {ControlRequest::kContinueOpenJob,
                                                            "continue"},
                                                           {ControlRequest::kReceiptSettled, "settled"},
                                                           {ControlRequest::kXReport, "x-report"},
                                                           {ControlRequest::kZReport, "z-report"}}) {
    // Checked in both directions, so a name that is printed can also be read back as the same
    // request.
    EXPECT_EQ(ControlName(request), name);
    EXPECT_EQ(ControlFromName(name), request);
  }
  // An unknown name gives an empty result, and so does a known one with a capital letter.
  EXPECT_FALSE(ControlFromName("reboot"));
  EXPECT_FALSE(ControlFromName("Start"));
}

TEST(JobId, OnlyPlainIdsAreTaken) {
  EXPECT_TRUE(IsUsableJobId("9f2c0a4e-7b1d-4c2e-8f00-0123456789ab"));
  EXPECT_TRUE(IsUsableJobId("till-1:sale_42.a"));
  // The longest id that is taken; the list below has one of 129 characters, just over the limit.
  EXPECT_TRUE(IsUsableJobId(std::string(128, 'a')));
  // Besides the empty id and the one that is too long, these hold a blank, a tab, a slash, a line
  // break and letters outside ASCII.
  for (const std::string& bad :
       std::vector<std::string>{"", "a b", "a\tb", "a/b", "a\nb", "άλφα", std::string(129, 'a')})
    EXPECT_FALSE(IsUsableJobId(bad)) << bad;
}

// ------------------------------------------------------------ settings

struct SettingsCase {
  const char* name;
  std::string file;
  // A null pointer stands for a variable that is not set.
  const char* listen;
  std::string host;  // empty: the intake is off
  int port;
  // Kept apart from the empty host: with neither file nor variable the intake is off and nothing
  // is wrong.
  bool problem;
};

TEST(IntakeSettingsFile, ReadsTheAddressTokenOriginsAndWait) {
  // Written in capitals here; the last check of this test expects the digest in small letters.
  const std::string token = "token_sha256 = " + std::string(64, 'A') + "\n";
  // The test creates neither file; the cases look only at whether the two settings are given, and
  // given together.
  const std::string https = "certificate = till.pem\nkey = till.key\n";
  // The variable beats the address in the file, but the other settings still come from the file.
  // An address beyond loopback needs both a token and HTTPS, so each is left out once and then
  // both are given; loopback does without. One bad or unknown line is a problem for the whole
  // file.
  const std::vector<SettingsCase> cases = {
      {"no file, no variable", "", nullptr, "", 0, false},
      {"the variable alone", "", "127.0.0.1:8642", "127.0.0.1", 8642, false},
      {"the file alone", "listen = localhost:9000\n", nullptr, "localhost", 9000, false},
      {"the variable wins", "listen = 127.0.0.1:9000\n", "127.0.0.1:9100", "127.0.0.1", 9100, false},
      {"IPv6 loopback", "", "[::1]:9000", "::1", 9000, false},
      {"notes and blanks", "# note\n\n  listen=127.0.0.1:1\r\n", nullptr, "127.0.0.1", 1, false},
      {"any address needs a token", https, "0.0.0.0:8642", "", 0, true},
      {"any address needs HTTPS", token, "0.0.0.0:8642", "", 0, true},
      {"any address with a token and HTTPS", token + https, "0.0.0.0:8642", "0.0.0.0", 8642, false},
      {"loopback with HTTPS", https, "127.0.0.1:8642", "127.0.0.1", 8642, false},
      {"a certificate without its key", token + "certificate = till.pem\n", "0.0.0.0:8642", "", 0, true},
      {"no port", "", "127.0.0.1", "", 0, true},
      {"port out of range", "", "127.0.0.1:70000", "", 0, true},
      {"a token that is no digest", "token_sha256 = secret\n", "127.0.0.1:1", "", 0, true},
      {"unknown setting", "listen = 127.0.0.1:1\nport = 3\n", nullptr, "", 0, true},
      {"bad wait", "wait = soon\n", "127.0.0.1:1", "", 0, true},
  };
  const fs::path dir = testing::FreshTestFolder("ermolux_intake");
  for (const SettingsCase& c : cases) {
    const fs::path file = dir / "http.ini";
    // Removes what the case before left, because an empty file text here means that there is no
    // file at all.
    fs::remove(file);
    if (!c.file.empty()) Write(file, c.file);
    const IntakeSettingsRead read = ReadIntakeSettings(file.string(), c.listen);
    // The problem and the settings are checked separately, since "off" may be either a choice or a
    // mistake.
    EXPECT_EQ(!read.problem.empty(), c.problem) << c.name << ": " << read.problem;
    EXPECT_EQ(read.settings.has_value(), !c.host.empty()) << c.name;
    if (read.settings) {
      EXPECT_EQ(read.settings->host, c.host) << c.name;
      EXPECT_EQ(read.settings->port, c.port) << c.name;
    }
  }
  // The origins are parted by two spaces, which must not give an empty entry between them. The
  // file has no address, so that comes from the variable.
  Write(dir / "http.ini", "origins = http://a.local  https://b.example\nwait = 5\n" + token);
  const IntakeSettingsRead read = ReadIntakeSettings((dir / "http.ini").string(), "127.0.0.1:1");
  ASSERT_TRUE(read.settings) << read.problem;
  EXPECT_EQ(read.settings->origins, (std::vector<std::string>{"http://a.local", "https://b.example"}));
  EXPECT_EQ(read.settings->wait, 5s);
  EXPECT_EQ(read.settings->token_sha256, std::string(64, 'a'));
  fs::remove_all(dir);
}

// A settings file that is there but cannot be used keeps the intake off,
// whatever $ERMOLUX_HTTP says, and the reason names the file.
TEST(IntakeSettingsFile, AFileThatCannotBeReadOrParsedKeepsTheIntakeOff) {
  const fs::path dir = testing::FreshTestFolder("ermolux_intake");
  const fs::path file = dir / "http.ini";
  struct Unusable {
    const char* name;
    // Puts the unusable thing in place of the settings file; run just before the file is read.
    std::function<void()> make;
    const char* reason;
  };
  // The link to nothing must not pass for a missing file, which would be no problem at all.
  const std::vector<Unusable> cases = {
      {"a folder of that name", [&] { fs::create_directory(file); }, "not an ordinary file"},
      {"a link to nothing", [&] { fs::create_symlink(dir / "nowhere", file); }, "cannot read"},
      {"a line that does not parse", [&] { Write(file, "token = abc\n"); }, "unknown setting"},
      {"a token that is no digest", [&] { Write(file, "token_sha256 = 1234\n"); }, "not 64 hex digits"},
  };
  for (const Unusable& c : cases) {
    // A case may leave a folder or a link behind, and remove_all clears either one; for a link it
    // removes the link itself.
    fs::remove_all(file);
    c.make();
    // The address in the variable is a good one, so only the file can keep the intake off here.
    const IntakeSettingsRead read = ReadIntakeSettings(file.string(), "127.0.0.1:8642");
    EXPECT_FALSE(read.settings) << c.name;
    EXPECT_NE(read.problem.find(file.string()), std::string::npos) << c.name << ": " << read.problem;
    EXPECT_NE(read.problem.find(c.reason), std::string::npos) << c.name << ": " << read.problem;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ermolux
