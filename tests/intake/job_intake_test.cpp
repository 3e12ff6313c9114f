// The desk between the station and the HTTP intake, with real files: where a
// handed-in job goes, when it is refused, how a caller's id follows its job
// through the ledger and across a restart, and the intake's settings file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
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

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// ------------------------------------------------------------ job names

struct NameCase {
  const char* name;
  std::string file;
  std::string defacto;
  std::set<std::string> taken;
  std::optional<std::string> expected;
};

TEST(FreeJobName, FollowsTheOrderInWhichPrintManagerModeLooks) {
  const std::vector<NameCase> cases = {
      {"first number", "print", "no", {}, "jobs/print.1"},
      {"next number", "print", "no", {"jobs/print.1", "jobs/print.2"}, "jobs/print.3"},
      {"a gap is used", "print", "no", {"jobs/print.1", "jobs/print.3"}, "jobs/print.2"},
      {"all ten taken", "print", "no",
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
    EXPECT_EQ(FreeJobName("jobs\\", c.file, c.defacto, "web7", taken), c.expected) << c.name;
  }
}

// Every name that FreeJobName gives is one that the loop's search finds.
TEST(FreeJobName, APatternNameIsOneTheSearchFinds) {
  const fs::path dir = testing::FreshTestFolder("ermolux_intake");
  const auto name = FreeJobName(dir.string() + "/", "r?_*.txt", "no", "web123", [](const std::string&) {
    return false;
  });
  ASSERT_TRUE(name);
  Write(*name, "x");
  EXPECT_EQ(SearchFiles(dir.string() + "/r?_*.txt"), std::vector<std::string>{"r0_web123.txt"});
  fs::remove_all(dir);
}

// ------------------------------------------------------------ the desk

class Desk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshTestFolder("ermolux_intake");
    fs::create_directories(dir_ / "jobs");
    settings_.multi = "true";
    settings_.defacto = "no";
    settings_.file = "print";
    settings_.location = (dir_ / "jobs").string() + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string journal() const { return (dir_ / JobIntake::kJournalFile).string(); }
  std::unique_ptr<JobIntake> Printing() {
    auto intake = std::make_unique<JobIntake>(journal());
    intake->SetJobFolder(settings_);
    intake->SetActivity(StationActivity::kReady);
    return intake;
  }
  // Records a whole printed job in the ledger as the station would.
  void Print(Ledger& ledger, const std::string& path, const std::string& id, bool refuse_second) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const JobIdentity identity = IdentityOf(path, info, Read(path));
    ledger.Started(identity, 3, id);
    for (int command = 1; command <= 3; ++command) {
      ledger.Sending(identity.Key(), command);
      if (refuse_second && command == 2)
        ledger.Outcome(identity.Key(), command, CommandOutcome::kRefused, 2);
      else
        ledger.Outcome(identity.Key(), command, CommandOutcome::kAcknowledged);
    }
    ledger.Completed(identity.Key(), refuse_second);
  }

  fs::path dir_;
  Parameters settings_;
};

TEST_F(Desk, NothingIsWrittenWhileTheStationIsNotPrinting) {
  for (StationActivity activity : {StationActivity::kStarting, StationActivity::kOffline, StationActivity::kStopped,
                                   StationActivity::kBusy, StationActivity::kEnded}) {
    JobIntake intake(journal());
    intake.SetJobFolder(settings_);
    intake.SetActivity(activity);
    const auto submission = intake.Submit("a-1", "receipt");
    EXPECT_EQ(submission.admission, JobIntake::Admission::kUnavailable) << ActivityName(activity);
    EXPECT_EQ(submission.activity, activity);
    EXPECT_FALSE(intake.Find("a-1")) << ActivityName(activity);
  }
  // Printing, but the settings say another mode.
  auto intake = Printing();
  settings_.multi = "fals";
  intake->SetJobFolder(settings_);
  EXPECT_EQ(intake->Submit("a-1", "receipt").admission, JobIntake::Admission::kUnavailable);
  EXPECT_TRUE(fs::is_empty(dir_ / "jobs"));
}

