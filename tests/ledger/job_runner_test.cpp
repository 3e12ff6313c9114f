// One job's run under the ledger, on real files with a scripted register:
// what reaches the register, what the ledger holds, what lands in failed/,
// what the operator is told and the unattended job's exit status, for every
// end; and that the bytes printed, hashed and copied are one set.
#include "ledger/job_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/failure.h"
#include "ledger_files.h"
#include "support/file_size_limit.h"
#include "receipt/job_check.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;
using Commands = std::vector<std::string>;

// A register of the test's own: every command acknowledged unless a result
// is scripted for its text or for the next exchanges.
class ScriptedRegister : public CommandChannel {
 public:
  ExchangeOutcome Exchange(const std::string& command) override {
    ExchangeResult result = ExchangeResult::kAcknowledged;
    if (auto it = result_for.find(command); it != result_for.end()) {
      result = it->second;
    } else if (!results.empty()) {
      result = results.front();
      results.pop_front();
    }
    ExchangeOutcome outcome;
    outcome.result = result;
    switch (result) {
      case ExchangeResult::kAcknowledged:
        break;
      case ExchangeResult::kRefused:
        outcome.error = refusal;
        break;
      case ExchangeResult::kUnanswered:
        outcome.error = outcome.silent_error = kNoAnswer;
        break;
      case ExchangeResult::kUnsent:
      case ExchangeResult::kDeviceLost:
        outcome.error = outcome.silent_error = kDeviceGone;
        break;
      case ExchangeResult::kCancelled:
        outcome.error = outcome.silent_error = kWaitCancelled;
        break;
    }
    if (auto it = answers_for.find(command); it != answers_for.end()) {
      outcome.writes = outcome.answers = it->second;
    }
    if (result != ExchangeResult::kUnsent) sent.push_back(command);
    if (on_exchange) on_exchange(sent.size());
    return outcome;
  }

  Commands sent;
  std::map<std::string, ExchangeResult> result_for;
  // Commands written again and answered this many times.
  std::map<std::string, int> answers_for;
  std::deque<ExchangeResult> results;
  std::int16_t refusal = 2;  // "Τέλος Χαρτιού !"
  std::function<void(std::size_t sent)> on_exchange;
};

// What the station is told, in order.
class RecordingObserver : public JobObserver {
 public:
  void Event(const PlanEvent& event) override {
    calls.push_back("event " + std::to_string(event.value));
  }
  void BeforeCommand(const PlannedCommand& command) override { calls.push_back("> " + command.bytes); }
  void AfterCommand(const PlannedCommand& command, const ExchangeOutcome&) override {
    calls.push_back("< " + command.bytes);
  }
  bool ContinueOpenJob(const OpenJobQuestion& question) override {
    questions.push_back(question);
    return continue_answer;
  }
  void Tell(const std::string& text) override { told.push_back(text); }

  std::vector<std::string> calls;
  std::vector<OpenJobQuestion> questions;
  std::vector<std::string> told;
  bool continue_answer = true;
};

// The kind a command of the tests' receipts is: "KXST" the subtotal key, a
// payment key ("T" after the amount), a sale otherwise.
CommandKind KindOf(const std::string& command) {
  if (command == "KXST") return CommandKind::kSubtotal;
  const std::size_t t = command.find('T', 2);
  if (t != std::string::npos && command.find_first_not_of("0123456789", 2) == t)
    return CommandKind::kPayment;
  return CommandKind::kSale;
}

// A plan of one command a line of the job's bytes, each line's command
// preceded by a progress event: a translator of the test's own.
Plan OneCommandALine(std::string_view bytes) {
  Plan plan;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line(bytes.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty()) continue;
    ++plan.lines;
    plan.events.push_back(
        {plan.commands.size(), PlanEventKind::kProgressValue, static_cast<int>(plan.lines), plan.lines});
    plan.commands.push_back({line, KindOf(line), plan.lines, 2, false});
  }
  return plan;
}

const std::string kReceipt = "KX2* \r\nKX120R2A\r\nKX350R1B\r\nKXST\r\nKX1919T1\r\n";
const Commands kCommands = {"KX2* ", "KX120R2A", "KX350R1B", "KXST", "KX1919T1"};

// A station's worth of parts for running jobs: the register, the ledger in
// the working folder, the runner.
class Rig {
 public:
  Rig() { Restart(); }

  // A new process: a fresh ledger object and runner over the same files.
  void Restart() {
    runner.reset();
    ledger.reset();
    ledger = std::make_unique<Ledger>(dir.Path(Ledger::kFileName));
    runner = std::make_unique<JobRunner>(*ledger, reg, dir.Path());
  }

  std::string Job(const std::string& bytes = kReceipt) { return dir.Write("print.1", bytes); }

  JobRunResult Run(JobSource source = JobSource::kPrintManager,
                   OpenJobRule rule = OpenJobRule::kSetAside) {
    JobRequest request;
    request.path = dir.Path("print.1");
    request.source = source;
    request.rule = rule;
    return runner->Run(request, translate, observer, [this] { return port_opens; });
  }

