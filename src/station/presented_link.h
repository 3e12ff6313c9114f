// The device link as the receipt interpreter, the job runner, the polling
// loop and the station's handlers send through it today: `SendCommand` with
// Answer and `Silent`, then `LastError`. It sends each command through a
// CommandChannel and shows the outcome through the exchange presenter unless
// the command is silent, so the operator sees what the link used to show.
#pragma once

#include <cstdint>
#include <string>

#include "common/operator_view.h"
#include "link/command_channel.h"
#include "link/command_sender.h"
#include "link/exchange_outcome.h"
#include "link/serial_link.h"

namespace ermolux {

class PresentedLink : public CommandSender {
 public:
  // Neither is owned; both outlive the presented link.
  PresentedLink(CommandChannel& channel, OperatorView& view) : channel_(channel), view_(view) {}

  // `answer` receives the outcome's answer (left as it was after the command
  // that awaits no answer went out). `silent` 0 shows failures; any
  // other value shows nothing and reads LastError as a silent caller.
  void SendCommand(const std::string& command, std::string& answer, std::int16_t silent) override;
  std::int16_t LastError() const override { return last_.LastError(silent_); }
  bool LastCommandUnsent() const override { return last_.result == ExchangeResult::kUnsent; }

  // The outcome of the last command sent.
  const ExchangeOutcome& LastOutcome() const { return last_; }

 private:
  CommandChannel& channel_;
  OperatorView& view_;
  ExchangeOutcome last_;
  bool silent_ = false;
};

// Opens the port of `link` as the station's handlers do: Answer into
// `answer`, a failure shown unless `quiet` (the link logs it unless `quiet`
// too). Returns LastError: 0, kPortOpenFailed or kPortSetUpFailed.
std::int16_t OpenPortShown(SerialLink& link, OperatorView& view, const std::string& port,
                           const std::string& baud, std::string& answer, bool quiet = false);

}  // namespace ermolux
