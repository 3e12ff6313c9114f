// One job's run under the job ledger: the job file is read once, its bytes
// hashed and translated into a plan of commands, and the plan sent from its
// next unsent command, each outcome recorded as it comes. A receipt is
// printed whole and once, or kept and reported: never lost, never twice,
// never called printed when it was not; and what was printed, hashed and
// copied into failed/ is one set of bytes.
//
// Before the first command: only an ordinary file (not a link) is a job; a
// job the ledger holds as completed (or set aside) is not sent again; one it
// holds as started and not ended is continued from its next command (when
// no command was in flight and its plan is the one recorded: the operator
// decides in a window, the rule decides headless and in the unattended job)
// or set aside; a job whose file could not be deleted afterwards is not
// started; nor is one whose port cannot be opened. The caller counts,
// deletes and stops printing as the result says.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "ledger/failed_folder.h"
#include "ledger/ledger.h"
#include "ledger/ledger_texts.h"
#include "ledger/receipt_chain.h"
#include "link/command_channel.h"
#include "receipt/plan.h"

namespace ermolux {

enum class JobEnd {
  kPrinted,              // every command acknowledged
  kPrintedWithFailures,  // refused or unanswered commands; a copy and a note in failed/
  kAlreadyPrinted,       // the ledger holds it as printed: nothing sent again
  kAlreadySetAside,      // the ledger holds it as set aside (or settled): nothing sent again
  kRefused,              // a field that may not be keyed: set aside before anything was sent
  kSetAside,             // not printed (again): a copy and a note in failed/
  kDeviceLost,           // interrupted: the register's device went; kept in place
  kUnanswered,           // interrupted: a command went unanswered, its fate unknown; kept in place
  kProgramEnding,        // interrupted: the program is ending; kept in place
  kNothingToPrint,       // no command for the register: kept in failed/, not a receipt
  kReceiptOpen,          // not started: another job's receipt is open at the register; the file stays
  kNoPort,               // not started: the port could not be opened; the file stays
  kNotStarted,           // not started: nothing sent, nothing recorded; the file stays
  kFailed,               // the job could not be translated (unattended); the file stays
};

// The job stopped part-way and is kept in place to go on later.
constexpr bool Interrupted(JobEnd end) {
  return end == JobEnd::kDeviceLost || end == JobEnd::kUnanswered || end == JobEnd::kProgramEnding;
}

// How a job found started and not ended is met.
enum class OpenJobRule {
  kAsk,       // a window: the operator continues it (where that is safe) or sets it aside
  kSetAside,  // headless, the unattended job: set aside
};

// Where the job comes from: the polling loop's job folder keeps taking jobs
// (a job that cannot be translated is set aside, as the loop would otherwise
// take it again and again); the unattended job leaves such a job in place.
enum class JobSource { kPrintManager, kUnattended };

struct JobRequest {
  std::string path;
  JobSource source = JobSource::kPrintManager;
  OpenJobRule rule = OpenJobRule::kAsk;
  // A programming file, meant to be sent whenever it is given: the ledger
  // records it but does not keep it from being sent again.
  bool repeatable = false;
  std::string job_id;  // the caller's id of a job handed in; empty for a host's job file
  // The unattended job's command line, recorded so that the operator's
  // resolution of a receipt it left open can run it again as it was started.
  std::string command_line;
};

struct JobRunResult {
  JobEnd end = JobEnd::kNotStarted;
  std::string key;       // the job's key in the ledger
  int commands = 0;      // the plan's commands
  int acknowledged = 0;  // acknowledged by the register, earlier runs included
  std::vector<NoteCommand>
      failures;                    // refused, unanswered and possibly doubled commands, with their texts
  std::optional<Failure> failure;  // what kept it from printing whole
  std::string copy_path;           // the copy in failed/, when one was made
  bool continued = false;          // went on from an interruption
  bool receipt_left_open = false;  // printed, its own file leaving the receipt open (the host's)
  bool told = false;               // the operator was shown a message of the runner's own
};

// What the operator is told of a command the register refused with `error`
// (its text from the register's error table; empty for a number it lacks),
// or of one it did not answer.
std::string FailedCommandText(bool refused, int error);
// What the operator is told of a command the register answered `answers`
// times after it was written again: it may have been keyed twice.
std::string KeyedTwiceText(int answers);
// What the operator is told of a job run again that the ledger holds as set
// aside (`detail`: why) and what prints it again.
std::string AlreadySetAsideText(const std::string& path, const std::string& detail);

// The exit status of the unattended job for an end: 0 printed whole (or
// printed before), 1 nothing printed because of a failure (a refused job
// and one with nothing to print among them), 3 printed with failures, 4
// interrupted and kept or set aside (now or before), 5 not started because
// a receipt is open at the register.
int ExitStatusFor(JobEnd end);

// The receipts a plan makes: from the sale that opens each to the last
// payment key that settles it (0 when the plan never settles it).
std::vector<ReceiptSpan> ReceiptSpansOf(const Plan& plan);

// The plan's hash as the ledger keeps it: 16 hex digits of the SHA-256 of
// every command's kind and bytes, in order.
std::string PlanHash(const Plan& plan);

// What the runner needs of the station while a job runs. Every call comes
// from the thread that runs the job, in the order of the job.
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  // An event of the plan, just before the command it precedes.
  virtual void Event(const PlanEvent& event) = 0;
  // Just before a command is sent, and just after its outcome is known.
  virtual void BeforeCommand(const PlannedCommand& command) = 0;
  virtual void AfterCommand(const PlannedCommand& command, const ExchangeOutcome& outcome) = 0;
  // The operator's choice for a job left open (OK continues when the
  // question offers it); true to continue.
  virtual bool ContinueOpenJob(const OpenJobQuestion& question) = 0;
  // A message of the runner's own (a job that is no job, cannot be deleted,
  // was interrupted, ...): an error box in a window, a line headless.
  virtual void Tell(const std::string& text) = 0;
};

