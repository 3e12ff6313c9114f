// The time source and the sleep of the command exchange. The programs use the
// steady clock and real sleeps; tests give a clock that only moves when told.
#pragma once

#include <chrono>
#include <thread>

namespace ermolux {

class LinkClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~LinkClock() = default;
  virtual TimePoint Now() = 0;
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

class SteadyLinkClock final : public LinkClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepFor(std::chrono::milliseconds duration) override {
    if (duration > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(duration);
  }
  // The one instance the programs share (it holds no state).
  static SteadyLinkClock& Instance() {
    static SteadyLinkClock clock;
    return clock;
  }
};

}  // namespace ermolux
