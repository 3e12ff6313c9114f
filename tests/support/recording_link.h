// A CommandSender for tests: records every command with its `Silent` flag and
// gives each send a scripted result (0 when nothing is scripted).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "link/command_sender.h"

namespace ermolux::testing {

struct SentCommand {
  std::string command;
  std::int16_t silent = 0;
};

class RecordingLink : public CommandSender {
 public:
  void SendCommand(const std::string& command, std::string& answer, std::int16_t silent) override {
    sent.push_back({command, silent});
    last_error_ = 0;
    if (auto it = error_for.find(command); it != error_for.end()) {
      last_error_ = it->second;
    } else if (!errors.empty()) {
      last_error_ = errors.front();
      errors.pop_front();
    }
    answer = last_error_ == 0 ? std::string("\x04") : "DE" + std::to_string(last_error_);
    unsent_ = last_error_ == kUnsentError;
    if (unsent_) last_error_ = -5;  // the device gone before the bytes left
  }
  std::int16_t LastError() const override { return last_error_; }
  bool LastCommandUnsent() const override { return unsent_; }

  // An entry of `errors` or `error_for` that stands for a device gone before
  // the command's bytes left (LastError -5, LastCommandUnsent true).
  static constexpr std::int16_t kUnsentError = -1005;

  // The command texts alone, in order.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const auto& entry : sent) commands.push_back(entry.command);
    return commands;
  }

  std::vector<SentCommand> sent;
  // Result of every send of one command text; takes precedence over `errors`.
  std::map<std::string, std::int16_t> error_for;
  // Results of the next sends, in order.
  std::deque<std::int16_t> errors;

 private:
  std::int16_t last_error_ = 0;
  bool unsent_ = false;
};

}  // namespace ermolux::testing
