#include "ledger/job_runner.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/log.h"
#include "common/regular_file.h"
#include "link/answer_translation.h"
#include "link/exchange_trace.h"
#include "link/serial_link.h"
#include "receipt/job_check.h"

namespace ermolux {
namespace {

std::string Milliseconds(std::chrono::steady_clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count()) +
         " ms";
}

std::string Numbers(const std::vector<NoteCommand>& commands) {
  std::string refused;
  std::string unanswered;
  std::string keyed_twice;
  for (const NoteCommand& command : commands) {
    std::string& list = command.refused ? refused : command.answers > 1 ? keyed_twice : unanswered;
    if (!list.empty()) list += ", ";
    list += std::to_string(command.number);
    if (command.refused) list += " (" + std::to_string(command.error) + ")";
  }
  std::string text;
  if (!refused.empty()) text += "refused " + refused;
  if (!unanswered.empty()) text += (text.empty() ? "" : "; ") + std::string("unanswered ") + unanswered;
  if (!keyed_twice.empty())
    text += (text.empty() ? "" : "; ") + std::string("possibly keyed twice ") + keyed_twice;
  return text;
}

NoteCommand FailedCommand(int number, const std::string& bytes, bool refused, int error) {
  return {number, bytes, refused, error, FailedCommandText(refused, error)};
}

NoteCommand KeyedTwiceCommand(int number, const std::string& bytes, int answers) {
  return {number, bytes, false, 0, KeyedTwiceText(answers), answers};
}

}  // namespace

std::string FailedCommandText(bool refused, int error) {
  if (!refused) return kNoAnswerText;
  const char* text = RegisterErrorMessage(std::to_string(error));
  return text != nullptr ? text : "";
}

std::string KeyedTwiceText(int answers) {
  return "Η ταμειακή απάντησε " + std::to_string(answers) +
         " φορές στην ίδια εντολή: ίσως την καταχώρησε δύο φορές. Ελέγξτε την απόδειξη.";
}

std::string AlreadySetAsideText(const std::string& path, const std::string& detail) {
  return "Η εργασία [" + path + "] δεν στάλθηκε ξανά: έχει μπει στην άκρη" +
         (detail.empty() ? std::string() : " (" + detail + ")") +
         " και το αντίγραφό της είναι στον φάκελο failed. Για να τυπωθεί ξανά, δώστε την ως νέο αρχείο.";
}

int ExitStatusFor(JobEnd end) {
  switch (end) {
    case JobEnd::kPrinted:
    case JobEnd::kAlreadyPrinted:
      return 0;
    case JobEnd::kPrintedWithFailures:
      return 3;
    case JobEnd::kSetAside:
    case JobEnd::kAlreadySetAside:
    case JobEnd::kDeviceLost:
    case JobEnd::kUnanswered:
    case JobEnd::kProgramEnding:
      return 4;
    case JobEnd::kReceiptOpen:
      return 5;
    case JobEnd::kRefused:
    case JobEnd::kNothingToPrint:
    case JobEnd::kNoPort:
    case JobEnd::kNotStarted:
    case JobEnd::kFailed:
      return 1;
  }
  return 1;
}

std::vector<ReceiptSpan> ReceiptSpansOf(const Plan& plan) {
  std::vector<ReceiptSpan> spans;
  bool open = false;
  ReceiptSpan span;
  for (std::size_t i = 0; i < plan.commands.size(); ++i) {
    const PlannedCommand& command = plan.commands[i];
    const int number = static_cast<int>(i) + 1;
    if (command.kind == CommandKind::kSale) {
      // A sale after the payment that settled the receipt opens the next one.
      if (open && span.closing != 0) {
        spans.push_back(span);
        open = false;
      }
      if (!open) {
        open = true;
        span = ReceiptSpan{number, 0};
      }
    } else if (open && command.kind == CommandKind::kPayment && command.bytes != "KXCL") {
      span.closing = number;  // the clear key after "pay" settles nothing
    }
  }
  if (open) spans.push_back(span);
  return spans;
}

// The plan settles the receipt it ends in: its last receipt is closed, or it
// opens none and has a payment (the second file of a receipt sent in two).
bool ClosesReceipt(const Plan& plan) {
  const std::vector<ReceiptSpan> spans = ReceiptSpansOf(plan);
  if (!spans.empty()) return spans.back().closing != 0;
  return std::any_of(plan.commands.begin(), plan.commands.end(), [](const PlannedCommand& command) {
    return command.kind == CommandKind::kPayment && command.bytes != "KXCL";
  });
}

