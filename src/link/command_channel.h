// The one way the rest of the system sends a command to the register: one
// command in, its outcome out. The serial exchange implements it; tests put
// a recording channel in its place. Nothing behind it shows anything: the
// station decides what the operator sees of an outcome.
#pragma once

#include <string>
#include <string_view>

#include "link/exchange_outcome.h"

namespace ermolux {

// The command after which the register sends nothing (it leaves the PC mode):
// it is written once, no answer is awaited, and Answer is left as it was.
inline constexpr std::string_view kLeaveCommand = "KX794ST";

class CommandChannel {
 public:
  virtual ~CommandChannel() = default;

  // Sends `command` (without its carriage return: the channel appends it),
  // waits for the register's answer and returns what happened.
  virtual ExchangeOutcome Exchange(const std::string& command) = 0;
};

}  // namespace ermolux