  std::vector<fs::path> FailedCopies() const {
    std::vector<fs::path> copies;
    if (!fs::exists(dir.Path("failed"))) return copies;
    for (const auto& entry : fs::directory_iterator(dir.Path("failed")))
      if (entry.path().string().find(".note.txt") == std::string::npos) copies.push_back(entry.path());
    return copies;
  }
  std::string NoteOf(const fs::path& copy) const {
    return Scratch::ReadPath(copy.string() + ".note.txt");
  }
  std::vector<std::string> LedgerLines() const {
    std::vector<std::string> lines;
    std::string text = dir.Read(Ledger::kFileName);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  Scratch dir;
  ScriptedRegister reg;
  RecordingObserver observer;
  JobTranslation translate = OneCommandALine;
  std::unique_ptr<Ledger> ledger;
  std::unique_ptr<JobRunner> runner;
  bool port_opens = true;
};

TEST(JobRunner, EveryCommandAcknowledgedIsPrintedAndNeverSentAgain) {
  Rig rig;
  rig.Job();
  JobRunResult first = rig.Run();
  EXPECT_EQ(first.end, JobEnd::kPrinted);
  EXPECT_EQ(ExitStatusFor(first.end), 0);
  EXPECT_EQ(first.commands, 5);
  EXPECT_EQ(first.acknowledged, 5);
  EXPECT_EQ(rig.reg.sent, kCommands);
  EXPECT_TRUE(rig.FailedCopies().empty());
  EXPECT_TRUE(rig.observer.told.empty());
  EXPECT_EQ(rig.ledger->QueryKey(first.key).acknowledged, 5);
  EXPECT_EQ(rig.ledger->QueryKey(first.key).planned_commands, 5);

  // The file could not be deleted; a restart finds it again.
  rig.Restart();
  JobRunResult again = rig.Run();
  EXPECT_EQ(again.end, JobEnd::kAlreadyPrinted);
  EXPECT_EQ(ExitStatusFor(again.end), 0);
  EXPECT_EQ(rig.reg.sent, kCommands) << "nothing was sent twice";
}

TEST(JobRunner, EachCommandCostsTheLedgerOneWrite) {
  Rig rig;
  rig.Job();
  rig.Run();
  const std::vector<std::string> lines = rig.LedgerLines();
  // "started", one "sending" a command (each but the first carrying the
  // acknowledgement of the one before), "completed" with the last one's.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[0].find("\tstarted\t"), std::string::npos);
  EXPECT_NE(lines[0].find("\tcommands=5\t"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\tplan=" + PlanHash(OneCommandALine(kReceipt))), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\tsending\t"), std::string::npos);
  EXPECT_EQ(lines[1].find("ack="), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("\tcommand=3\tack=2"), std::string::npos) << lines[3];
  EXPECT_NE(lines[6].find("\tcompleted\t"), std::string::npos);
  EXPECT_NE(lines[6].find("ack=5"), std::string::npos) << lines[6];
}

TEST(JobRunner, EventsComeJustBeforeTheirCommandsAndOutcomesJustAfter) {
  Rig rig;
  rig.Job("KX1\r\nKX2\r\n");
  rig.Run();
  EXPECT_EQ(rig.observer.calls,
            (std::vector<std::string>{"event 1", "> KX1", "< KX1", "event 2", "> KX2", "< KX2"}));
}

TEST(JobRunner, RefusedCommandsArePrintedWithFailuresAndCopied) {
  Rig rig;
  rig.Job();
  rig.reg.result_for["KX120R2A"] = ExchangeResult::kRefused;
  JobRunResult result = rig.Run();
  EXPECT_EQ(result.end, JobEnd::kPrintedWithFailures);
  EXPECT_EQ(ExitStatusFor(result.end), 3);
  EXPECT_EQ(rig.reg.sent, kCommands) << "the job goes on past a refused command";
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures[0].number, 2);
  EXPECT_EQ(result.failures[0].text, "Τέλος Χαρτιού !");
  const auto copies = rig.FailedCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(Scratch::ReadPath(copies[0].string()), kReceipt);
  const std::string note = rig.NoteOf(copies[0]);
  EXPECT_NE(note.find("Αποτέλεσμα: τυπώθηκε με αποτυχίες"), std::string::npos) << note;
  EXPECT_NE(note.find("Τέλος Χαρτιού !"), std::string::npos) << note;
  const LedgerJob job = rig.ledger->QueryKey(result.key);
  EXPECT_EQ(job.status, LedgerStatus::kCompleted);
  EXPECT_EQ(job.acknowledged, 4);
  ASSERT_EQ(job.refused.size(), 1u);
  EXPECT_EQ(job.refused[0].item, "KX120R2A") << "the item as the register prints it, for the reports";
  EXPECT_FALSE(job.ReceiptOpen()) << "its payment was acknowledged";
}