std::string PlanHash(const Plan& plan) {
  std::string text;
  std::size_t size = 0;
  for (const PlannedCommand& command : plan.commands) size += command.bytes.size() + 16;
  text.reserve(size);
  for (const PlannedCommand& command : plan.commands) {
    text += CommandKindName(command.kind);
    text += '\t';
    text += command.silent ? '1' : '0';
    text += '\t';
    text += command.bytes;
    text += '\n';
  }
  return Sha256Hex(text).substr(0, 16);
}

// One run: what the file held and what came of it so far.
struct JobRunner::Job {
  const JobRequest& request;
  std::string bytes;
  JobIdentity identity;
  Plan plan;
  LedgerJob known;
  JobRunResult result;
  bool started = false;  // "started" or "resumed" is recorded
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // The last command exchanged in this run and how (its error: 0
  // acknowledged, above 0 refused, kNoAnswer, or the device's), known before
  // the ledger records it.
  int exchanged = 0;
  std::int16_t exchanged_error = 0;
  bool exchanged_unsent = false;
  int exchanged_answers = 0;

  const std::string& path() const { return request.path; }
  void Exchanged(int number, const ExchangeOutcome& outcome, std::int16_t error) {
    exchanged = number;
    exchanged_error = error;
    exchanged_unsent = outcome.result == ExchangeResult::kUnsent;
    exchanged_answers = outcome.answers;
  }
};

JobRunner::JobRunner(Ledger& ledger, CommandChannel& channel, std::string working_folder)
    : ledger_(ledger),
      channel_(channel),
      working_folder_(std::move(working_folder)),
      chain_(working_folder_) {}

void JobRunner::TellOnce(Job& job, JobObserver& observer, const std::string& text) {
  job.result.told = true;
  if (!told_.insert(job.path() + '\n' + text).second) return;
  LogEvent(job.path() + ": " + text, LogPriority::Error);
  observer.Tell(text);
}

bool JobRunner::ContinueOpenJob(Job& job, JobObserver& observer, OpenJobRule rule) {
  const LedgerJob& known = job.known;
  // A job whose commands are no longer the ones recorded (vats.dat or the
  // settings changed between the runs) is never continued: its next command
  // would not be the one the register expects.
  if (!known.plan_hash.empty() && known.plan_hash != PlanHash(job.plan)) {
    LogEvent("job " + job.path() +
             " left open earlier now translates to other commands: it cannot go on");
    return false;
  }
  if (known.CanContinue() && interrupted_here_.count(known.key) != 0) return true;
  if (rule == OpenJobRule::kSetAside) return false;
  const OpenJobQuestion question = AskAboutOpenJob(known);
  return observer.ContinueOpenJob(question) && question.offers_continue;
}

void JobRunner::SetAside(Job& job, JobObserver& observer, const std::string& reason, JobEnd end,
                         const std::string& said) {
  JobRunResult& result = job.result;
  FailureNote note;
  note.job_path = job.path();
  note.outcome = kNoteSetAside;
  note.detail = said;
  try {
    result.copy_path = CopyToFailed(working_folder_, job.path(), job.bytes, note).copy_path;
  } catch (const Failure& failure) {
    // Without its copy the job is not given up: it stays where it is.
    result.end = JobEnd::kNotStarted;
    result.failure = failure;
    TellOnce(job, observer,
             "Η εργασία δεν μπορεί να φυλαχτεί στον φάκελο failed: " + failure.description());
    return;
  }
  // Without a plan (a job refused or not translated) its length is unknown.
  if (!job.started)
    ledger_.Started(job.identity, result.commands > 0 ? result.commands : -1, job.request.job_id,
                    result.commands > 0 ? PlanHash(job.plan) : "");
  ledger_.SetAside(result.key, reason);
  LogEvent("job set aside: " + job.path() + ": " + reason + "; copy in " + result.copy_path,
           LogPriority::Error);
  result.end = end;
}

