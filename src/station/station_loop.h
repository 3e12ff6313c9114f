// The station's own event loop: its timers, its descriptor watches (the job
// folder, the settings files, the signals) and the calls posted to it, run
// one at a time on the thread that runs the loop. The station's logic lives
// on that thread; the window lives on Qt's, so a job that waits for the
// register never keeps the window from answering, and no handler of the
// station ever starts inside another.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "station/station_ports.h"

namespace ermolux {

class StationLoop : public EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  StationLoop();
  ~StationLoop() override;
  StationLoop(const StationLoop&) = delete;
  StationLoop& operator=(const StationLoop&) = delete;

  // Timers and watches are made and used on the loop's thread (or before it
  // runs); Post may be called from any thread.
  std::unique_ptr<Timer> MakeTimer(std::chrono::milliseconds interval,
                                   std::function<void()> on_timeout) override;
  void Post(std::function<void()> call) override;
  std::unique_ptr<ReadableWatch> WatchReadable(int fd, std::function<void()> on_readable) override;

  // Runs until Quit.
  void Run();
  // Ends Run after the handler that runs now; may be called from any thread.
  void Quit();
  // One pass: waits at most `wait` for a descriptor, a timer or a posted
  // call, then runs what is due. Tests drive the loop with it.
  void RunOnce(std::chrono::milliseconds wait);
  // Runs the posted calls, and those they post, without waiting.
  void RunPosted();

 private:
  struct TimerState;
  class LoopTimer;
  struct Watch;
  class WatchHandle;

  int wake_fd_ = -1;  // an eventfd: a posted call or Quit wakes the poll
  std::atomic<bool> quit_{false};
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::shared_ptr<TimerState>> timers_;
  std::vector<std::shared_ptr<Watch>> watches_;
};

}  // namespace ermolux
