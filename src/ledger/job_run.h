// One job's run under the job ledger. A receipt is printed whole and once,
// or kept and reported: never lost, never twice, never called printed when
// it was not.
//
// Before the first command: only an ordinary file is a job; a job the ledger
// holds as completed (or set aside) is not sent again; one it holds as
// started and not ended is continued or set aside (the operator decides in a
// window, the rule decides headless and in the unattended job); a job whose
// file could not be deleted afterwards is not started; nor is one whose port
// cannot be opened. Then every command goes through the ledger, and the end
// is recorded: printed, printed with failures (a copy in "failed/" with a
// note), set aside, or interrupted (the device gone, the program ending).
// The caller counts, deletes and stops printing as the result says.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/operator_view.h"
#include "link/command_sender.h"
#include "ledger/failed_folder.h"
#include "ledger/ledger.h"

namespace ermolux {

// What the interpreter sends through: between jobs straight to the link,
// during a job through that job's ledger.
class RoutedSender : public CommandSender {
 public:
  explicit RoutedSender(CommandSender& link) : link_(link), target_(&link) {}
  void SendCommand(const std::string& command, std::string& answer, std::int16_t silent) override {
    target_->SendCommand(command, answer, silent);
  }
  std::int16_t LastError() const override { return target_->LastError(); }
  bool LastCommandUnsent() const override { return target_->LastCommandUnsent(); }
  // Null: straight to the link again.
  void Route(CommandSender* target) { target_ = target != nullptr ? target : &link_; }
  CommandSender& link() { return link_; }

 private:
  CommandSender& link_;
  CommandSender* target_;
};

enum class JobEnd {
  kPrinted,              // every command acknowledged
  kPrintedWithFailures,  // refused or unanswered commands; a copy and a note in failed/
  kAlreadyPrinted,       // the ledger holds it as completed or set aside: nothing sent again
  kSetAside,             // not printed (again): a copy and a note in failed/
  kInterrupted,          // stopped part-way (device gone, program ending); kept in place
  kNotStarted,           // nothing sent and nothing recorded; the file stays where it is
  kFailed,               // the interpreter failed before sending anything; kept in place
};

// How a job found started and not ended is met.
enum class OpenJobRule {
  kAsk,       // a window: the operator continues it (where that is safe) or sets it aside
  kSetAside,  // headless, the unattended job: set aside
};

// Where the job comes from: the polling loop's job folder keeps taking jobs
// (a job that fails before its first command is set aside, as the loop would
// otherwise delete it); the unattended job leaves such a job in place.
enum class JobSource { kPrintManager, kUnattended };

struct JobRunResult {
  JobEnd end = JobEnd::kNotStarted;
  std::string key;            // the job's key in the ledger
  int commands = 0;           // the job's commands, replayed ones included
  int acknowledged = 0;
  std::vector<NoteCommand> failures;  // refused and unanswered commands
  std::optional<Failure> failure;     // what kept it from printing whole
  std::string copy_path;              // the copy in failed/, when one was made
  bool continued = false;             // went on from an interruption
  bool port_unavailable = false;      // kNotStarted because the port could not be opened
  bool device_gone = false;           // kInterrupted because the device went
  bool program_ending = false;        // kInterrupted because the program is ending
  bool refused = false;               // kSetAside: a field that may not be keyed
};

// What the operator is told of a command the register refused with `error`
// (its text from the register's error table; empty for a number it lacks),
// or of one it did not answer.
std::string FailedCommandText(bool refused, int error);

// The exit status of the unattended job for a result: 0 printed whole (or
// printed before), 1 nothing printed because of a failure (a refused job
// among them), 3 printed with failures, 4 interrupted and kept or set aside.
int ExitStatusFor(const JobRunResult& result);

// What a job's run needs of the station.
struct JobSteps {
  // Opens the port when it is closed; false (its message shown) when it
  // cannot be opened, and the job is then not started.
  std::function<bool()> open_port;
  // A programming file, meant to be sent whenever it is given: the ledger
  // records it but does not keep it from being sent again.
  bool repeatable = false;
  // The interpreter's run of the job file (sends through the RoutedSender).
  std::function<void()> interpret;
};

class JobRunner {
 public:
  JobRunner(Ledger& ledger, RoutedSender& route, OperatorView& view, std::string working_folder = ".");

  JobRunResult Run(const std::string& path, JobSource source, OpenJobRule rule, const JobSteps& steps,
                   const std::string& job_id = "");

  // The last run showed the operator a message of its own (a refused or
  // interrupted job, a file that is no job, ...).
  bool ToldInLastRun() const { return told_in_run_; }

  const Ledger& ledger() const { return ledger_; }

 private:
  // Decides what to do with a job the ledger holds as open; true to go on.
  bool ContinueOpenJob(const std::string& path, const LedgerJob& known, OpenJobRule rule);
  // Copies the job into failed/ with a note and records it set aside; when
  // the copy cannot be made the job is left alone (kNotStarted) and the
  // operator is told.
  JobRunResult SetAside(const std::string& path, const std::string& bytes, const JobIdentity& identity,
                        bool started, const std::string& reason, const std::string& job_id,
                        std::vector<NoteCommand> commands = {});
  // Shows `text` once for the same path and reason, however many ticks find it again.
  void TellOnce(const std::string& path, const std::string& text);

  Ledger& ledger_;
  RoutedSender& route_;
  OperatorView& view_;
  std::string working_folder_;
  std::set<std::string> interrupted_here_;  // jobs whose device went in this run
  std::set<std::string> told_;
  bool told_in_run_ = false;
};

}  // namespace ermolux