JobRunResult JobRunner::Run(const JobRequest& request, const JobTranslation& translate,
                            JobObserver& observer, const std::function<bool()>& open_port) {
  // What the ledger owes from a job it failed under comes first (throws
  // while it still cannot be written): nothing is sent before.
  CatchUpLedger();
  Job job{request, {}, {}, {}, {}, {}};
  JobRunResult& result = job.result;

  // The job is read once: these bytes are hashed, translated and, when it
  // must be kept, copied.
  RegularFile file;
  try {
    file = ReadRegularFile(request.path, Links::kRefuse);
  } catch (const Failure& failure) {
    result.failure = failure;
    if (failure.number() == failure_number::kPathFileAccess)
      TellOnce(job, observer,
               "Το αρχείο [" + request.path + "] δεν είναι κανονικό αρχείο και δεν εκτυπώνεται.");
    return result;
  }
  job.bytes = std::move(file.bytes);
  job.identity = IdentityOf(request.path, file.info, job.bytes);
  result.key = job.identity.Key();
  job.known = ledger_.Query(job.identity);
  if (request.repeatable && job.known.status != LedgerStatus::kOpen) job.known = LedgerJob{};
  const bool ended =
      job.known.status == LedgerStatus::kCompleted || job.known.status == LedgerStatus::kSetAside;
  if (!ended && !reprinting_ && !Reprint(result, request, translate, observer, open_port)) return result;
  if (job.known.status == LedgerStatus::kCompleted) {
    LogEvent("job " + request.path + " was printed before (ledger): not sent again");
    result.end = JobEnd::kAlreadyPrinted;
    return result;
  }
  if (job.known.status == LedgerStatus::kSetAside) {
    // Never called printed: it was not, or not whole.
    LogEvent("job " + request.path + " was set aside before (ledger: " + job.known.end_detail +
             "): not sent again");
    result.end = JobEnd::kAlreadySetAside;
    result.failure =
        Failure(failure_number::kPathFileAccess, "set aside before: " + job.known.end_detail);
    TellOnce(job, observer, AlreadySetAsideText(request.path, job.known.end_detail));
    return result;
  }
  const bool continuing = job.known.status == LedgerStatus::kOpen;
  job.started = continuing;

  // A receipt left open at the register by another job: nothing of this one
  // may go into it. The file stays until the operator resolves the receipt.
  const std::optional<LedgerJob> holder = ledger_.OpenReceipt();
  const bool holds_receipt = holder && holder->key == result.key;
  if (holder && !holds_receipt) {
    result.end = JobEnd::kReceiptOpen;
    if (told_.insert(request.path + "\nreceipt-open").second)
      LogEvent("job " + request.path + " waits: the receipt of " + holder->identity.path +
                   " is open at the register",
               LogPriority::Warning);
    return result;
  }
  if (holds_receipt && !MayContinue(*holder)) {
    result.end = JobEnd::kReceiptOpen;
    return result;
  }

  try {
    job.plan = translate(job.bytes);
  } catch (const JobRefused& refused) {
    result.failure = refused;
    TellOnce(job, observer, refused.description());
    SetAside(job, observer, "refused: " + refused.description(), JobEnd::kRefused,
             "Δεν στάλθηκε: " + refused.description());
    return result;
  } catch (const Failure& failure) {
    result.failure = failure;
    if (request.source == JobSource::kPrintManager)
      SetAside(job, observer, "failed: " + FailureLogText(failure), JobEnd::kSetAside,
               "Η εργασία δεν διαβάζεται: " + FailureBoxText(failure));
    else
      result.end = JobEnd::kFailed;
    return result;
  }
  result.commands = static_cast<int>(job.plan.commands.size());
  if (job.plan.commands.empty() && !continuing) {
    // Not a receipt: nothing was sent, and nothing is counted or called printed.
    SetAside(job, observer, "nothing to print: no line of the file gives the register a command",
             JobEnd::kNothingToPrint,
             "Δεν στάλθηκε τίποτα: καμία γραμμή του αρχείου δεν δίνει εντολή στην ταμειακή.");
    return result;
  }
  if (job.plan.unconvertible > 0)
    LogEvent("print file " + request.path + ": " + std::to_string(job.plan.unconvertible) +
                 " characters that Windows-1253 lacks were read as \"?\"",
             LogPriority::Warning);

  if (continuing && job.known.settled) {
    SetAside(job, observer, "the receipt was settled at the register by the operator", JobEnd::kSetAside,
             "Η απόδειξη ταχτοποιήθηκε στην ταμειακή από τον χειριστή.");
    return result;
  }
  if (holds_receipt && !job.known.plan_hash.empty() && job.known.plan_hash != PlanHash(job.plan)) {
    // Its next command would not be the one the open receipt expects.
    result.end = JobEnd::kReceiptOpen;
    TellOnce(job, observer,
             "Η εργασία [" + request.path +
                 "] δεν μπορεί να συνεχιστεί: οι εντολές της δεν είναι πια αυτές που "
                 "άρχισαν την απόδειξη (άλλαξαν οι ρυθμίσεις ή το vats.dat). Ολοκληρώστε ή ακυρώστε την "
                 "απόδειξη "
                 "στην ταμειακή και δηλώστε την ταχτοποιημένη.");
    return result;
  }
  // The operator's word that the job goes on stands even where its receipt
  // no longer holds the till (the command in flight was the payment that
  // closed it, or a first command that never reached the register).
  const bool operator_said_go_on = job.known.continue_allowed && job.known.CanContinue();
  if (continuing && !holds_receipt && !operator_said_go_on &&
      !ContinueOpenJob(job, observer, request.rule)) {
    std::string reason =
        "interrupted earlier after " + std::to_string(job.known.acknowledged) + " acknowledged commands";
    std::string said = "Διακόπηκε νωρίτερα, μετά από " + std::to_string(job.known.acknowledged) +
                       " επιβεβαιωμένες εντολές.";
    if (job.known.in_flight != 0) {
      reason += "; command " + std::to_string(job.known.in_flight) + " was in flight";
      said += " Η εντολή " + std::to_string(job.known.in_flight) +
              " στάλθηκε χωρίς να είναι γνωστό αν την εκτέλεσε η ταμειακή.";
    }
    SetAside(job, observer, reason, JobEnd::kSetAside, said);
    return result;
  }

  try {
    CheckDeletable(request.path);
  } catch (const Failure& failure) {
    result.failure = failure;
    TellOnce(job, observer,
             "Το αρχείο [" + request.path + "] δεν θα μπορεί να διαγραφεί μετά την εκτύπωση (" +
                 failure.description() + "). Δεν στάλθηκε τίποτα στην ταμειακή.");
    return result;
  }
  if (open_port && !open_port()) {
    result.end = JobEnd::kNoPort;
    result.failure = Failure(failure_number::kDeviceIoError, "the port could not be opened");
    return result;
  }
  // Said only once the port is open again: a device still gone says nothing.
  if (continuing)
    LogEvent("job " + request.path + " goes on from command " + std::to_string(job.known.next_command));

  // "started" (or "resumed") is written just before the job's first command
  // goes out: a job that fails before sending anything leaves no record and
  // may simply be tried again.
  std::size_t first = 0;
  if (continuing) {
    first = static_cast<std::size_t>(job.known.next_command - 1);
    result.continued = true;
    result.acknowledged = job.known.acknowledged;
    for (const LedgerCommandFailure& refused : job.known.refused)
      result.failures.push_back(FailedCommand(refused.command,
                                              job.plan.commands[refused.command - 1].bytes, true,
                                              refused.error));
    for (const LedgerCommandFailure& unanswered : job.known.unanswered)
      result.failures.push_back(
          FailedCommand(unanswered.command, job.plan.commands[unanswered.command - 1].bytes, false, 0));
    for (const LedgerCommandFailure& doubled : job.known.keyed_twice)
      result.failures.push_back(KeyedTwiceCommand(doubled.command,
                                                  job.plan.commands[doubled.command - 1].bytes,
                                                  doubled.error));
  }
  try {
    Send(job, first, observer);
  } catch (const std::exception&) {
    // The ledger failed part-way: what it could not record is kept to be
    // written once it can be, and nothing more is sent.
    OweRecords(job);
    throw;
  }
  Finish(job, observer);
  return result;
}

