// One job's run under the ledger, on real files with a recording link: what
// reaches the register, what the ledger holds, what lands in failed/, what
// the operator is told and the unattended job's exit status, for every end.
#include "ledger/job_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/failure.h"
#include "ledger_files.h"
#include "support/recording_link.h"
#include "support/recording_view.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;
using testing::RecordingLink;
using testing::RecordingView;
using testing::Scratch;
using Commands = std::vector<std::string>;

// Tests refer to these by position counted from 1: an `errors` list of `{0, 0, x}` lets two
// through and gives x to `KX350R1B`.
const Commands kReceipt = {"KX2* ", "KX120R2A", "KX350R1B", "KXST", "KX1919T1"};
// The link's result for a command that was never written. Such a command can be sent later without
// printing twice, unlike one that was written and lost its answer.
constexpr std::int16_t kUnsent = RecordingLink::kUnsentError;

// A station's worth of parts for running jobs: the link, the route the
// interpreter sends through, the ledger in the working folder.
class Rig {
 public:
  Rig() : route(link) { Restart(); }

  // A new process: a fresh ledger object and runner over the same files.
  void Restart() {
    // The runner goes first because it was built on the ledger, and the old ledger goes before a
    // new one opens the same file. The link and the view are kept, so sent commands and boxes pile
    // up across a restart unless a test clears them.
    runner.reset();
    ledger.reset();
    ledger = std::make_unique<Ledger>(dir.Path(Ledger::kFileName));
    runner = std::make_unique<JobRunner>(*ledger, route, view, dir.Path());
  }

  std::string Job(const std::string& bytes = "a receipt\r\n") { return dir.Write("print.1", bytes); }

  // Runs the job; the interpreter stands in as a loop over `commands` that
  // stops at a failure it is given.
  JobRunResult Run(JobSource source = JobSource::kPrintManager, OpenJobRule rule = OpenJobRule::kSetAside,
                   Commands commands = kReceipt) {
    JobSteps steps;
    steps.open_port = [this] { return port_opens; };
    steps.interpret = [this, commands] {
      // Thrown before the first send, so the run fails with nothing sent. The value stays set, and
      // a later `Run` on the same rig throws it again.
      if (throw_before) throw *throw_before;
      for (const std::string& command : commands) {
        std::string answer;
        route.SendCommand(command, answer, 0);
      }
    };
    return runner->Run(dir.Path("print.1"), source, rule, steps);
  }

  // Checks for the folder first because iterating over a missing one throws. Notes share the
  // folder with the copies, so they are filtered out by name.
  std::vector<fs::path> FailedCopies() const {
    std::vector<fs::path> copies;
    if (!fs::exists(dir.Path("failed"))) return copies;
    for (const auto& entry : fs::directory_iterator(dir.Path("failed")))
      if (entry.path().string().find(".note.txt") == std::string::npos) copies.push_back(entry.path());
    return copies;
  }
  std::string NoteOf(const fs::path& copy) const { return Scratch::ReadPath(copy.string() + ".note.txt"); }

  // Order matters: `route` is built from `link`, and destruction runs backwards, so the runner
  // goes before the ledger and the scratch folder outlives both.
  Scratch dir;
  RecordingLink link;
  RoutedSender route;
  RecordingView view;
  std::unique_ptr<Ledger> ledger;
  std::unique_ptr<JobRunner> runner;
  bool port_opens = true;
  std::optional<Failure> throw_before;
};

TEST(JobRun, EveryCommandAcknowledgedIsPrintedAndNeverSentAgain) {
  Rig rig;
  rig.Job();
  JobRunResult first = rig.Run();
  EXPECT_EQ(first.end, JobEnd::kPrinted);
  EXPECT_EQ(ExitStatusFor(first), 0);
  EXPECT_EQ(first.commands, 5);
  EXPECT_EQ(first.acknowledged, 5);
  EXPECT_EQ(rig.link.Commands(), kReceipt);
  EXPECT_TRUE(rig.FailedCopies().empty());
  EXPECT_TRUE(rig.view.Boxes().empty());

  // The file could not be deleted; a restart finds it again.
  rig.Restart();
  // The new runner has no memory of the first run, so this answer has to come from the ledger
  // file.
  JobRunResult again = rig.Run();
  EXPECT_EQ(again.end, JobEnd::kAlreadyPrinted);
  EXPECT_EQ(ExitStatusFor(again), 0);
  EXPECT_EQ(rig.link.Commands(), kReceipt) << "nothing was sent twice";
}

