// A CommandChannel for tests: records every command and gives each exchange
// a scripted outcome (acknowledged with an empty answer when nothing is
// scripted), and the outcomes the register's answers give, ready made.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "link/command_channel.h"
#include "link/exchange_outcome.h"

namespace ermolux::testing {

// Answered without an error for the caller.
inline ExchangeOutcome Acknowledged(std::string answer = {}) {
  ExchangeOutcome outcome;
  outcome.answer = std::move(answer);
  outcome.writes = 1;
  return outcome;
}

// Refused with the register's error `number`; `answer` (Windows-1253) is the
// translated answer. A silent caller reads 0.
inline ExchangeOutcome Refused(std::int16_t number, std::string answer) {
  ExchangeOutcome outcome;
  outcome.result = ExchangeResult::kRefused;
  outcome.error = number;
  outcome.answer = std::move(answer);
  outcome.shown = ExchangeShown::kRegisterAnswer;
  outcome.writes = 1;
  return outcome;
}

// No answer after the four writes; `answer` is the no-answer text.
inline ExchangeOutcome Unanswered(std::string answer) {
  ExchangeOutcome outcome;
  outcome.result = ExchangeResult::kUnanswered;
  outcome.error = outcome.silent_error = kNoAnswer;
  outcome.answer = std::move(answer);
  outcome.shown = ExchangeShown::kNoAnswerMessage;
  outcome.writes = 4;
  return outcome;
}

// The device gone: before any byte left (`unsent`) or after the command was written.
inline ExchangeOutcome Gone(bool unsent) {
  ExchangeOutcome outcome;
  outcome.result = unsent ? ExchangeResult::kUnsent : ExchangeResult::kDeviceLost;
  outcome.error = outcome.silent_error = kDeviceGone;
  outcome.writes = unsent ? 0 : 1;
  return outcome;
}

class RecordingChannel : public CommandChannel {
 public:
  ExchangeOutcome Exchange(const std::string& command) override {
    commands.push_back(command);
    if (auto it = outcome_for.find(command); it != outcome_for.end()) return it->second;
    if (!outcomes.empty()) {
      ExchangeOutcome next = outcomes.front();
      outcomes.pop_front();
      return next;
    }
    return Acknowledged();
  }

  // Every command exchanged, in order.
  std::vector<std::string> commands;
  // The outcome of every exchange of one command text; takes precedence over `outcomes`.
  std::map<std::string, ExchangeOutcome> outcome_for;
  // The outcomes of the next exchanges, in order.
  std::deque<ExchangeOutcome> outcomes;
};

}  // namespace ermolux::testing