void JobRunner::Send(Job& job, std::size_t first, JobObserver& observer) {
  JobRunResult& result = job.result;
  const std::vector<PlannedCommand>& commands = job.plan.commands;
  const std::vector<PlanEvent>& events = job.plan.events;
  std::size_t event = 0;
  // A job that goes on shows what it showed before its first run's
  // interruption again (the progress, the status), not the outcomes.
  for (; event < events.size() && events[event].before < first; ++event) observer.Event(events[event]);
  int acknowledged_before = 0;  // the last command acknowledged, not yet recorded
  for (std::size_t index = first; index < commands.size(); ++index) {
    for (; event < events.size() && events[event].before == index; ++event)
      observer.Event(events[event]);
    const PlannedCommand& command = commands[index];
    const int number = static_cast<int>(index) + 1;
    if (!job.started) {
      ledger_.Started(job.identity, static_cast<int>(commands.size()), job.request.job_id,
                      PlanHash(job.plan), ReceiptSpansOf(job.plan), job.request.command_line);
      job.started = true;
    } else if (index == first && result.continued) {
      ledger_.Resumed(result.key, number);
    }
    observer.BeforeCommand(command);
    ledger_.Sending(result.key, number, acknowledged_before);
    acknowledged_before = 0;
    const ExchangeOutcome outcome = channel_.Exchange(command.bytes);
    // The outcome is recorded before the operator is shown it: a box that
    // waits for OK must not leave the command looking in flight.
    const std::int16_t error = outcome.LastError(command.silent);
    job.Exchanged(number, outcome, error);
    if (error == 0 && outcome.PossiblyKeyedTwice()) {
      // Taken, perhaps more than once: recorded at once with its answers,
      // and the job can no longer be called printed whole.
      ledger_.Outcome(result.key, number, CommandOutcome::kKeyedTwice, outcome.answers,
                      RegisterTextToGreek(command.bytes));
      ++result.acknowledged;
      result.failures.push_back(KeyedTwiceCommand(number, command.bytes, outcome.answers));
      observer.AfterCommand(command, outcome);
    } else if (error == 0) {
      acknowledged_before = number;
      ++result.acknowledged;
      observer.AfterCommand(command, outcome);
    } else if (error > 0) {
      ledger_.Outcome(result.key, number, CommandOutcome::kRefused, error,
                      RegisterTextToGreek(command.bytes));
      result.failures.push_back(FailedCommand(number, command.bytes, true, error));
      observer.AfterCommand(command, outcome);
    } else if (error == kNoAnswer) {
      // Whether the register took it is unknown: the rest of a receipt built
      // on a guess is worse than a stopped one. The job ends here, kept.
      ledger_.Outcome(result.key, number, CommandOutcome::kUnanswered, 0,
                      RegisterTextToGreek(command.bytes));
      result.failures.push_back(FailedCommand(number, command.bytes, false, 0));
      ledger_.Interrupted(result.key, "no answer to command " + std::to_string(number));
      result.end = JobEnd::kUnanswered;
      result.failure = Failure(failure_number::kDeviceIoError,
                               "the register did not answer command " + std::to_string(number));
      LogEvent("job interrupted: " + job.path() + ": no answer to command " + std::to_string(number) +
                   " (" + std::to_string(result.acknowledged) + " acknowledged; kept)",
               LogPriority::Error);
      observer.AfterCommand(command, outcome);
      return;
    } else {
      // The device or the program went. A command whose bytes never left is
      // recorded as unsent, so the job can go on from it; otherwise it stays
      // in flight and its fate is unknown.
      if (outcome.result == ExchangeResult::kUnsent) ledger_.Unsent(result.key, number);
      observer.AfterCommand(command, outcome);
      const bool ending = error == kWaitCancelled;
      result.end = ending ? JobEnd::kProgramEnding : JobEnd::kDeviceLost;
      const std::string why = ending ? "the program is ending" : "the register's device is gone";
      ledger_.Interrupted(result.key, why + " at command " + std::to_string(number));
      const bool can_continue = ledger_.QueryKey(result.key).CanContinue();
      if (can_continue) interrupted_here_.insert(result.key);
      result.failure = Failure(failure_number::kDeviceIoError, why);
      LogEvent("job interrupted: " + job.path() + ": " + why + " at command " + std::to_string(number) +
                   " (" + std::to_string(result.acknowledged) + " acknowledged; kept)",
               LogPriority::Error);
      if (!ending) {
        // Said as it will be: a job between two commands goes on by itself
        // once the line is back; one whose command was in flight waits for
        // the operator, who alone can read the register's display.
        result.told = true;
        observer.Tell(
            "Η σύνδεση με τον Φορολ. Εκτυπωτή χάθηκε στην εκτύπωση του [" + job.path() + "].\r" +
            "Η ταμειακή επιβεβαίωσε " + std::to_string(result.acknowledged) + " εντολές. " +
            (can_continue ? "Η εργασία κρατήθηκε και θα συνεχιστεί όταν επανέλθει η σύνδεση."
                          : "Η εντολή " + std::to_string(number) +
                                " στάλθηκε χωρίς να είναι γνωστό αν την εκτέλεσε η ταμειακή: η εργασία "
                                "κρατήθηκε και περιμένει την απόφασή σας."));
      }
      return;
    }
  }
  for (; event < events.size(); ++event) observer.Event(events[event]);
  if (!job.started) {
    // A job with nothing to send.
    ledger_.Started(job.identity, 0, job.request.job_id, PlanHash(job.plan));
    job.started = true;
  }
  result.end = result.failures.empty() ? JobEnd::kPrinted : JobEnd::kPrintedWithFailures;
  ledger_.Completed(result.key, !result.failures.empty(), acknowledged_before);
}