// A command the register answered twice after it was written again may be
// on the receipt twice: the job goes on (the item is there), but it is
// never called printed whole, and the note and the ledger name the command.
TEST(JobRunner, ACommandAnsweredTwiceIsPrintedWithFailuresNeverPrinted) {
  Rig rig;
  rig.Job();
  rig.reg.answers_for["KX120R2A"] = 2;
  JobRunResult result = rig.Run();
  EXPECT_EQ(result.end, JobEnd::kPrintedWithFailures);
  EXPECT_EQ(ExitStatusFor(result.end), 3);
  EXPECT_EQ(rig.reg.sent, kCommands) << "the job goes on";
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures[0].number, 2);
  EXPECT_EQ(result.failures[0].answers, 2);
  EXPECT_NE(result.failures[0].text.find("Ελέγξτε την απόδειξη"), std::string::npos);
  const auto copies = rig.FailedCopies();
  ASSERT_EQ(copies.size(), 1u);
  const std::string note = rig.NoteOf(copies[0]);
  EXPECT_NE(note.find("Εντολή 2 «KX120R2A» (KX120R2A): η ταμειακή απάντησε 2 φορές: Η ταμειακή "
                      "απάντησε 2 φορές στην ίδια εντολή: ίσως την καταχώρησε δύο φορές."),
            std::string::npos)
      << note;
  const LedgerJob job = rig.ledger->QueryKey(result.key);
  EXPECT_EQ(job.end_detail, "printed-with-failures");
  EXPECT_EQ(job.acknowledged, 5);
  ASSERT_EQ(job.keyed_twice.size(), 1u);
  EXPECT_EQ(job.keyed_twice[0].command, 2);
}

// Whether the register took a command it never answered is unknown: the rest
// of the receipt is not built on a guess. The job ends there, kept, and its
// receipt stays open until the operator resolves it.
TEST(JobRunner, AnUnansweredCommandEndsTheJobAndLeavesItsReceiptOpen) {
  Rig rig;
  rig.Job();
  rig.reg.result_for["KX350R1B"] = ExchangeResult::kUnanswered;
  JobRunResult result = rig.Run();
  EXPECT_EQ(result.end, JobEnd::kUnanswered);
  EXPECT_EQ(ExitStatusFor(result.end), 4);
  EXPECT_EQ(rig.reg.sent, (Commands{"KX2* ", "KX120R2A", "KX350R1B"})) << "nothing after it";
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures[0].text, "Ο Φορολ. Εκτυπωτής δεν Απαντά σε εντολή !");
  EXPECT_TRUE(rig.FailedCopies().empty()) << "kept in place";
  const auto holder = rig.runner->OpenReceipt();
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->key, result.key);
  EXPECT_EQ(holder->in_flight, 3);
}

TEST(JobRunner, ASilentCommandTheRegisterRefusesCountsAsTheSilentCallerReadsIt) {
  Rig rig;
  rig.Job("KXT1\r\n");
  rig.translate = [](std::string_view bytes) {
    Plan plan = OneCommandALine(bytes);
    plan.commands[0].silent = true;
    return plan;
  };
  rig.reg.results = {ExchangeResult::kRefused};
  EXPECT_EQ(rig.Run().end, JobEnd::kPrinted) << "a silent refusal leaves LastError at 0";
}

// The host rewrites the job file while it prints: the ledger's hash, the
// commands sent and the copy in failed/ all come from the bytes read at the
// job's start.
TEST(JobRunner, AFileRewrittenWhileItPrintsChangesNothingOfTheJob) {
  Rig rig;
  const std::string path = rig.Job();
  const std::string rewritten = "KX9999R1X\r\nKX9999T1\r\n";
  rig.reg.on_exchange = [&](std::size_t sent) {
    if (sent == 1) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << rewritten;
    }
  };
  rig.reg.result_for["KX350R1B"] = ExchangeResult::kRefused;
  JobRunResult result = rig.Run();
  EXPECT_EQ(result.end, JobEnd::kPrintedWithFailures);
  EXPECT_EQ(rig.reg.sent, kCommands);
  EXPECT_EQ(rig.ledger->QueryKey(result.key).identity.sha256, Sha256Hex(kReceipt));
  const auto copies = rig.FailedCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(Scratch::ReadPath(copies[0].string()), kReceipt);
  EXPECT_EQ(Scratch::ReadPath(path), rewritten) << "the host's new file is left to it";
}

TEST(JobRunner, ADeviceGoneBetweenTwoCommandsGoesOnByItselfWhenItIsBack) {
  Rig rig;
  rig.Job();
  rig.reg.results = {ExchangeResult::kAcknowledged, ExchangeResult::kAcknowledged,
                     ExchangeResult::kUnsent};
  JobRunResult lost = rig.Run();
  EXPECT_EQ(lost.end, JobEnd::kDeviceLost);
  EXPECT_EQ(ExitStatusFor(lost.end), 4);
  EXPECT_EQ(lost.acknowledged, 2);
  ASSERT_EQ(rig.observer.told.size(), 1u);
  EXPECT_NE(rig.observer.told[0].find("χάθηκε"), std::string::npos);
  EXPECT_TRUE(rig.FailedCopies().empty()) << "kept in place, not set aside";

  rig.reg.sent.clear();
  JobRunResult back = rig.Run();  // the same run sees the register again
  EXPECT_EQ(back.end, JobEnd::kPrinted);
  EXPECT_TRUE(back.continued);
  EXPECT_EQ(back.acknowledged, 5);
  EXPECT_EQ(rig.reg.sent, (Commands{"KX350R1B", "KXST", "KX1919T1"})) << "nothing twice";
  EXPECT_TRUE(rig.observer.questions.empty()) << "no question: it went on by itself";
}