TEST(JobRun, RefusedAndUnansweredCommandsArePrintedWithFailuresAndCopied) {
  Rig rig;
  rig.Job();
  // Errors tied to a command's text rather than its position. A positive number is a refusal and
  // is reported as it is; -4 means no answer and is reported as 4.
  rig.link.error_for["KX120R2A"] = 2;
  rig.link.error_for["KXST"] = -4;
  JobRunResult result = rig.Run();
  EXPECT_EQ(result.end, JobEnd::kPrintedWithFailures);
  EXPECT_EQ(ExitStatusFor(result), 3);
  EXPECT_EQ(rig.link.Commands(), kReceipt) << "the job goes on past a refused command";
  ASSERT_EQ(result.failures.size(), 2u);
  EXPECT_EQ(result.failures[0].number, 2);
  EXPECT_EQ(result.failures[0].text, "Τέλος Χαρτιού !");
  EXPECT_EQ(result.failures[1].number, 4);
  EXPECT_EQ(result.failures[1].text, "Ο Φορολ. Εκτυπωτής δεν Απαντά σε εντολή !");
  const auto copies = rig.FailedCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(Scratch::ReadPath(copies[0].string()), "a receipt\r\n");
  const std::string note = rig.NoteOf(copies[0]);
  EXPECT_NE(note.find("printed with failures"), std::string::npos) << note;
  EXPECT_NE(note.find("Τέλος Χαρτιού !"), std::string::npos) << note;
  // Failures do not leave the job open: the ledger closes it as completed.
  EXPECT_EQ(rig.ledger->QueryKey(result.key).status, LedgerStatus::kCompleted);
}

TEST(JobRun, ADeviceGoneBetweenTwoCommandsGoesOnByItselfWhenItIsBack) {
  Rig rig;
  rig.Job();
  rig.link.errors = {0, 0, kUnsent};
  JobRunResult lost = rig.Run();
  EXPECT_EQ(lost.end, JobEnd::kInterrupted);
  EXPECT_TRUE(lost.device_gone);
  EXPECT_EQ(ExitStatusFor(lost), 4);
  EXPECT_EQ(lost.acknowledged, 2);
  ASSERT_EQ(rig.view.Boxes().size(), 1u);
  EXPECT_NE(rig.view.Boxes()[0].text.find("χάθηκε"), std::string::npos);
  EXPECT_TRUE(rig.FailedCopies().empty()) << "kept in place, not set aside";

  rig.link.sent.clear();
  // No `Restart` here, and that decides the outcome. The default rule is `kSetAside`, yet the
  // runner that saw the loss carries on from command 3; after a restart the same rule would set
  // the job aside.
  JobRunResult back = rig.Run();  // the same run sees the register again
  EXPECT_EQ(back.end, JobEnd::kPrinted);
  EXPECT_TRUE(back.continued);
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX350R1B", "KXST", "KX1919T1"})) << "nothing twice";
  EXPECT_EQ(rig.view.Boxes().size(), 1u) << "no question: it went on by itself";
}