void JobRunner::Finish(Job& job, JobObserver& observer) {
  JobRunResult& result = job.result;
  std::sort(result.failures.begin(), result.failures.end(),
            [](const NoteCommand& a, const NoteCommand& b) { return a.number < b.number; });
  if (Interrupted(result.end)) return;
  const std::string continued = result.continued ? ", continued" : "";
  result.receipt_left_open = ledger_.QueryKey(result.key).LeftOpenByItsFile();
  try {
    if (result.receipt_left_open)
      chain_.Keep(job.path(), job.bytes);  // printed again should the receipt be voided
    else if (ClosesReceipt(job.plan))
      chain_.Closed();
  } catch (const Failure& failure) {
    LogEvent("the copy of " + job.path() + " for its open receipt cannot be kept (" +
                 failure.description() +
                 "): should the receipt be voided, its items are not printed again",
             LogPriority::Error);
  }
  const std::string left_open =
      result.receipt_left_open ? "; its file leaves the receipt open at the register for the next job"
                               : "";
  if (result.end == JobEnd::kPrinted) {
    LogEvent("job printed: " + job.path() + " (" + std::to_string(result.commands) + " commands, " +
             Milliseconds(job.start) + continued + ")" + left_open);
    return;
  }
  FailureNote note;
  note.job_path = job.path();
  note.outcome = kNotePrintedWithFailures;
  note.commands = result.failures;
  try {
    result.copy_path = CopyToFailed(working_folder_, job.path(), job.bytes, note).copy_path;
  } catch (const Failure& failure) {
    TellOnce(job, observer,
             "Η εργασία δεν μπορεί να φυλαχτεί στον φάκελο failed: " + failure.description());
  }
  std::string summary = std::to_string(result.commands) + " commands";
  if (!result.failures.empty()) summary += "; " + Numbers(result.failures);
  if (!result.copy_path.empty()) summary += "; copy in " + result.copy_path;
  LogEvent("job printed with failures: " + job.path() + " (" + summary + ")" + left_open,
           LogPriority::Error);
}

