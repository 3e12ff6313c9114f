/*
 * Sends a command or opens a port, then hands the outcome to the exchange presenter. SendCommand
 * keeps the outcome before showing it.
 */
#include "station/presented_link.h"

#include "station/exchange_presenter.h"

namespace ermolux {

void PresentedLink::SendCommand(const std::string& command, std::string& answer, std::int16_t silent) {
  last_ = channel_.Exchange(command);
  // Kept beside the outcome because LastError() is called later and reads last_ by this flag.
  silent_ = silent != 0;
  // The leave command awaits no answer: Answer stays as it was.
  const bool awaited_nothing = command == kLeaveCommand && last_.result == ExchangeResult::kAcknowledged;
  if (!awaited_nothing) answer = last_.answer;
  PresentExchange(view_, last_, silent_);
}

std::int16_t OpenPortShown(SerialLink& link, OperatorView& view, const std::string& port,
                           const std::string& baud, std::string& answer, bool quiet) {
  const PortOpening opening = link.OpenPort(port, baud, quiet);
  answer = opening.answer;
  if (!quiet) PresentPortOpening(view, opening);
  return opening.result;
}

}  // namespace ermolux
