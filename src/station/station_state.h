// The members that the station's parts share: the port and its speed, the
// last answer, the footer and automatic-start flags, the register search's
// attempt counter, the job counter and the re-entry guard of the handlers.
#pragma once

#include <cstdint>
#include <string>

namespace ermolux {

struct StationState {
  std::string Port;
  std::string Baud;
  std::string LastAnswer;
  std::int16_t AutoStar = 0;
  std::int16_t FooterPending = 0;

  // `Timer2`'s free text: the register search's attempt counter.
  std::string Timer2Tag;

  // The job counter box's text.
  std::string counter = "0";

  // True while a handler of the program runs. A timer tick that finds it set
  // does nothing, so no tick starts inside another handler, also not while a
  // message box or the interpreter lets events through.
  bool handler_running = false;
};

// Marks a handler as running for its scope; `entered()` is false when another
// handler already runs, and the caller then returns at once.
class HandlerScope {
 public:
  explicit HandlerScope(StationState& state) : state_(state), entered_(!state.handler_running) {
    if (entered_) state_.handler_running = true;
  }
  ~HandlerScope() {
    if (entered_) state_.handler_running = false;
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;
  bool entered() const { return entered_; }

 private:
  StationState& state_;
  bool entered_;
};

}  // namespace ermolux
