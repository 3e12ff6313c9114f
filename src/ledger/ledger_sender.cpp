#include "ledger/ledger_sender.h"

#include <algorithm>
#include <utility>

namespace ermolux {

LedgerSender::LedgerSender(CommandSender& link, Ledger& ledger, std::string key, const LedgerJob* resume)
    : link_(link), ledger_(ledger), key_(std::move(key)) {
  if (resume != nullptr) {
    resumed_ = *resume;
    resume_from_ = resume->next_command;
  }
}

void LedgerSender::SendCommand(const std::string& command, std::string& answer, std::int16_t silent) {
  if (lost_) {
    answer.clear();
    return;
  }
  const int number = ++count_;
  if (number < resume_from_) {
    // The register has this one already: its outcome comes from the ledger.
    answer.clear();
    last_error_ = 0;
    auto same = [number](const LedgerCommandFailure& f) { return f.command == number; };
    auto refused = std::find_if(resumed_.refused.begin(), resumed_.refused.end(), same);
    if (refused != resumed_.refused.end()) {
      last_error_ = static_cast<std::int16_t>(refused->error);
      failures_.push_back({number, command, true, refused->error, ""});
    } else if (std::any_of(resumed_.unanswered.begin(), resumed_.unanswered.end(), same)) {
      last_error_ = kNoAnswer;
      failures_.push_back({number, command, false, 0, ""});
    }
    return;
  }
  ledger_.Sending(key_, number);
  link_.SendCommand(command, answer, silent);
  last_error_ = link_.LastError();
  if (last_error_ == 0) {
    ledger_.Outcome(key_, number, CommandOutcome::kAcknowledged);
  } else if (last_error_ > 0) {
    ledger_.Outcome(key_, number, CommandOutcome::kRefused, last_error_);
    failures_.push_back({number, command, true, last_error_, ""});
  } else if (last_error_ == kNoAnswer) {
    ledger_.Outcome(key_, number, CommandOutcome::kUnanswered);
    failures_.push_back({number, command, false, 0, ""});
  } else {
    // The port or the device is gone. A command whose bytes never left is
    // recorded as unsent, so the job can go on from it; otherwise it stays
    // in flight and its fate is unknown.
    if (link_.LastCommandUnsent()) ledger_.Unsent(key_, number);
    lost_ = true;
    lost_at_ = number;
  }
}

}  // namespace ermolux