TEST(JobRun, AnOpenJobWithACommandInFlightIsNeverContinued) {
  Rig rig;
  rig.Job();
  // Command 3 may or may not have printed, so sending it again could double it and skipping it
  // could lose it. That is why continuing is not offered.
  rig.link.errors = {0, 0, -5};  // written, then the device went: fate unknown
  EXPECT_EQ(rig.Run().end, JobEnd::kInterrupted);

  // Started again: the window asks; only "set aside" is offered.
  rig.Restart();
  rig.link.sent.clear();
  rig.view.calls.clear();
  JobRunResult result = rig.Run(JobSource::kPrintManager, OpenJobRule::kAsk);
  EXPECT_EQ(result.end, JobEnd::kSetAside);
  EXPECT_TRUE(rig.link.Commands().empty());
  ASSERT_EQ(rig.view.Boxes().size(), 1u);
  EXPECT_EQ(rig.view.Boxes()[0].buttons, BoxButtons::Ok);
  ASSERT_EQ(rig.FailedCopies().size(), 1u);
  EXPECT_NE(rig.NoteOf(rig.FailedCopies()[0]).find("command 3 was in flight"), std::string::npos);
  // The second restart shows that setting aside is recorded in the ledger file. The job is then
  // reported as `kAlreadyPrinted`, although it was not printed in full.
  rig.Restart();
  EXPECT_EQ(rig.Run().end, JobEnd::kAlreadyPrinted) << "a job set aside is not sent again";
}

TEST(JobRun, AfterARestartTheOperatorMayContinueAJobInterruptedBetweenCommands) {
  Rig rig;
  rig.Job();
  rig.link.errors = {0, kUnsent};
  EXPECT_EQ(rig.Run().end, JobEnd::kInterrupted);
  rig.Restart();
  rig.link.sent.clear();
  // Queued before the run because the box is answered while `Run` is executing.
  rig.view.answers.push_back(BoxAnswer::Ok);  // continue
  JobRunResult result = rig.Run(JobSource::kPrintManager, OpenJobRule::kAsk);
  EXPECT_EQ(result.end, JobEnd::kPrinted);
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX120R2A", "KX350R1B", "KXST", "KX1919T1"}));
  ASSERT_FALSE(rig.view.Boxes().empty());
  // Takes the last box, since the interruption in the first run has already shown one. Cancel is
  // offered here because command 2 was never written, so continuing is a real choice.
  EXPECT_EQ(rig.view.Boxes().back().buttons, BoxButtons::OkCancel);
}

TEST(JobRun, HeadlessAndUnattendedAnOpenJobIsSetAside) {
  Rig rig;
  rig.Job();
  rig.link.errors = {0, kUnsent};
  rig.Run(JobSource::kUnattended);
  rig.Restart();
  rig.link.sent.clear();
  // The job stopped between commands and could be continued, but this rule asks nobody and sends
  // nothing after a restart.
  JobRunResult result = rig.Run(JobSource::kUnattended, OpenJobRule::kSetAside);
  EXPECT_EQ(result.end, JobEnd::kSetAside);
  EXPECT_EQ(ExitStatusFor(result), 4);
  EXPECT_TRUE(rig.link.Commands().empty());
  EXPECT_EQ(rig.FailedCopies().size(), 1u);
}

TEST(JobRun, ARefusedJobSendsNothingAndIsSetAsideWithItsReason) {
  Rig rig;
  rig.Job();
  // Number 13 marks the job itself as refused, so it is set aside even when unattended. Number 53
  // in the next test, thrown at the same point, leaves an unattended job free to be tried again.
  rig.throw_before = Failure(13, "Λάθος στο αρχείο εκτύπωσης: γραμμή 2, στήλη 7 (ποσό): «1a5b»");
  JobRunResult result = rig.Run(JobSource::kUnattended);
  EXPECT_EQ(result.end, JobEnd::kSetAside);
  EXPECT_TRUE(result.refused);
  EXPECT_EQ(ExitStatusFor(result), 1);
  EXPECT_TRUE(rig.link.Commands().empty());
  ASSERT_EQ(rig.view.Boxes().size(), 1u);
  EXPECT_NE(rig.view.Boxes()[0].text.find("«1a5b»"), std::string::npos);
  ASSERT_EQ(rig.FailedCopies().size(), 1u);
  EXPECT_NE(rig.NoteOf(rig.FailedCopies()[0]).find("«1a5b»"), std::string::npos);
}

