// The station's logic (see station_in_folder.h) with its device link on a
// scripted in-memory register and a clock that moves only when the link
// waits (no pseudo-terminal, no wall-clock wait for an answer). The register
// answers every command with the end byte, as the register simulator does,
// and stays silent after the shutdown command; a test can silence it or make
// it refuse commands with an error number. The program's end is recorded
// instead of ending the test process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station_in_folder.h"
#include "support/scripted_port.h"

namespace ermolux::testing {

class ScriptedStation : public StationInFolder {
 protected:
  using Commands = std::vector<std::string>;

  ScriptedStation() : StationInFolder("ermolux_scripted") {}

  // The register's port; there once the station has been made.
  ScriptedPort& Register() { return *port_; }
  // The register answers nothing while silent.
  void SetSilent(bool silent) { port_->AnswerOtherwise(silent ? ScriptedAnswer{} : Immediate("\x04")); }
  // Answers a command that begins with `prefix` with "DE" and the number.
  void SetError(const std::string& prefix, int number) {
    port_->AnswerTo(prefix, Immediate("DE" + std::to_string(number) + "\x04"));
  }
  void ClearErrors() {
    port_->ForgetRules();
    port_->AnswerTo("KX794ST", {});
  }
  // The commands the register received, without their carriage returns.
  Commands Sent() const { return port_->Commands(); }
  void ClearCommands() { port_->ForgetCommands(); }

  FakeClock clock_;
  ScriptedPort* port_ = nullptr;  // owned by the station's link

 private:
  // The link on the scripted register and the fake clock.
  void AddLink(StationOptions& options) override {
    options.link_parts = [this] {
      auto port = std::make_unique<ScriptedPort>(clock_);
      port->AnswerOtherwise(Immediate("\x04"));
      port->AnswerTo("KX794ST", {});  // the register goes off without an answer
      port_ = port.get();
      LinkParts parts;
      parts.port = std::move(port);
      parts.clock = &clock_;
      parts.pause = [] { return std::optional<std::int32_t>(); };
      return parts;
    };
  }
};

}  // namespace ermolux::testing
