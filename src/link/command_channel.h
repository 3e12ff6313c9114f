// What a sender of commands needs of the device link: one exchange, and
// what happened to it. The serial link implements it; tests put a scripted
// register in its place.
#pragma once

#include <string>

#include "link/exchange_outcome.h"

namespace ermolux {

class CommandChannel {
 public:
  virtual ~CommandChannel() = default;
  // Sends `command` (without its carriage return), waits for the register's
  // answer and the pause after a command, and tells what happened. Shows
  // nothing.
  virtual ExchangeOutcome Exchange(const std::string& command) = 0;
};

}  // namespace ermolux