TEST(JobRunner, AReceiptLeftOpenWithACommandInFlightWaitsForTheOperatorsWord) {
  Rig rig;
  rig.Job();
  rig.reg.results = {ExchangeResult::kAcknowledged, ExchangeResult::kAcknowledged,
                     ExchangeResult::kDeviceLost};
  EXPECT_EQ(rig.Run().end, JobEnd::kDeviceLost);

  // Started again: nothing is sent, nothing asked; the receipt waits.
  rig.Restart();
  rig.reg.sent.clear();
  JobRunResult result = rig.Run(JobSource::kPrintManager, OpenJobRule::kAsk);
  EXPECT_EQ(result.end, JobEnd::kReceiptOpen);
  EXPECT_TRUE(rig.reg.sent.empty());
  EXPECT_TRUE(rig.observer.questions.empty());
  EXPECT_TRUE(rig.FailedCopies().empty());

  // Continuing needs the operator's word on command 3, from the register's display.
  EXPECT_TRUE(rig.runner->ContinueOpenReceipt(std::nullopt).has_value());
  EXPECT_EQ(rig.runner->ContinueOpenReceipt(true), std::nullopt);  // it was taken
  result = rig.Run(JobSource::kPrintManager, OpenJobRule::kAsk);
  EXPECT_EQ(result.end, JobEnd::kPrinted);
  EXPECT_EQ(rig.reg.sent, (Commands{"KXST", "KX1919T1"})) << "on from command 4";
  EXPECT_FALSE(rig.runner->OpenReceipt().has_value());
}

// The same, and the register's display says command 3 was not taken.
TEST(JobRunner, ACommandInFlightThatWasNotTakenIsSentAgain) {
  Rig rig;
  rig.Job();
  rig.reg.results = {ExchangeResult::kAcknowledged, ExchangeResult::kAcknowledged,
                     ExchangeResult::kDeviceLost};
  rig.Run();
  rig.Restart();
  rig.reg.sent.clear();
  EXPECT_EQ(rig.runner->ContinueOpenReceipt(false), std::nullopt);
  EXPECT_EQ(rig.Run().end, JobEnd::kPrinted);
  EXPECT_EQ(rig.reg.sent, (Commands{"KX350R1B", "KXST", "KX1919T1"}));
}

// A receipt left open blocks every other job: nothing of it is sent until
// the operator resolves the receipt; settled at the register, the job that
// left it is kept in failed/ and jobs go again.
TEST(JobRunner, AReceiptLeftOpenKeepsEveryOtherJobOutUntilItIsSettled) {
  Rig rig;
  rig.Job();
  rig.reg.results = {ExchangeResult::kAcknowledged, ExchangeResult::kAcknowledged,
                     ExchangeResult::kUnsent};
  rig.Run();
  const std::string first = rig.dir.Path("print.1");
  fs::rename(first, rig.dir.Path("left.1"));
  rig.Restart();
  rig.reg.sent.clear();
  rig.Job("KX500R1C\r\nKX500T1\r\n");  // the next customer's
  EXPECT_EQ(rig.Run().end, JobEnd::kReceiptOpen);
  EXPECT_EQ(ExitStatusFor(JobEnd::kReceiptOpen), 5);
  EXPECT_TRUE(rig.reg.sent.empty()) << "nothing of the next customer's receipt goes into the open one";
  EXPECT_TRUE(fs::exists(rig.dir.Path("print.1"))) << "its file waits";

  EXPECT_EQ(rig.runner->SettleOpenReceipt(), std::nullopt);
  EXPECT_FALSE(rig.runner->OpenReceipt().has_value());
  EXPECT_EQ(rig.Run().end, JobEnd::kPrinted);
  EXPECT_EQ(rig.reg.sent, (Commands{"KX500R1C", "KX500T1"})) << "in a receipt of its own";
  EXPECT_EQ(rig.runner->SettleOpenReceipt(), "Καμία απόδειξη δεν έχει μείνει ανοιχτή στην ταμειακή.");
}

// Jobs whose files leave the receipt open (sales without the payment) keep
// a copy until a job closes that receipt. When the job that then held it is
// voided at the register, the copies print again first, in order, and the
// holder after them, whole: every item of the voided receipt once more.
TEST(JobRunner, AVoidedReceiptPrintsTheJobsItHeldAgainBeforeItsHolder) {
  Rig rig;
  const ReceiptChain chain(rig.dir.Path());
  for (const char* sales : {"KX100R1A\r\n", "KX200R1B\r\n"}) {
    rig.Job(sales);
    ASSERT_EQ(rig.Run().end, JobEnd::kPrinted);
    fs::remove(rig.dir.Path("print.1"));  // as the station deletes a job printed whole
  }
  EXPECT_EQ(chain.Kept().size(), 2u);
  rig.Job("KX300R1C\r\nKX600T1\r\n");  // goes on with that receipt and closes it
  rig.reg.results = {ExchangeResult::kAcknowledged, ExchangeResult::kUnanswered};
  ASSERT_EQ(rig.Run().end, JobEnd::kUnanswered);
  ASSERT_TRUE(rig.runner->OpenReceipt().has_value());

  EXPECT_EQ(rig.runner->VoidOpenReceipt(), std::nullopt);
  EXPECT_EQ(chain.Reprints().size(), 2u);
  rig.Restart();
  rig.reg.sent.clear();
  EXPECT_EQ(rig.Run().end, JobEnd::kPrinted);
  EXPECT_EQ(rig.reg.sent, (Commands{"KX100R1A", "KX200R1B", "KX300R1C", "KX600T1"}));
  EXPECT_TRUE(chain.Reprints().empty());
  EXPECT_TRUE(chain.Kept().empty()) << "the new receipt closed";
  EXPECT_FALSE(rig.runner->OpenReceipt().has_value());
}