bool JobRunner::MayContinue(const LedgerJob& holder) const {
  if (!holder.CanContinue()) return false;
  return holder.continue_allowed || interrupted_here_.count(holder.key) != 0;
}

std::optional<std::string> JobRunner::ContinueOpenReceipt(std::optional<bool> in_flight_taken) {
  const std::optional<LedgerJob> holder = ledger_.OpenReceipt();
  if (!holder) return "Καμία απόδειξη δεν έχει μείνει ανοιχτή στην ταμειακή.";
  if (holder->status != LedgerStatus::kOpen)
    return "Η εργασία [" + holder->identity.path +
           "] τελείωσε χωρίς να κλείσει η απόδειξη: δεν έχει άλλες εντολές. "
           "Ολοκληρώστε ή ακυρώστε την απόδειξη στην ταμειακή και δηλώστε την ταχτοποιημένη.";
  if (!holder->same_boot)
    return "Ο υπολογιστής ξεκίνησε ξανά μετά τη διακοπή της εργασίας [" + holder->identity.path +
           "]: οι τελευταίες εγγραφές της μπορεί να χάθηκαν. Ελέγξτε την απόδειξη στην ταμειακή και "
           "δηλώστε την "
           "ταχτοποιημένη.";
  if (holder->in_flight != 0) {
    if (!in_flight_taken)
      return "Η εντολή " + std::to_string(holder->in_flight) +
             " στάλθηκε χωρίς να είναι γνωστό αν την εκτέλεσε η ταμειακή: πείτε πρώτα τι δείχνει η "
             "οθόνη της.";
    ledger_.ConfirmInFlight(holder->key, *in_flight_taken);
    LogEvent("operator: command " + std::to_string(holder->in_flight) + " of " + holder->identity.path +
             " was " + (*in_flight_taken ? "" : "not ") + "taken by the register");
  }
  ledger_.AllowContinue(holder->key);
  LogEvent("operator: the receipt of " + holder->identity.path + " goes on from command " +
           std::to_string(ledger_.QueryKey(holder->key).next_command));
  return std::nullopt;
}

