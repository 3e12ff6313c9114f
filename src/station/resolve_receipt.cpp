#include "station/resolve_receipt.h"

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
  ExchangeOutcome Exchange(const std::string&) override {
    ExchangeOutcome outcome;
    outcome.result = ExchangeResult::kUnsent;
    outcome.error = outcome.silent_error = kDeviceGone;
    return outcome;
  }
};

}  // namespace

std::optional<int> AnswerResolutionRequest(int argc, const char* const* argv, std::ostream& out,
                                           std::ostream& err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] != "--continue-open-job" && args[0] != "--receipt-settled"))
    return std::nullopt;
  ControlLine line;
  line.request = args[0] == "--receipt-settled" ? ControlRequest::kReceiptSettled
                                                : ControlRequest::kContinueOpenJob;
  for (std::size_t i = 1; i < args.size(); ++i) {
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
  const FolderLock::Attempt lock = FolderLock::Take(".");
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
      const std::optional<std::string> refused =
          line.request == ControlRequest::kReceiptSettled
              ? runner.SettleOpenReceipt()
              : runner.ContinueOpenReceipt(line.options.in_flight_taken);
      result = ControlResult{!refused, refused.value_or("")};
    } catch (const Failure& failure) {
      result = ControlResult{false, FailureBoxText(failure)};
    }
  }
  if (!result.done) {
    err << result.detail << "\n";
    return 1;
  }
  out << (line.request == ControlRequest::kReceiptSettled
              ? "The receipt is settled: jobs go again.\n"
              : "The job goes on from its next command when the station next prints.\n");
  return 0;
}

}  // namespace ermolux