// The translation of a job's bytes under the job's settings; throws
// JobRefused for a field that may not be keyed and Failure when the job
// cannot be translated.
using JobTranslation = std::function<Plan(std::string_view bytes)>;

class JobRunner {
 public:
  JobRunner(Ledger& ledger, CommandChannel& channel, std::string working_folder = ".");

  // `open_port` opens the port when it is closed; false (its message shown)
  // when it cannot be opened, and the job is then not started.
  JobRunResult Run(const JobRequest& request, const JobTranslation& translate, JobObserver& observer,
                   const std::function<bool()>& open_port);

  const Ledger& ledger() const { return ledger_; }

  // ---- the register's receipt left open by a job ----
  // The job that holds a receipt open at the register, if any. While one
  // does, no other job is started (JobEnd::kReceiptOpen).
  std::optional<LedgerJob> OpenReceipt() const { return ledger_.OpenReceipt(); }
  // The holder may go on with its next command now: the operator said so,
  // or its device went and came back in this run.
  bool MayContinue(const LedgerJob& holder) const;
  // The operator's resolutions, each a ledger record. Continue: the job
  // goes on from its next command when it is next run; a command in flight
  // needs the operator's word on it first (`in_flight_taken`). Settled: the
  // receipt was finished or voided by hand; a job still open is set aside
  // (its file copied into failed/ when it is still there as it was).
  // Voided: the cashier voided the receipt at the register; the job that
  // held it is printed again from its first command, in a new receipt,
  // when it is next run (its file stays where it is until then), after the
  // jobs whose files left that receipt open for it (ReceiptChain), which
  // go before any other job.
  // Each returns nothing when done, or why it cannot be (UTF-8 Greek).
  std::optional<std::string> ContinueOpenReceipt(std::optional<bool> in_flight_taken);
  std::optional<std::string> SettleOpenReceipt();
  std::optional<std::string> VoidOpenReceipt();

  // ---- a ledger that failed part-way through a job ----
  // When a ledger write fails after commands went out, the job stops there
  // (nothing more is sent) and the records the ledger could not take (the
  // last command's outcome, the job's end) are owed. While they are, the
  // job's receipt stands as the file last said; nothing else may be sent.
  bool LedgerBehind() const { return owed_.has_value(); }
  // Writes the owed records; throws Failure while the ledger still cannot
  // be written (what was written stays written). Returns the job's end as
  // now recorded (printed, or interrupted and kept to go on from its next
  // command by itself where the failure was only the ledger's), or nothing
  // when nothing was owed.
  std::optional<JobRunResult> CatchUpLedger();
  // Rotates the ledger once it has grown large; called between jobs.
  void RotateLedgerIfLarge() { ledger_.RotateIfLarge(); }

 private:
  struct Job;
  // Decides what to do with a job the ledger holds as open; true to go on.
  bool ContinueOpenJob(Job& job, JobObserver& observer, OpenJobRule rule);
  // Sends the plan from `first` (an index) to its end, recording each outcome.
  void Send(Job& job, std::size_t first, JobObserver& observer);
  // Copies the job into failed/ with a note and records it set aside; when
  // the copy cannot be made the job is left alone (kNotStarted) and the
  // operator is told.
  // `reason` is the ledger's (and the log's); `said` the note's, in Greek.
  void SetAside(Job& job, JobObserver& observer, const std::string& reason, JobEnd end,
                const std::string& said);
  void Finish(Job& job, JobObserver& observer);
  // Shows `text` once for the same path and reason, however many ticks find it again.
  void TellOnce(Job& job, JobObserver& observer, const std::string& text);
  // Prints the copies of a voided receipt's earlier jobs again, in order;
  // false (with `result` saying why) when one of them did not end, and
  // nothing else may go yet.
  bool Reprint(JobRunResult& result, const JobRequest& request, const JobTranslation& translate,
               JobObserver& observer, const std::function<bool()>& open_port);
  // Notes what the ledger owes after a failure within Send.
  void OweRecords(const Job& job);

  struct Owed {
    JobRunResult result;  // the end it will have once recorded
    std::string path;
    std::string bytes;                           // for its copy in failed/ when printed with failures
    std::vector<std::function<void()>> records;  // in order; each removed once written
    bool goes_on = false;                        // may go on by itself from its next command
  };

  Ledger& ledger_;
  CommandChannel& channel_;
  std::string working_folder_;
  ReceiptChain chain_;
  bool reprinting_ = false;                 // a copy of the chain runs: no other reprint starts
  std::set<std::string> interrupted_here_;  // jobs whose device went in this run
  std::set<std::string> told_;
  std::optional<Owed> owed_;
};

}  // namespace ermolux