TEST(JobRun, AFailureBeforeAnyCommandLeavesNoRecord) {
  Rig rig;
  rig.Job();
  rig.throw_before = Failure(53, "vats.dat: No such file or directory");
  JobRunResult unattended = rig.Run(JobSource::kUnattended);
  EXPECT_EQ(unattended.end, JobEnd::kFailed);
  EXPECT_EQ(ExitStatusFor(unattended), 1);
  EXPECT_EQ(rig.ledger->QueryKey(unattended.key).status, LedgerStatus::kUnknown) << "may simply be tried again";
  EXPECT_TRUE(rig.FailedCopies().empty());

  // The polling loop would delete it: it is set aside instead.
  JobRunResult polled = rig.Run(JobSource::kPrintManager);
  EXPECT_EQ(polled.end, JobEnd::kSetAside);
  EXPECT_EQ(rig.FailedCopies().size(), 1u);
}

TEST(JobRun, APortThatCannotBeOpenedLeavesTheJobUntouched) {
  Rig rig;
  rig.Job();
  rig.port_opens = false;
  JobRunResult result = rig.Run();
  EXPECT_EQ(result.end, JobEnd::kNotStarted);
  EXPECT_TRUE(result.port_unavailable);
  EXPECT_TRUE(rig.link.Commands().empty());
  // With no record and the file unchanged, a later run starts from the first command.
  EXPECT_EQ(rig.ledger->QueryKey(result.key).status, LedgerStatus::kUnknown);
  EXPECT_EQ(Scratch::ReadPath(rig.dir.Path("print.1")), "a receipt\r\n");
}

TEST(JobRun, OnlyAnOrdinaryFileIsAJobAndTheOperatorIsToldOnce) {
  Rig rig;
  // Opening a FIFO for reading normally blocks until a writer comes, so the kind of file has to be
  // known before it is read. `Job()` is not called because `mkfifo` fails if the name exists.
  ASSERT_EQ(::mkfifo(rig.dir.Path("print.1").c_str(), 0600), 0);
  for (int tick = 0; tick < 3; ++tick) {
    JobRunResult result = rig.Run();
    EXPECT_EQ(result.end, JobEnd::kNotStarted);
  }
  EXPECT_TRUE(rig.link.Commands().empty());
  // Three runs, one box: the same runner keeps track of what it has already reported.
  ASSERT_EQ(rig.view.Boxes().size(), 1u);
  EXPECT_NE(rig.view.Boxes()[0].text.find("δεν είναι κανονικό αρχείο"), std::string::npos);
}

TEST(JobRun, AnEndingProgramCutsTheJobWithoutAMessage) {
  Rig rig;
  rig.Job();
  rig.link.errors = {0, -6};
  JobRunResult result = rig.Run(JobSource::kUnattended);
  EXPECT_EQ(result.end, JobEnd::kInterrupted);
  EXPECT_TRUE(result.program_ending);
  EXPECT_TRUE(rig.view.Boxes().empty());
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX2* ", "KX120R2A"}));
  // Command 1 was acknowledged and command 2 was cut off, so 2 stays in flight in the ledger and
  // the next start can tell that its fate is unknown.
  EXPECT_EQ(rig.ledger->QueryKey(result.key).in_flight, 2);
}

TEST(JobRun, AFailedFolderThatIsALinkIsRefusedAndTheJobIsNotGivenUp) {
  Rig rig;
  rig.Job();
  fs::create_directory(rig.dir.Path("elsewhere"));
  fs::create_directory_symlink(rig.dir.Path("elsewhere"), rig.dir.Path("failed"));
  rig.throw_before = Failure(13, "Λάθος στο αρχείο εκτύπωσης");
  JobRunResult result = rig.Run();
  EXPECT_EQ(result.end, JobEnd::kNotStarted) << "without its copy the job stays";
  EXPECT_TRUE(fs::is_empty(rig.dir.Path("elsewhere")));
  // Number 13 would normally set the job aside. The copy has to succeed before the ledger records
  // that, otherwise the job would be closed with no copy kept.
  EXPECT_EQ(rig.ledger->QueryKey(result.key).status, LedgerStatus::kUnknown);
}

}  // namespace
}  // namespace ermolux
