/*
 * Takes one job file from reading to a recorded end. JobRunner::Run identifies the bytes, asks the
 * ledger what it knows of them, and rules out jobs that must not start. It then points the route
 * at a chain of senders, so that the interpreter's commands pass through the ledger on their way
 * to the link, and afterwards judges the run by what the sender saw. SetAside and TellOnce serve
 * several of its exits. The sets of interrupted jobs and of messages shown outlast a run, which
 * lets a later run continue a job or stay quiet.
 */
#include "ledger/job_run.h"

#include <chrono>
#include <utility>

#include "common/log.h"
#include "common/regular_file.h"
#include "link/answer_translation.h"
#include "link/serial_link.h"
#include "receipt/job_check.h"
#include "ledger/ledger_sender.h"
#include "ledger/ledger_texts.h"

namespace ermolux {
namespace {

// Measured on the steady clock, so setting the system time during a job does not distort it.
std::string Milliseconds(std::chrono::steady_clock::time_point start) {
  return std::to_string(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                 .count()) +
         " ms";
}

// The Greek text the operator saw for each failed command.
std::vector<NoteCommand> WithTexts(std::vector<NoteCommand> commands) {
  for (NoteCommand& command : commands) command.text = FailedCommandText(command.refused, command.error);
  return commands;
}

// For the log line. Command 3 refused with error 12, and 5 and 8 unanswered, give "refused 3 (12);
// unanswered 5, 8"; an empty list gives an empty string.
std::string Numbers(const std::vector<NoteCommand>& commands) {
  std::string refused;
  std::string unanswered;
  for (const NoteCommand& command : commands) {
    std::string& list = command.refused ? refused : unanswered;
    if (!list.empty()) list += ", ";
    list += std::to_string(command.number);
    if (command.refused) list += " (" + std::to_string(command.error) + ")";
  }
  std::string text;
  if (!refused.empty()) text += "refused " + refused;
  if (!unanswered.empty()) text += (text.empty() ? "" : "; ") + std::string("unanswered ") + unanswered;
  return text;
}

}  // namespace

std::string FailedCommandText(bool refused, int error) {
  if (!refused) return kNoAnswerText;
  const char* text = RegisterErrorMessage(std::to_string(error));
  // A null pointer must not reach std::string, whose construction from null is undefined.
  return text != nullptr ? text : "";
}

int ExitStatusFor(const JobRunResult& result) {
  switch (result.end) {
    case JobEnd::kPrinted:
    case JobEnd::kAlreadyPrinted:
      return 0;
    case JobEnd::kPrintedWithFailures:
      return 3;
    case JobEnd::kSetAside:
      return result.refused ? 1 : 4;
    case JobEnd::kInterrupted:
      return 4;
    case JobEnd::kNotStarted:
    case JobEnd::kFailed:
      return 1;
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new JobEnd is not handled.
  return 1;
}

// The three references are kept, not copied: the ledger, the route and the view must outlive the
// runner.
JobRunner::JobRunner(Ledger& ledger, RoutedSender& route, OperatorView& view, std::string working_folder)
    : ledger_(ledger), route_(route), view_(view), working_folder_(std::move(working_folder)) {}

// The flag is set even when the box is held back as a repeat, so ToldInLastRun still reports that
// this run had something to say. The text is part of the key: a new reason for the same path is
// shown again.
void JobRunner::TellOnce(const std::string& path, const std::string& text) {
  told_in_run_ = true;
  if (!told_.insert(path + '\n' + text).second) return;
  LogEvent(path + ": " + text, LogPriority::Error);
  view_.ShowMessage(text, "", BoxIcon::Error, BoxButtons::Ok);
}

bool JobRunner::ContinueOpenJob(const std::string& path, const LedgerJob& known, OpenJobRule rule) {
  // Run enters a key here when the device goes and the ledger says the job can continue. Such a
  // job goes on unasked, even under kSetAside. The set lives in memory, so after a restart the
  // rule or the operator decides.
  if (known.CanContinue() && interrupted_here_.count(known.key) != 0) {
    LogEvent("job " + path + " goes on from command " + std::to_string(known.next_command) +
             ": the register is back");
    return true;
  }
  if (rule == OpenJobRule::kSetAside) return false;
  const OpenJobQuestion question = AskAboutOpenJob(known);
  const BoxAnswer answer = view_.ShowMessage(question.text, "", BoxIcon::Exclamation,
                                             question.offers_continue ? BoxButtons::OkCancel : BoxButtons::Ok);
  // Without an offer to continue the box has only OK, and pressing it merely acknowledges the
  // message; the answer alone must not count as consent.
  return question.offers_continue && answer == BoxAnswer::Ok;
}

// `started` says whether the ledger already holds a record of this job. The copy is made before
// the ledger is touched, so a job is not recorded as set aside while its bytes are kept nowhere
// else.
JobRunResult JobRunner::SetAside(const std::string& path, const std::string& bytes, const JobIdentity& identity,
                                 bool started, const std::string& reason, const std::string& job_id,
                                 std::vector<NoteCommand> commands) {
  JobRunResult result;
  result.key = identity.Key();
  FailureNote note;
  note.job_path = path;
  note.outcome = "set aside";
  note.commands = std::move(commands);
  note.detail = reason;
  try {
    FailedCopy copy = CopyToFailed(working_folder_, path, bytes, note);
    result.copy_path = copy.copy_path;
  } catch (const Failure& failure) {
    // Without its copy the job is not given up: it stays where it is.
    result.end = JobEnd::kNotStarted;
    result.failure = failure;
    TellOnce(path, "Η εργασία δεν μπορεί να φυλαχτεί στον φάκελο failed: " + failure.description());
    return result;
  }
  // A job without a record gets one first, so that the entry below has something to end. The
  // number of its commands is not known here, hence -1.
  if (!started) ledger_.Started(identity, -1, job_id);
  ledger_.SetAside(result.key, reason);
  LogEvent("job set aside: " + path + ": " + reason + "; copy in " + result.copy_path, LogPriority::Error);
  result.end = JobEnd::kSetAside;
  return result;
}

JobRunResult JobRunner::Run(const std::string& path, JobSource source, OpenJobRule rule, const JobSteps& steps,
                            const std::string& job_id) {
  const auto start = std::chrono::steady_clock::now();
  told_in_run_ = false;
  // The end begins as kNotStarted, so the early returns below that leave it alone mean that
  // nothing was sent in this run.
  JobRunResult result;
  RegularFile file;
  try {
    // The key and any copy in failed/ come from this one read, so they agree even if the file
    // changes later.
    file = ReadRegularFile(path);
  } catch (const Failure& failure) {
    result.failure = failure;
    if (failure.number() == failure_number::kPathFileAccess)
      TellOnce(path, "Το αρχείο [" + path + "] δεν είναι κανονικό αρχείο και δεν εκτυπώνεται.");
    return result;
  }
  const JobIdentity identity = IdentityOf(path, file.info, file.bytes);
  result.key = identity.Key();
  LedgerJob known = ledger_.Query(identity);
  // An ended record of a repeatable job is put aside and the job treated as new. An open one is
  // kept, so an interrupted programming file is still continued or set aside like any other job.
  if (steps.repeatable && known.status != LedgerStatus::kOpen) known = LedgerJob{};
  if (known.status == LedgerStatus::kCompleted || known.status == LedgerStatus::kSetAside) {
    LogEvent("job " + path + " was " +
             (known.status == LedgerStatus::kCompleted ? "printed" : "set aside") +
             " before (ledger): not sent again");
    result.end = JobEnd::kAlreadyPrinted;
    return result;
  }
  const bool continuing = known.status == LedgerStatus::kOpen;
  if (continuing && !ContinueOpenJob(path, known, rule)) {
    // With 7 commands acknowledged and the eighth in flight: "interrupted earlier after 7
    // acknowledged commands; command 8 was in flight". An in_flight of 0 means none.
    std::string reason = "interrupted earlier after " + std::to_string(known.acknowledged) +
                         " acknowledged commands";
    if (known.in_flight != 0) reason += "; command " + std::to_string(known.in_flight) + " was in flight";
    return SetAside(path, file.bytes, identity, true, reason, job_id);
  }

  try {
    // Tested before the port is opened and before this run sends anything, while turning the job
    // away still leaves the register untouched.
    CheckDeletable(path);
  } catch (const Failure& failure) {
    result.failure = failure;
    TellOnce(path, "Το αρχείο [" + path + "] δεν θα μπορεί να διαγραφεί μετά την εκτύπωση (" +
                       failure.description() + "). Δεν στάλθηκε τίποτα στην ταμειακή.");
    return result;
  }
  // An empty open_port skips this step; a caller that leaves it out must have the port open
  // already.
  if (steps.open_port && !steps.open_port()) {
    result.port_unavailable = true;
    result.failure = Failure(57, "the port could not be opened");
    return result;
  }

  // "started" (or "resumed") is written before the job's first command goes
  // out, and only then: a job that fails before sending anything leaves no
  // record and may simply be tried again.
  bool started = false;
  class StartOnFirstCommand : public CommandSender {
   public:
    StartOnFirstCommand(CommandSender& inner, std::function<void()> start) : inner_(inner), start_(std::move(start)) {}
    void SendCommand(const std::string& command, std::string& answer, std::int16_t silent) override {
      // The exchange empties start_ before calling it, so the record is written once, ahead of the
      // first command. If writing it throws, that command is not sent.
      if (start_) std::exchange(start_, nullptr)();
      inner_.SendCommand(command, answer, silent);
    }
    std::int16_t LastError() const override { return inner_.LastError(); }
    bool LastCommandUnsent() const override { return inner_.LastCommandUnsent(); }

   private:
    CommandSender& inner_;
    std::function<void()> start_;
  };
  // interpret() takes no starting point, so it is the sender that learns from `known` how far an
  // earlier run got. A new job passes null.
  LedgerSender sender(route_.link(), ledger_, result.key, continuing ? &known : nullptr);
  StartOnFirstCommand first(sender, [&] {
    started = true;
    if (continuing)
      ledger_.Resumed(result.key, known.next_command);
    else
      ledger_.Started(identity, -1, job_id);
  });
  // `first` and `sender` are locals of this run, so the route must be set back before they go out
  // of scope. A Failure is therefore caught and kept, and judged only after the reset.
  route_.Route(&first);
  std::optional<Failure> raised;
  try {
    steps.interpret();
  } catch (const Failure& failure) {
    raised = failure;
  }
  route_.Route(nullptr);

  result.continued = continuing;
  result.commands = sender.commands();
  result.failures = WithTexts(sender.failures());
  // A run in which no command reached the sender wrote no start record and reports 0.
  result.acknowledged = started ? ledger_.QueryKey(result.key).acknowledged : 0;

  // Comes before the look at `raised`: a lost job with commands behind it would otherwise fall
  // through and be recorded as completed with failures, and so not be continued.
  if (sender.Lost()) {
    // The link's last error tells the two causes apart: a cancelled wait means the program is
    // ending, anything else that the device went.
    const std::int16_t error = route_.link().LastError();
    result.end = JobEnd::kInterrupted;
    result.program_ending = error == kWaitCancelled;
    result.device_gone = !result.program_ending;
    const std::string why = result.program_ending ? "the program is ending" : "the register's device is gone";
    ledger_.Interrupted(result.key, why + " at command " + std::to_string(sender.lost_at()));
    // Asked after the interruption is recorded, so the answer reflects it. Only a job that can
    // continue is entered for ContinueOpenJob to find.
    if (ledger_.QueryKey(result.key).CanContinue()) interrupted_here_.insert(result.key);
    result.failure = Failure(57, why);
    LogEvent("job interrupted: " + path + ": " + why + " at command " + std::to_string(sender.lost_at()) + " (" +
             std::to_string(result.acknowledged) + " acknowledged; kept)", LogPriority::Error);
    if (!result.program_ending) {
      // Set directly because this box bypasses TellOnce: each loss is shown, even a second one for
      // the same job.
      told_in_run_ = true;
      view_.ShowMessage("Η σύνδεση με τον Φορολ. Εκτυπωτή χάθηκε στην εκτύπωση του [" + path + "].\r" +
                            "Η ταμειακή επιβεβαίωσε " + std::to_string(result.acknowledged) +
                            " εντολές. Η εργασία κρατήθηκε και θα συνεχιστεί όταν επανέλθει η σύνδεση.",
                        "", BoxIcon::Error, BoxButtons::Ok);
    }
    return result;
  }

  // The interpreter failed before its first command, so this run put nothing on the receipt and
  // the job can be set aside or left in place whole.
  if (raised && result.commands == 0) {
    result.failure = raised;
    if (raised->number() == kBadJobField) {
      TellOnce(path, raised->description());
      JobRunResult aside = SetAside(path, file.bytes, identity, started, "refused: " + raised->description(), job_id);
      // SetAside can come back as kNotStarted when the copy fails; the job then stays in place and
      // must not be called refused. The failure set next is the original one, replacing any from
      // the copy.
      aside.refused = aside.end == JobEnd::kSetAside;
      aside.failure = raised;
      return aside;
    }
    if (source == JobSource::kPrintManager) {
      JobRunResult aside = SetAside(path, file.bytes, identity, started, "failed: " + FailureLogText(*raised), job_id);
      aside.failure = raised;
      return aside;
    }
    result.end = JobEnd::kFailed;
    return result;
  }

  // Both conditions are needed. If 12 commands are acknowledged and the interpreter then fails,
  // the list of failures is empty, yet the job counts as printed with failures and the note says
  // it stopped part-way.
  const bool whole = !raised && sender.AllAcknowledged();
  if (!started) ledger_.Started(identity, 0, job_id);  // a job with nothing to send
  // The end is recorded before the copy is attempted, so trouble with the copy cannot cause the
  // receipt to be sent again.
  ledger_.Completed(result.key, !whole);
  if (whole) {
    result.end = JobEnd::kPrinted;
    LogEvent("job printed: " + path + " (" + std::to_string(result.commands) + " commands, " + Milliseconds(start) +
             (continuing ? ", continued" : "") + ")");
    return result;
  }
  result.end = JobEnd::kPrintedWithFailures;
  result.failure = raised;
  FailureNote note;
  note.job_path = path;
  note.outcome = "printed with failures";
  note.commands = result.failures;
  if (raised) note.detail = "stopped part-way: " + FailureLogText(*raised);
  try {
    // Unlike in SetAside, a failed copy does not change the end: the commands have already gone to
    // the register. The operator is told and copy_path stays empty.
    result.copy_path = CopyToFailed(working_folder_, path, file.bytes, note).copy_path;
  } catch (const Failure& failure) {
    TellOnce(path, "Η εργασία δεν μπορεί να φυλαχτεί στον φάκελο failed: " + failure.description());
  }
  // Builds, for example, "12 commands; refused 3 (12); copy in ./failed/20261213-220501-print.1",
  // leaving out the parts that do not apply.
  std::string summary = std::to_string(result.commands) + " commands";
  if (!result.failures.empty()) summary += "; " + Numbers(result.failures);
  if (raised) summary += "; stopped part-way: " + FailureLogText(*raised);
  if (!result.copy_path.empty()) summary += "; copy in " + result.copy_path;
  LogEvent("job printed with failures: " + path + " (" + summary + ")", LogPriority::Error);
  return result;
}

}  // namespace ermolux