// A reprint cut short holds the receipt as any job would; the holder waits
// for it, and voiding again prints the copy again from its start.
TEST(JobRunner, AReprintCutShortHoldsTheReceiptUntilItIsResolved) {
  Rig rig;
  const ReceiptChain chain(rig.dir.Path());
  rig.Job("KX100R1A\r\nKX200R1B\r\n");
  ASSERT_EQ(rig.Run().end, JobEnd::kPrinted);
  fs::remove(rig.dir.Path("print.1"));
  rig.Job("KX300R1C\r\nKX600T1\r\n");
  rig.reg.results = {ExchangeResult::kUnanswered};
  ASSERT_EQ(rig.Run().end, JobEnd::kUnanswered);
  ASSERT_EQ(rig.runner->VoidOpenReceipt(), std::nullopt);

  rig.reg.results = {ExchangeResult::kAcknowledged, ExchangeResult::kUnanswered};
  rig.reg.sent.clear();
  EXPECT_EQ(rig.Run().end, JobEnd::kReceiptOpen) << "its earlier job's reprint holds the receipt";
  EXPECT_EQ(rig.reg.sent, (Commands{"KX100R1A", "KX200R1B"}));
  const std::optional<LedgerJob> holder = rig.runner->OpenReceipt();
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->identity.path, chain.Reprints().at(0));

  EXPECT_EQ(rig.runner->VoidOpenReceipt(), std::nullopt);
  rig.reg.sent.clear();
  EXPECT_EQ(rig.Run().end, JobEnd::kPrinted);
  EXPECT_EQ(rig.reg.sent, (Commands{"KX100R1A", "KX200R1B", "KX300R1C", "KX600T1"}));
  EXPECT_TRUE(chain.Reprints().empty());
  EXPECT_TRUE(chain.Kept().empty());
}

// Settled by hand at the register: the copies of its jobs are not needed.
TEST(JobRunner, ASettledReceiptForgetsTheJobsItHeld) {
  Rig rig;
  const ReceiptChain chain(rig.dir.Path());
  rig.Job("KX100R1A\r\n");
  ASSERT_EQ(rig.Run().end, JobEnd::kPrinted);
  fs::remove(rig.dir.Path("print.1"));
  rig.Job("KX300R1C\r\nKX600T1\r\n");
  rig.reg.results = {ExchangeResult::kUnanswered};
  ASSERT_EQ(rig.Run().end, JobEnd::kUnanswered);
  EXPECT_EQ(chain.Kept().size(), 1u);
  EXPECT_EQ(rig.runner->SettleOpenReceipt(), std::nullopt);
  EXPECT_TRUE(chain.Kept().empty());
  EXPECT_TRUE(chain.Reprints().empty());
}

// A job left open before its receipt began (its first command never left):
// no receipt is open, and the old rule holds: the operator may continue it.
TEST(JobRunner, AJobLeftOpenBeforeItsReceiptBeganIsAskedAbout) {
  Rig rig;
  rig.Job();
  rig.reg.results = {ExchangeResult::kUnsent};
  EXPECT_EQ(rig.Run().end, JobEnd::kDeviceLost);
  EXPECT_FALSE(rig.runner->OpenReceipt().has_value());
  rig.Restart();
  rig.reg.sent.clear();
  JobRunResult result = rig.Run(JobSource::kPrintManager, OpenJobRule::kAsk);
  EXPECT_EQ(result.end, JobEnd::kPrinted);
  ASSERT_EQ(rig.observer.questions.size(), 1u);
  EXPECT_TRUE(rig.observer.questions[0].offers_continue);
  EXPECT_EQ(rig.reg.sent, kCommands);
}

TEST(JobRunner, AfterARestartTheOperatorMayContinueAReceiptInterruptedBetweenCommands) {
  Rig rig;
  rig.Job();
  rig.reg.results = {ExchangeResult::kAcknowledged, ExchangeResult::kUnsent};
  EXPECT_EQ(rig.Run().end, JobEnd::kDeviceLost);
  rig.Restart();
  rig.reg.sent.clear();
  EXPECT_EQ(rig.Run(JobSource::kPrintManager, OpenJobRule::kAsk).end, JobEnd::kReceiptOpen);
  EXPECT_EQ(rig.runner->ContinueOpenReceipt(std::nullopt), std::nullopt) << "nothing was in flight";
  JobRunResult result = rig.Run(JobSource::kPrintManager, OpenJobRule::kAsk);
  EXPECT_EQ(result.end, JobEnd::kPrinted);
  EXPECT_EQ(rig.reg.sent, (Commands{"KX120R2A", "KX350R1B", "KXST", "KX1919T1"}));
  EXPECT_EQ(rig.ledger->QueryKey(result.key).acknowledged, 5);
}