std::optional<std::string> JobRunner::SettleOpenReceipt() {
  const std::optional<LedgerJob> holder = ledger_.OpenReceipt();
  if (!holder) return "Καμία απόδειξη δεν έχει μείνει ανοιχτή στην ταμειακή.";
  ledger_.Settled(holder->key);
  chain_.Closed();
  LogEvent("operator: the receipt of " + holder->identity.path + " was settled at the register");
  if (holder->status == LedgerStatus::kOpen) {
    // Its remaining commands are never sent: kept in failed/ when its file
    // is still there as it was, recorded set aside either way.
    FailureNote note;
    note.job_path = holder->identity.path;
    note.outcome = kNoteSetAside;
    note.detail = "Η απόδειξη ταχτοποιήθηκε στην ταμειακή από τον χειριστή μετά από " +
                  std::to_string(holder->acknowledged) +
                  " επιβεβαιωμένες εντολές· οι υπόλοιπες εντολές της εργασίας δεν στάλθηκαν.";
    try {
      const RegularFile file = ReadRegularFile(holder->identity.path, Links::kRefuse);
      if (Sha256Hex(file.bytes) == holder->identity.sha256)
        CopyToFailed(working_folder_, holder->identity.path, file.bytes, note);
    } catch (const Failure& failure) {
      LogEvent("the settled job's file is not kept: " + failure.description(), LogPriority::Warning);
    }
    ledger_.SetAside(holder->key, "the receipt was settled at the register by the operator after " +
                                      std::to_string(holder->acknowledged) + " acknowledged commands");
  }
  return std::nullopt;
}

std::optional<std::string> JobRunner::VoidOpenReceipt() {
  const std::optional<LedgerJob> holder = ledger_.OpenReceipt();
  if (!holder) return "Καμία απόδειξη δεν έχει μείνει ανοιχτή στην ταμειακή.";
  // The copies first: a crash between the two leaves the receipt held, to
  // be voided again, rather than a reprint without its earlier items.
  const std::size_t earlier = chain_.Kept().size();
  chain_.Voided();
  ledger_.Voided(holder->key);
  LogEvent("operator: the receipt of " + holder->identity.path +
           " was voided at the register; the job prints again, whole, when it is next run" +
           (earlier > 0 ? ", after the " + std::to_string(earlier) +
                              " earlier jobs whose files left that receipt open"
                        : std::string()));
  return std::nullopt;
}

bool JobRunner::Reprint(JobRunResult& result, const JobRequest& request, const JobTranslation& translate,
                        JobObserver& observer, const std::function<bool()>& open_port) {
  for (const std::string& path : chain_.Reprints()) {
    JobRequest copy;
    copy.path = path;
    copy.source = JobSource::kPrintManager;  // one that cannot be read is set aside, not met again
    copy.rule = request.rule;
    reprinting_ = true;
    const struct Reprinted {
      bool& flag;
      ~Reprinted() { flag = false; }
    } reprinted_guard{reprinting_};
    const JobRunResult reprinted = Run(copy, translate, observer, open_port);
    switch (reprinted.end) {
      case JobEnd::kPrinted:
      case JobEnd::kPrintedWithFailures:
      case JobEnd::kAlreadyPrinted:
      case JobEnd::kAlreadySetAside:
      case JobEnd::kRefused:
      case JobEnd::kSetAside:
      case JobEnd::kNothingToPrint:
      case JobEnd::kFailed:
        LogEvent("printed again after the voided receipt: " + path);
        chain_.Reprinted(path);
        continue;
      default:
        // It holds the register (or could not start): nothing else goes yet.
        LogEvent("job " + request.path + " waits: " + path +
                     " of the voided receipt is not printed again yet",
                 LogPriority::Warning);
        result.end = reprinted.end == JobEnd::kNoPort ? JobEnd::kNoPort : JobEnd::kReceiptOpen;
        result.failure = reprinted.failure;
        result.told = result.told || reprinted.told;
        return false;
    }
  }
  return true;
}