TEST_F(Desk, AJobGoesWholeUnderTheNextFreeNameAndItsIdFollowsIt) {
  Write(dir_ / "jobs" / "print.1", "a host application's job");
  auto intake = Printing();
  const auto submission = intake->Submit("a-1", "the receipt\r\n");
  ASSERT_EQ(submission.admission, JobIntake::Admission::kAccepted);
  const std::string path = (dir_ / "jobs" / "print.2").string();
  EXPECT_EQ(submission.report.job, path);
  EXPECT_EQ(submission.report.outcome, "queued");
  EXPECT_EQ(Read(path), "the receipt\r\n");
  // Nothing else in the folder: the temporary name is gone.
  EXPECT_EQ(SearchFiles((dir_ / "jobs" / "*").string()).size(), 2u);
  EXPECT_EQ(intake->JobIdFor(path), "a-1");
  EXPECT_EQ(intake->JobIdFor((dir_ / "jobs" / "print.1").string()), "");
  // A second job while the first waits takes the next name.
  EXPECT_EQ(intake->Submit("a-2", "another").report.job, (dir_ / "jobs" / "print.3").string());
  // The same id again: the first report, nothing written.
  const auto again = intake->Submit("a-1", "something else");
  EXPECT_EQ(again.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(again.report.job, path);
  EXPECT_FALSE(fs::exists(dir_ / "jobs" / "print.4"));
}

TEST_F(Desk, AFileRewrittenUnderTheSameNameIsNoLongerTheCallersJob) {
  auto intake = Printing();
  const std::string path = intake->Submit("a-1", "the receipt").report.job;
  Write(path, "a host application wrote over it");
  EXPECT_EQ(intake->JobIdFor(path), "");
}

TEST_F(Desk, AFullFolderRefusesAndWritesNothing) {
  for (int n = 1; n <= kLastJobNumber; ++n) Write(dir_ / "jobs" / ("print." + std::to_string(n)), "job");
  auto intake = Printing();
  EXPECT_EQ(intake->Submit("a-1", "receipt").admission, JobIntake::Admission::kFolderFull);
  EXPECT_FALSE(intake->Find("a-1"));
  EXPECT_EQ(Read(journal()), "");
}

TEST_F(Desk, AFolderThatCannotBeWrittenIsAFailureWithNothingKept) {
  settings_.location = (dir_ / "missing").string() + "/";
  auto intake = Printing();
  const auto submission = intake->Submit("a-1", "receipt");
  EXPECT_EQ(submission.admission, JobIntake::Admission::kFailed);
  EXPECT_FALSE(submission.detail.empty());
  EXPECT_FALSE(intake->Find("a-1"));
}

TEST_F(Desk, TheLedgersEndReachesAWaitingCaller) {
  Ledger ledger((dir_ / "ledger.log").string());
  auto intake = Printing();
  const std::string path = intake->Submit("a-1", "the receipt").report.job;
  std::optional<IntakeReport> awaited;
  std::thread caller([&] { awaited = intake->Await("a-1", 30s); });
  intake->JobStarted("a-1");
  Print(ledger, path, "a-1", /*refuse_second=*/true);
  intake->JobEnded("a-1", *ledger.QueryById("a-1"));
  caller.join();
  ASSERT_TRUE(awaited);
  EXPECT_TRUE(awaited->ended);
  EXPECT_EQ(awaited->outcome, "printed with failures");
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
  const std::string path = intake->Submit("a-1", "the receipt").report.job;
  intake->JobEnded("a-1", LedgerJob{});  // the port could not be opened: nothing recorded
  const auto report = intake->Find("a-1");
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->ended);
  EXPECT_EQ(report->outcome, "queued");
  EXPECT_EQ(intake->JobIdFor(path), "a-1");
  EXPECT_EQ(intake->Await("a-1", 1ms)->outcome, "queued");
}