// vats.dat or the settings changed between the two runs: the job's commands
// from its next one on would not be those the register's open receipt
// expects.
TEST(JobRunner, AReceiptWhoseJobNowTranslatesToOtherCommandsIsNeverContinued) {
  Rig rig;
  rig.Job();
  rig.reg.results = {ExchangeResult::kAcknowledged, ExchangeResult::kUnsent};
  EXPECT_EQ(rig.Run().end, JobEnd::kDeviceLost);
  rig.Restart();
  rig.reg.sent.clear();
  rig.observer.told.clear();
  rig.translate = [](std::string_view bytes) {
    Plan plan = OneCommandALine(bytes);
    plan.commands[1].bytes = "KX120R3A";  // another VAT category
    return plan;
  };
  EXPECT_EQ(rig.runner->ContinueOpenReceipt(std::nullopt), std::nullopt);
  JobRunResult result = rig.Run(JobSource::kPrintManager, OpenJobRule::kAsk);
  EXPECT_EQ(result.end, JobEnd::kReceiptOpen);
  EXPECT_TRUE(rig.reg.sent.empty());
  ASSERT_EQ(rig.observer.told.size(), 1u);
  EXPECT_NE(rig.observer.told[0].find("δεν μπορεί να συνεχιστεί"), std::string::npos);
}

TEST(JobRunner, HeadlessAndUnattendedAJobLeftOpenBeforeItsReceiptIsSetAside) {
  Rig rig;
  rig.Job();
  rig.reg.results = {ExchangeResult::kUnsent};
  rig.Run(JobSource::kUnattended);
  rig.Restart();
  rig.reg.sent.clear();
  JobRunResult result = rig.Run(JobSource::kUnattended, OpenJobRule::kSetAside);
  EXPECT_EQ(result.end, JobEnd::kSetAside);
  EXPECT_EQ(ExitStatusFor(result.end), 4);
  EXPECT_TRUE(rig.reg.sent.empty());
  EXPECT_EQ(rig.FailedCopies().size(), 1u);
}

TEST(JobRunner, ARefusedJobSendsNothingAndIsSetAsideWithItsReason) {
  Rig rig;
  rig.Job();
  rig.translate = [](std::string_view) -> Plan {
    throw JobRefused(JobFieldProblem{2, 7, "ποσό", "1a5b"});
  };
  JobRunResult result = rig.Run(JobSource::kUnattended);
  EXPECT_EQ(result.end, JobEnd::kRefused);
  EXPECT_EQ(ExitStatusFor(result.end), 1);
  EXPECT_TRUE(rig.reg.sent.empty());
  ASSERT_EQ(rig.observer.told.size(), 1u);
  EXPECT_NE(rig.observer.told[0].find("1a5b"), std::string::npos);
  ASSERT_EQ(rig.FailedCopies().size(), 1u);
  EXPECT_NE(rig.NoteOf(rig.FailedCopies()[0]).find("1a5b"), std::string::npos);
  EXPECT_EQ(rig.ledger->QueryKey(result.key).status, LedgerStatus::kSetAside);
}

TEST(JobRunner, AJobThatCannotBeTranslatedLeavesNoRecordUnattended) {
  Rig rig;
  rig.Job();
  rig.translate = [](std::string_view) -> Plan {
    throw Failure(429, "the code-page converter could not be created");
  };
  JobRunResult unattended = rig.Run(JobSource::kUnattended);
  EXPECT_EQ(unattended.end, JobEnd::kFailed);
  EXPECT_EQ(ExitStatusFor(unattended.end), 1);
  EXPECT_EQ(rig.ledger->QueryKey(unattended.key).status, LedgerStatus::kUnknown)
      << "may simply be tried again";
  EXPECT_TRUE(rig.FailedCopies().empty());

  // The polling loop would take it again and again: it is set aside instead.
  JobRunResult polled = rig.Run(JobSource::kPrintManager);
  EXPECT_EQ(polled.end, JobEnd::kSetAside);
  EXPECT_EQ(rig.FailedCopies().size(), 1u);
}

TEST(JobRunner, APortThatCannotBeOpenedLeavesTheJobUntouched) {
  Rig rig;
  rig.Job();
  rig.port_opens = false;
  JobRunResult result = rig.Run();
  EXPECT_EQ(result.end, JobEnd::kNoPort);
  EXPECT_TRUE(rig.reg.sent.empty());
  EXPECT_EQ(rig.ledger->QueryKey(result.key).status, LedgerStatus::kUnknown);
  EXPECT_EQ(Scratch::ReadPath(rig.dir.Path("print.1")), kReceipt);
}

struct NotAJobCase {
  const char* name;
  std::function<void(const Rig&)> make;
};

class NotAJob : public ::testing::TestWithParam<NotAJobCase> {};

