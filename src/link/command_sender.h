// What the receipt interpreter, the composer and the station need of the
// device link: send one command and read LastError and Answer afterwards.
// The station's presented link implements it over a CommandChannel (showing
// failures unless silent); tests put a recording link in its place.
#pragma once

#include <cstdint>
#include <string>

#include "link/exchange_outcome.h"

namespace ermolux {

class CommandSender {
 public:
  virtual ~CommandSender() = default;

  // Sends `command` (without its carriage return) and waits for the answer.
  // `answer` receives the register's answer, its translation or the
  // no-answer message. `silent` is 0 (failures shown) or -1 (nothing shown).
  virtual void SendCommand(const std::string& command, std::string& answer, std::int16_t silent) = 0;

  // 0 success, -1/-2 port failures, -4 no answer, -5 the device gone, > 0 the
  // register's error.
  virtual std::int16_t LastError() const = 0;

  // True when the last command failed before any of its bytes left (the
  // device was already gone): the register cannot have it.
  virtual bool LastCommandUnsent() const { return false; }
};

}  // namespace ermolux
