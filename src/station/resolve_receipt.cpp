/*
 * Resolves an open receipt from the command line. The request is parsed into a ControlLine, then
 * the folder lock decides who carries it out: a station that holds the folder is asked over its
 * control socket, otherwise a JobRunner works on the ledger here. Both ways end in one
 * ControlResult, from which the messages and the exit status follow. A job resolved here that has
 * a recorded command line is then started again in place of this process.
 */
#include "station/resolve_receipt.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/failure.h"
#include "ledger/job_runner.h"
#include "ledger/ledger.h"
#include "station/control_socket.h"
#include "station/folder_lock.h"

namespace ermolux {
namespace {

// A register that is never reached: resolving a receipt sends nothing.
class NoRegister : public CommandChannel {
 public:
  // JobRunner needs a channel, so this one reports each command as unsent. Both error fields get
  // kDeviceGone, so silent and shown callers read the same error.
  ExchangeOutcome Exchange(const std::string&) override {
    ExchangeOutcome outcome;
    outcome.result = ExchangeResult::kUnsent;
    outcome.error = outcome.silent_error = kDeviceGone;
    return outcome;
  }
};

}  // namespace

// Returns nullopt when the first argument is none of the three requests, which leaves the
// arguments to the caller. Otherwise the value is an exit status: 2 for an unknown further
// argument, 1 when the request is refused or the station does not answer, 0 when it is done.
std::optional<int> AnswerResolutionRequest(int argc, const char* const* argv, std::ostream& out,
                                           std::ostream& err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] != "--continue-open-job" && args[0] != "--receipt-settled" &&
                       args[0] != "--receipt-voided"))
    return std::nullopt;
  ControlLine line;
  line.request = args[0] == "--receipt-settled"  ? ControlRequest::kReceiptSettled
                 : args[0] == "--receipt-voided" ? ControlRequest::kReceiptVoided
                                                 : ControlRequest::kContinueOpenJob;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // The in-flight options count only with --continue-open-job: "--receipt-voided
    // --in-flight-taken" ends with status 2. If both are given, the later one wins.
    if (line.request == ControlRequest::kContinueOpenJob && args[i] == "--in-flight-taken") {
      line.options.in_flight_taken = true;
    } else if (line.request == ControlRequest::kContinueOpenJob && args[i] == "--in-flight-not-taken") {
      line.options.in_flight_taken = false;
    } else {
      err << "unknown argument " << args[i] << " for " << args[0] << "\n";
      return 2;
    }
  }

  ControlResult result;
  // The unattended job that goes on, run again at once as it was started.
  std::string run_again;
  std::string holder_path;
  // The ledger is opened below only under this lock, which stays held while the receipt is
  // resolved.
  FolderLock::Attempt lock = FolderLock::Take(".");
  if (!lock.lock) {
    // A station holds the folder: it resolves the receipt itself.
    const std::optional<ControlResult> answer = AskRunningStation(kControlSocketFile, line);
    if (!answer) {
      err << "a station runs in this folder (process " << lock.holder << ") but does not answer on "
          << kControlSocketFile << "\n";
      return 1;
    }
    result = *answer;
  } else {
    try {
      Ledger ledger(Ledger::kFileName);
      NoRegister none;
      JobRunner runner(ledger, none, ".");
      // Read before the request is carried out: the job's path and command line are needed
      // afterwards, when its receipt may no longer be open.
      const std::optional<LedgerJob> holder = runner.OpenReceipt();
      const std::optional<std::string> refused =
          line.request == ControlRequest::kReceiptSettled ? runner.SettleOpenReceipt()
          : line.request == ControlRequest::kReceiptVoided
              ? runner.VoidOpenReceipt()
              : runner.ContinueOpenReceipt(line.options.in_flight_taken);
      result = ControlResult{!refused, refused.value_or("")};
      // A settled receipt leaves run_again empty, so nothing is started for it.
      if (!refused && holder && line.request != ControlRequest::kReceiptSettled) {
        run_again = holder->command_line;
        holder_path = holder->identity.path;
      }
      if (refused && holder && line.request == ControlRequest::kContinueOpenJob &&
          holder->in_flight != 0 && !line.options.in_flight_taken)
        result.detail +=
            "\n(ermolux --continue-open-job --in-flight-taken: η εντολή εκτελέστηκε· "
            "ermolux --continue-open-job --in-flight-not-taken: δεν εκτελέστηκε)";
    } catch (const Failure& failure) {
      result = ControlResult{false, FailureBoxText(failure)};
    }
  }
  if (!result.done) {
    err << result.detail << "\n";
    return 1;
  }
  if (line.request == ControlRequest::kReceiptSettled) {
    out << "The receipt is settled: jobs go again.\n";
    return 0;
  }
  const bool voided = line.request == ControlRequest::kReceiptVoided;
  if (!run_again.empty()) {
    // The job was started from a command line: it goes on (or prints again)
    // now, on the port and with the settings it was started with, and this
    // program ends with that job's own status. No shell: the recorded line
    // is the one argument the job had.
    out << "The job " << holder_path
        << (voided ? " prints again now, whole, in a new receipt.\n"
                   : " goes on now from its next command.\n")
        << std::flush;
    // A successful execv replaces the process without running destructors or flushing streams,
    // hence the flush above and the explicit release of the lock here.
    lock.lock.reset();
    const std::string program = argc > 0 ? argv[0] : "ermolux";
    std::vector<char*> job_argv = {const_cast<char*>(program.c_str()), run_again.data(), nullptr};
    ::execv("/proc/self/exe", job_argv.data());
    // Reached only when execv failed. The receipt is already resolved by then, so the status is
    // still 0 and the job waits for its next run.
    err << "the job cannot be started again here (" << std::strerror(errno) << "); it "
        << (voided ? "prints again" : "goes on from its next command") << " when it is next run\n";
    return 0;
  }
  // A lock still held means the receipt was resolved here but its job has no recorded command line
  // to run; without the lock, the running station did the work.
  if (lock.lock)
    out << "The job " << holder_path
        << (voided ? " prints again, whole, when it is next run"
                   : " goes on from its next command when it is next run")
        << ": the station takes it up again from its job folder once it is started.\n";
  else
    out << (voided ? "The station prints the job again, whole, in a new receipt.\n"
                   : "The station goes on with the job from its next command.\n");
  return 0;
}

}  // namespace ermolux