TEST_P(NotAJob, IsNeverSentAndTheOperatorIsToldOnce) {
  Rig rig;
  GetParam().make(rig);
  for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(rig.Run().end, JobEnd::kNotStarted);
  EXPECT_TRUE(rig.reg.sent.empty());
  ASSERT_EQ(rig.observer.told.size(), 1u);
  EXPECT_NE(rig.observer.told[0].find("δεν είναι κανονικό αρχείο"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAJob,
    ::testing::Values(
        NotAJobCase{"Fifo",
                    [](const Rig& rig) {
                      ASSERT_EQ(::mkfifo(rig.dir.Path("print.1").c_str(), 0600), 0);
                    }},
        NotAJobCase{"SymbolicLink",
                    [](const Rig& rig) {
                      rig.dir.Write("secret", "KX1R1\r\n");
                      fs::create_symlink(rig.dir.Path("secret"), rig.dir.Path("print.1"));
                    }},
        NotAJobCase{"Folder", [](const Rig& rig) { fs::create_directory(rig.dir.Path("print.1")); }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(JobRunner, AnEndingProgramCutsTheJobWithoutAMessage) {
  Rig rig;
  rig.Job();
  rig.reg.results = {ExchangeResult::kAcknowledged, ExchangeResult::kCancelled};
  JobRunResult result = rig.Run(JobSource::kUnattended);
  EXPECT_EQ(result.end, JobEnd::kProgramEnding);
  EXPECT_TRUE(rig.observer.told.empty());
  EXPECT_EQ(rig.reg.sent, (Commands{"KX2* ", "KX120R2A"}));
  EXPECT_EQ(rig.ledger->QueryKey(result.key).in_flight, 2);
}

TEST(JobRunner, AFailedFolderThatIsALinkIsRefusedAndTheJobIsNotGivenUp) {
  Rig rig;
  rig.Job();
  fs::create_directory(rig.dir.Path("elsewhere"));
  fs::create_directory_symlink(rig.dir.Path("elsewhere"), rig.dir.Path("failed"));
  rig.translate = [](std::string_view) -> Plan { throw JobRefused(JobFieldProblem{1, 7, "ποσό", "x"}); };
  JobRunResult result = rig.Run();
  EXPECT_EQ(result.end, JobEnd::kNotStarted) << "without its copy the job stays";
  EXPECT_TRUE(fs::is_empty(rig.dir.Path("elsewhere")));
  EXPECT_EQ(rig.ledger->QueryKey(result.key).status, LedgerStatus::kUnknown);
}

// ------------------------------------------- a ledger that cannot be written

// The disk fills while a job prints: the ledger's next write after command
// `cut` fails (whole, or after part of its line). Nothing more is sent; the
// records the ledger could not take are written once it can be, and the job
// then stands as it truly is: printed, going on by itself from its next
// command, or waiting for the operator where the register's part is unknown.
struct LedgerCutCase {
  const char* name;
  int cut;                    // the ledger fails after this exchange
  ExchangeResult at_cut;      // the register's outcome of that exchange
  bool partial;               // part of the failing record reaches the file
  Commands sent_before;       // what reached the register by then
  LedgerStatus status_after;  // once the ledger took what it owed
  bool goes_on;               // the job may go on by itself
  bool with_failures;         // printed with failures in the end
};

class LedgerCut : public ::testing::TestWithParam<LedgerCutCase> {};

TEST_P(LedgerCut, NothingMoreIsSentAndTheJobStandsAsItTrulyIsOnceTheLedgerCanBeWritten) {
  const LedgerCutCase& row = GetParam();
  Rig rig;
  rig.Job();
  std::unique_ptr<testing::FileSizeLimit> full;
  int exchanges = 0;
  rig.reg.results = {ExchangeResult::kAcknowledged, ExchangeResult::kAcknowledged,
                     ExchangeResult::kAcknowledged, ExchangeResult::kAcknowledged,
                     ExchangeResult::kAcknowledged};
  rig.reg.results[static_cast<std::size_t>(row.cut) - 1] = row.at_cut;
  rig.reg.on_exchange = [&](std::size_t) {
    if (++exchanges != row.cut) return;
    full = std::make_unique<testing::FileSizeLimit>(
        testing::FileSizeLimit::SizeOf(rig.dir.Path(Ledger::kFileName)) + (row.partial ? 12 : 0));
    ASSERT_TRUE(full->ok());
  };
  EXPECT_THROW(rig.Run(), Failure);
  EXPECT_EQ(rig.reg.sent, row.sent_before) << "nothing past the failure";
  EXPECT_TRUE(rig.runner->LedgerBehind());
  // Still full: nothing is written, nothing is sent, and the job stays owed.
  EXPECT_THROW(rig.runner->CatchUpLedger(), Failure);
  EXPECT_THROW(rig.Run(), Failure);
  EXPECT_EQ(rig.reg.sent, row.sent_before);
  EXPECT_TRUE(rig.runner->LedgerBehind());

  full->Lift();
  const std::optional<JobRunResult> caught = rig.runner->CatchUpLedger();
  ASSERT_TRUE(caught.has_value());
  EXPECT_FALSE(rig.runner->LedgerBehind());
  const LedgerJob recorded = rig.ledger->QueryKey(caught->key);
  EXPECT_EQ(recorded.status, row.status_after);
  if (row.status_after == LedgerStatus::kOpen) {
    const std::optional<LedgerJob> holder = rig.runner->OpenReceipt();
    ASSERT_TRUE(holder.has_value()) << "the receipt stays open at the register";
    EXPECT_EQ(rig.runner->MayContinue(*holder), row.goes_on);
    const JobRunResult again = rig.Run();
    if (row.goes_on) {
      EXPECT_EQ(again.end, row.with_failures ? JobEnd::kPrintedWithFailures : JobEnd::kPrinted);
      EXPECT_EQ(rig.reg.sent, kCommands) << "every command once";
    } else {
      EXPECT_EQ(again.end, JobEnd::kReceiptOpen) << "the operator reads the register's display first";
      EXPECT_EQ(rig.reg.sent, row.sent_before);
    }
  } else {
    EXPECT_EQ(caught->end, row.with_failures ? JobEnd::kPrintedWithFailures : JobEnd::kPrinted);
    // Printed; a payment the register refused leaves its receipt open there.
    EXPECT_EQ(rig.runner->OpenReceipt().has_value(), row.at_cut == ExchangeResult::kRefused);
  }
  if (row.with_failures && rig.reg.sent == kCommands) {
    const auto copies = rig.FailedCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(rig.NoteOf(copies[0]).find("Τέλος Χαρτιού !"), std::string::npos) << rig.NoteOf(copies[0]);
  }

  // The file says the same to the next process.
  const LedgerJob before_restart = rig.ledger->QueryKey(caught->key);
  rig.Restart();
  const LedgerJob reread = rig.ledger->QueryKey(caught->key);
  EXPECT_EQ(reread.status, before_restart.status);
  EXPECT_EQ(reread.acknowledged, before_restart.acknowledged);
  EXPECT_EQ(reread.next_command, before_restart.next_command);
  EXPECT_EQ(reread.in_flight, before_restart.in_flight);
  EXPECT_EQ(reread.ReceiptOpen(), before_restart.ReceiptOpen());
  EXPECT_EQ(rig.ledger->damaged_lines(), row.partial ? 1 : 0);
}

const Commands kFirstTwo = {"KX2* ", "KX120R2A"};
const Commands kFirstThree = {"KX2* ", "KX120R2A", "KX350R1B"};

INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerCut,
    ::testing::Values(LedgerCutCase{"BetweenTwoCommands", 2, ExchangeResult::kAcknowledged, false,
                                    kFirstTwo, LedgerStatus::kOpen, true, false},
                      LedgerCutCase{"PartWayThroughARecord", 2, ExchangeResult::kAcknowledged, true,
                                    kFirstTwo, LedgerStatus::kOpen, true, false},
                      LedgerCutCase{"AtARefusedCommand", 2, ExchangeResult::kRefused, false, kFirstTwo,
                                    LedgerStatus::kOpen, true, true},
                      LedgerCutCase{"AtTheEnd", 5, ExchangeResult::kAcknowledged, false, kCommands,
                                    LedgerStatus::kCompleted, false, false},
                      LedgerCutCase{"AtARefusedPayment", 5, ExchangeResult::kRefused, true, kCommands,
                                    LedgerStatus::kCompleted, false, true},
                      LedgerCutCase{"AtAnUnansweredCommand", 3, ExchangeResult::kUnanswered, false,
                                    kFirstThree, LedgerStatus::kOpen, false, false},
                      LedgerCutCase{"AtADeviceGoneWithTheCommandOut", 3, ExchangeResult::kDeviceLost,
                                    false, kFirstThree, LedgerStatus::kOpen, false, false},
                      LedgerCutCase{"AtADeviceGoneBeforeTheCommandLeft", 3, ExchangeResult::kUnsent,
                                    false, kFirstTwo, LedgerStatus::kOpen, true, false}),
    [](const auto& row) { return std::string(row.param.name); });

// The process ends before the ledger could be written again: the file holds
// the last command it recorded as in flight, and the receipt waits for the
// operator's word; nothing is sent by itself.
TEST(JobRunner, AJobCutByAFullLedgerAndNeverCaughtUpWaitsForTheOperator) {
  Rig rig;
  rig.Job();
  std::unique_ptr<testing::FileSizeLimit> full;
  rig.reg.on_exchange = [&](std::size_t sent) {
    if (sent == 2)
      full = std::make_unique<testing::FileSizeLimit>(
          testing::FileSizeLimit::SizeOf(rig.dir.Path(Ledger::kFileName)));
  };
  EXPECT_THROW(rig.Run(), Failure);
  full->Lift();
  rig.Restart();
  const std::optional<LedgerJob> holder = rig.runner->OpenReceipt();
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->in_flight, 2);
  EXPECT_FALSE(rig.runner->MayContinue(*holder));
  EXPECT_EQ(rig.Run().end, JobEnd::kReceiptOpen);
  EXPECT_EQ(rig.reg.sent, kFirstTwo);
  // The operator saw the second sale on the register's display.
  EXPECT_EQ(rig.runner->ContinueOpenReceipt(true), std::nullopt);
  EXPECT_EQ(rig.Run().end, JobEnd::kPrinted);
  EXPECT_EQ(rig.reg.sent, kCommands);
}

}  // namespace
}  // namespace ermolux