TEST_F(Desk, AcrossARestartAWaitingJobKeepsItsIdAndAnEndedOneItsReport) {
  std::string waiting_path;
  std::string printed_path;
  {
    Ledger ledger((dir_ / "ledger.log").string());
    auto intake = Printing();
    printed_path = intake->Submit("printed-1", "first receipt").report.job;
    Print(ledger, printed_path, "printed-1", false);
    intake->JobEnded("printed-1", *ledger.QueryById("printed-1"));
    fs::remove(printed_path);  // the station deletes a printed job
    waiting_path = intake->Submit("waiting-1", "second receipt").report.job;
  }
  Ledger ledger((dir_ / "ledger.log").string());
  auto intake = Printing();
  intake->Seed(ledger);
  EXPECT_EQ(intake->JobIdFor(waiting_path), "waiting-1");
  EXPECT_EQ(intake->Find("waiting-1")->outcome, "queued");
  const auto printed = intake->Submit("printed-1", "first receipt");
  EXPECT_EQ(printed.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(printed.report.outcome, "printed");
  EXPECT_EQ(printed.report.acknowledged, 3);
  // The journal keeps only the job still waiting.
  EXPECT_EQ(Read(journal()).find("printed-1"), std::string::npos);
  EXPECT_NE(Read(journal()).find("waiting-1"), std::string::npos);
}

TEST_F(Desk, CloseEndsEveryWait) {
  auto intake = Printing();
  intake->Submit("a-1", "the receipt");
  std::optional<IntakeReport> awaited;
  std::thread caller([&] { awaited = intake->Await("a-1", 600s); });
  intake->Close();
  caller.join();
  ASSERT_TRUE(awaited);
  EXPECT_FALSE(awaited->ended);
}

// ------------------------------------------------------------ jobs with a time

TEST_F(Desk, AJobOlderThanItsMaxAgeIsAnsweredExpiredAndNeverWritten) {
  auto intake = Printing();
  const auto now = std::chrono::system_clock::now();
  const auto old = intake->Submit("late-1", "the receipt", Freshness{now - 61s, 60s});
  EXPECT_EQ(old.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(old.report.outcome, "expired");
  EXPECT_TRUE(old.report.ended);
  EXPECT_NE(old.report.detail.find("the limit is 60 s"), std::string::npos) << old.report.detail;
  EXPECT_TRUE(fs::is_empty(dir_ / "jobs"));
  EXPECT_EQ(Read(journal()), "");
  // The id keeps its answer, whatever comes under it later.
  const auto again = intake->Submit("late-1", "the receipt", Freshness{now, 60s});
  EXPECT_EQ(again.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(again.report.outcome, "expired");
  EXPECT_EQ(intake->Find("late-1")->outcome, "expired");
  EXPECT_EQ(intake->CurrentStatus().waiting, 0);

  const auto young = intake->Submit("fresh-1", "the receipt", Freshness{now - 59s, 60s});
  EXPECT_EQ(young.admission, JobIntake::Admission::kAccepted);
  EXPECT_EQ(Read(young.report.job), "the receipt");
}

TEST_F(Desk, AKnownIdIsAnsweredItsReportWhateverItsAge) {
  Ledger ledger((dir_ / "ledger.log").string());
  auto intake = Printing();
  const std::string path = intake->Submit("sale-1", "the receipt").report.job;
  Print(ledger, path, "sale-1", false);
  intake->JobEnded("sale-1", *ledger.QueryById("sale-1"));
  const auto late = intake->Submit("sale-1", "the receipt", Freshness{std::chrono::system_clock::now() - 1h, 60s});
  EXPECT_EQ(late.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(late.report.outcome, "printed");
}

TEST_F(Desk, BeforeTheLedgersIdsAreKnownAnOldJobIsUnavailableNotExpired) {
  JobIntake intake(journal());
  intake.SetJobFolder(settings_);
  intake.SetActivity(StationActivity::kStarting);
  const Freshness old{std::chrono::system_clock::now() - 1h, 60s};
  // It may be a job the ledger printed before the restart.
  EXPECT_EQ(intake.Submit("old-1", "the receipt", old).admission, JobIntake::Admission::kUnavailable);
  EXPECT_FALSE(intake.Find("old-1"));
  Ledger ledger((dir_ / "ledger.log").string());
  intake.Seed(ledger);
  intake.SetActivity(StationActivity::kStopped);
  const auto expired = intake.Submit("old-1", "the receipt", old);
  EXPECT_EQ(expired.admission, JobIntake::Admission::kKnown);
  EXPECT_EQ(expired.report.outcome, "expired");
  // A young one waits for the station.
  EXPECT_EQ(intake.Submit("new-1", "the receipt", Freshness{std::chrono::system_clock::now(), 60s}).admission,
            JobIntake::Admission::kUnavailable);
  EXPECT_TRUE(fs::is_empty(dir_ / "jobs"));
}

TEST_F(Desk, WaitForChangeWakesOnEachChangeAndNotOnARepeat) {
  auto intake = Printing();
  const std::uint64_t start = intake->WaitForChange(~0ull, 0ms);
  EXPECT_EQ(intake->WaitForChange(start, 1ms), start) << "nothing changed";
  intake->SetActivity(StationActivity::kReady);  // the same again
  EXPECT_EQ(intake->WaitForChange(start, 1ms), start);
  std::uint64_t woken = start;
  std::thread waiter([&] { woken = intake->WaitForChange(start, 30s); });
  intake->SetCounter("5");
  waiter.join();
  EXPECT_NE(woken, start);
  // A job handed in, started and ended: each a change.
  std::uint64_t seen = woken;
  intake->Submit("a-1", "the receipt");
  EXPECT_NE(intake->WaitForChange(seen, 0ms), seen);
  seen = intake->WaitForChange(seen, 0ms);
  intake->JobStarted("a-1");
  EXPECT_NE(intake->WaitForChange(seen, 0ms), seen);
}

// A station that records the requests it gets and tells the desk it started.
class RecordingControl : public StationControl {
 public:
  explicit RecordingControl(JobIntake& desk) : desk_(desk) {}
  ControlResult Start() override {
    calls.push_back("start");
    desk_.SetActivity(StationActivity::kReady);  // the desk is not locked meanwhile
    return {true, ""};
  }
  ControlResult Stop() override {
    calls.push_back("stop");
    return {true, ""};
  }
  ControlResult ContinueOpenJob() override {
    calls.push_back("continue");
    return {false, "no receipt is open"};
  }
  ControlResult ReceiptSettled() override {
    calls.push_back("settled");
    return {false, "no receipt is open"};
  }
  std::vector<std::string> calls;

 private:
  JobIntake& desk_;
};

TEST_F(Desk, ControlRequestsReachTheStationThatLentItsControl) {
  JobIntake intake(journal());
  const ControlResult none = intake.Control(ControlRequest::kStart);
  EXPECT_FALSE(none.done);
  EXPECT_EQ(none.detail, "this station takes no control requests");

  RecordingControl station(intake);
  intake.SetStationControl(&station);
  EXPECT_TRUE(intake.Control(ControlRequest::kStart).done);
  EXPECT_EQ(intake.CurrentStatus().activity, StationActivity::kReady);
  EXPECT_TRUE(intake.Control(ControlRequest::kStop).done);
  const ControlResult continued = intake.Control(ControlRequest::kContinueOpenJob);
  EXPECT_FALSE(continued.done);
  EXPECT_EQ(continued.detail, "no receipt is open");
  intake.Control(ControlRequest::kReceiptSettled);
  EXPECT_EQ(station.calls, (std::vector<std::string>{"start", "stop", "continue", "settled"}));
  intake.SetStationControl(nullptr);
  EXPECT_FALSE(intake.Control(ControlRequest::kStop).done);
  EXPECT_EQ(station.calls.size(), 4u);
}

TEST(ControlNames, EachRequestHasTheNameOfItsTopic) {
  for (const auto& [request, name] : std::vector<std::pair<ControlRequest, std::string>>{
           {ControlRequest::kStart, "start"},
           {ControlRequest::kStop, "stop"},
           {ControlRequest::kContinueOpenJob, "continue"},
           {ControlRequest::kReceiptSettled, "settled"}}) {
    EXPECT_EQ(ControlName(request), name);
    EXPECT_EQ(ControlFromName(name), request);
  }
  EXPECT_FALSE(ControlFromName("reboot"));
  EXPECT_FALSE(ControlFromName("Start"));
}

TEST(JobId, OnlyPlainIdsAreTaken) {
  EXPECT_TRUE(IsUsableJobId("9f2c0a4e-7b1d-4c2e-8f00-0123456789ab"));
  EXPECT_TRUE(IsUsableJobId("till-1:sale_42.a"));
  EXPECT_TRUE(IsUsableJobId(std::string(128, 'a')));
  for (const std::string& bad : std::vector<std::string>{"", "a b", "a\tb", "a/b", "a\nb", "άλφα", std::string(129, 'a')})
    EXPECT_FALSE(IsUsableJobId(bad)) << bad;
}

// ------------------------------------------------------------ settings

struct SettingsCase {
  const char* name;
  std::string file;
  const char* listen;
  std::string host;  // empty: the intake is off
  int port;
  bool problem;
};

TEST(IntakeSettingsFile, ReadsTheAddressTokenOriginsAndWait) {
  const std::string token = "token_sha256 = " + std::string(64, 'A') + "\n";
  const std::vector<SettingsCase> cases = {
      {"no file, no variable", "", nullptr, "", 0, false},
      {"the variable alone", "", "127.0.0.1:8642", "127.0.0.1", 8642, false},
      {"the file alone", "listen = localhost:9000\n", nullptr, "localhost", 9000, false},
      {"the variable wins", "listen = 127.0.0.1:9000\n", "127.0.0.1:9100", "127.0.0.1", 9100, false},
      {"IPv6 loopback", "", "[::1]:9000", "::1", 9000, false},
      {"notes and blanks", "# note\n\n  listen=127.0.0.1:1\r\n", nullptr, "127.0.0.1", 1, false},
      {"any address needs a token", "", "0.0.0.0:8642", "", 0, true},
      {"any address with a token", token, "0.0.0.0:8642", "0.0.0.0", 8642, false},
      {"no port", "", "127.0.0.1", "", 0, true},
      {"port out of range", "", "127.0.0.1:70000", "", 0, true},
      {"a token that is no digest", "token_sha256 = secret\n", "127.0.0.1:1", "", 0, true},
      {"unknown setting", "listen = 127.0.0.1:1\nport = 3\n", nullptr, "", 0, true},
      {"bad wait", "wait = soon\n", "127.0.0.1:1", "", 0, true},
  };
  const fs::path dir = testing::FreshTestFolder("ermolux_intake");
  for (const SettingsCase& c : cases) {
    const fs::path file = dir / "http.ini";
    fs::remove(file);
    if (!c.file.empty()) Write(file, c.file);
    const IntakeSettingsRead read = ReadIntakeSettings(file.string(), c.listen);
    EXPECT_EQ(!read.problem.empty(), c.problem) << c.name << ": " << read.problem;
    EXPECT_EQ(read.settings.has_value(), !c.host.empty()) << c.name;
    if (read.settings) {
      EXPECT_EQ(read.settings->host, c.host) << c.name;
      EXPECT_EQ(read.settings->port, c.port) << c.name;
    }
  }
  Write(dir / "http.ini", "origins = http://a.local  https://b.example\nwait = 5\n" + token);
  const IntakeSettingsRead read = ReadIntakeSettings((dir / "http.ini").string(), "127.0.0.1:1");
  ASSERT_TRUE(read.settings) << read.problem;
  EXPECT_EQ(read.settings->origins, (std::vector<std::string>{"http://a.local", "https://b.example"}));
  EXPECT_EQ(read.settings->wait, 5s);
  EXPECT_EQ(read.settings->token_sha256, std::string(64, 'a'));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ermolux