void JobRunner::OweRecords(const Job& job) {
  const int number = job.exchanged;
  // Nothing went out in this run: the job runs again as the ledger holds it.
  if (number == 0) return;
  const std::string key = job.result.key;
  const LedgerJob known = ledger_.QueryKey(key);
  if (known.status != LedgerStatus::kOpen || known.interrupted) return;  // its end is recorded
  const std::int16_t error = job.exchanged_error;
  const std::string& bytes = job.plan.commands[static_cast<std::size_t>(number) - 1].bytes;
  Owed owed;
  owed.path = job.path();
  owed.bytes = job.bytes;
  owed.result = job.result;
  JobRunResult& result = owed.result;
  const bool keyed_twice = error == 0 && job.exchanged_answers > 1;
  if ((error > 0 || error == kNoAnswer || keyed_twice) &&
      std::none_of(result.failures.begin(), result.failures.end(),
                   [number](const NoteCommand& failure) { return failure.number == number; }))
    result.failures.push_back(keyed_twice
                                  ? KeyedTwiceCommand(number, bytes, job.exchanged_answers)
                                  : FailedCommand(number, bytes, error > 0, error > 0 ? error : 0));

  // The command's outcome, unless the ledger has it.
  const bool outcome_recorded = known.next_command > number;
  if (keyed_twice && !outcome_recorded) {
    const int answers = job.exchanged_answers;
    owed.records.push_back([this, key, number, answers, item = RegisterTextToGreek(bytes)] {
      ledger_.Outcome(key, number, CommandOutcome::kKeyedTwice, answers, item);
    });
  } else if (error == 0 && !outcome_recorded) {
    owed.records.push_back(
        [this, key, number] { ledger_.Outcome(key, number, CommandOutcome::kAcknowledged); });
  } else if (error > 0 && !outcome_recorded) {
    owed.records.push_back([this, key, number, error, item = RegisterTextToGreek(bytes)] {
      ledger_.Outcome(key, number, CommandOutcome::kRefused, error, item);
    });
  } else if (error == kNoAnswer && !outcome_recorded) {
    owed.records.push_back([this, key, number, item = RegisterTextToGreek(bytes)] {
      ledger_.Outcome(key, number, CommandOutcome::kUnanswered, 0, item);
    });
  } else if (error < 0 && error != kNoAnswer && job.exchanged_unsent && known.in_flight == number) {
    owed.records.push_back([this, key, number] { ledger_.Unsent(key, number); });
  }
  // Its end: printed after the last command, otherwise interrupted and kept.
  if (error >= 0 && number == static_cast<int>(job.plan.commands.size())) {
    const bool with_failures = !result.failures.empty();
    owed.records.push_back([this, key, with_failures] { ledger_.Completed(key, with_failures); });
    result.end = with_failures ? JobEnd::kPrintedWithFailures : JobEnd::kPrinted;
  } else {
    std::string reason;
    if (error >= 0) {
      // Only the ledger failed: the job goes on by itself from its next command.
      reason = "the job ledger could not be written after command " + std::to_string(number);
      owed.goes_on = true;
      result.end = JobEnd::kDeviceLost;
    } else if (error == kNoAnswer) {
      reason = "no answer to command " + std::to_string(number);
      result.end = JobEnd::kUnanswered;
    } else {
      const bool ending = error == kWaitCancelled;
      reason = (ending ? "the program is ending" : "the register's device is gone") +
               std::string(" at command ") + std::to_string(number);
      owed.goes_on = !ending;
      result.end = ending ? JobEnd::kProgramEnding : JobEnd::kDeviceLost;
    }
    owed.records.push_back([this, key, reason] { ledger_.Interrupted(key, reason); });
  }
  LogEvent(
      "job " + job.path() + ": the job ledger could not record command " + std::to_string(number) +
          " and what followed; nothing more is sent, and the records are written once the ledger can be",
      LogPriority::Error);
  owed_ = std::move(owed);
}

std::optional<JobRunResult> JobRunner::CatchUpLedger() {
  if (!owed_) return std::nullopt;
  Owed& owed = *owed_;
  while (!owed.records.empty()) {
    owed.records.front()();  // throws while the ledger still cannot be written
    owed.records.erase(owed.records.begin());
  }
  JobRunResult result = owed.result;
  const std::string& key = result.key;
  if (owed.goes_on && ledger_.QueryKey(key).CanContinue()) interrupted_here_.insert(key);
  std::sort(result.failures.begin(), result.failures.end(),
            [](const NoteCommand& a, const NoteCommand& b) { return a.number < b.number; });
  if (result.end == JobEnd::kPrinted) {
    LogEvent("job printed: " + owed.path + " (" + std::to_string(result.commands) +
             " commands; recorded once the job ledger could be written again)");
  } else if (result.end == JobEnd::kPrintedWithFailures) {
    FailureNote note;
    note.job_path = owed.path;
    note.outcome = kNotePrintedWithFailures;
    note.commands = result.failures;
    try {
      result.copy_path = CopyToFailed(working_folder_, owed.path, owed.bytes, note).copy_path;
    } catch (const Failure& failure) {
      LogEvent("the job's copy cannot be kept in failed/: " + failure.description(), LogPriority::Error);
    }
    LogEvent("job printed with failures: " + owed.path + " (" + Numbers(result.failures) +
                 "; recorded once the job ledger could be written again)",
             LogPriority::Error);
  } else {
    LogEvent("job " + owed.path + ": its records are written again; it " +
             (interrupted_here_.count(key) != 0
                  ? "goes on from command " + std::to_string(ledger_.QueryKey(key).next_command)
                  : std::string("is kept")));
  }
  owed_.reset();
  return result;
}

}  // namespace ermolux
