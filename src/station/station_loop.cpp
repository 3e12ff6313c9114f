/*
 * Runs timer ticks, descriptor handlers and posted calls one at a time, with a single poll as the
 * only place it sleeps. A pass drops ended entries, works out how long it may sleep, polls, then
 * serves readable watches, due timers and posted calls, in that order. Handles share their state
 * with the loop, so a timer or watch can be destroyed from inside its own handler. Posted calls
 * cross threads under a mutex, and an eventfd write wakes the poll for them.
 */
#include "station/station_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace ermolux {

struct StationLoop::TimerState {
  std::chrono::milliseconds interval;
  std::function<void()> on_timeout;
  bool active = false;
  bool alive = true;
  Clock::time_point due{};
};

class StationLoop::LoopTimer : public Timer {
 public:
  explicit LoopTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  ~LoopTimer() override { state_->alive = false; }
  void Start() override {
    state_->active = true;
    state_->due = Clock::now() + state_->interval;
  }
  void Stop() override { state_->active = false; }
  void SetInterval(std::chrono::milliseconds interval) override {
    state_->interval = interval;
    if (state_->active) state_->due = Clock::now() + interval;
  }
  std::chrono::milliseconds Interval() const override { return state_->interval; }
  bool IsActive() const override { return state_->active; }

 private:
  std::shared_ptr<TimerState> state_;
};

struct StationLoop::Watch {
  int fd;
  std::function<void()> on_readable;
  bool alive = true;
};

class StationLoop::WatchHandle : public ReadableWatch {
 public:
  explicit WatchHandle(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
  ~WatchHandle() override { watch_->alive = false; }

 private:
  std::shared_ptr<Watch> watch_;
};

StationLoop::StationLoop() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0)
    throw std::runtime_error("the station's event loop cannot make its wake-up descriptor");
}

StationLoop::~StationLoop() { ::close(wake_fd_); }

std::unique_ptr<Timer> StationLoop::MakeTimer(std::chrono::milliseconds interval,
                                              std::function<void()> on_timeout) {
  auto state = std::make_shared<TimerState>(TimerState{interval, std::move(on_timeout)});
  timers_.push_back(state);
  return std::make_unique<LoopTimer>(state);
}

void StationLoop::Post(std::function<void()> call) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(call));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

std::unique_ptr<ReadableWatch> StationLoop::WatchReadable(int fd, std::function<void()> on_readable) {
  auto watch = std::make_shared<Watch>(Watch{fd, std::move(on_readable)});
  watches_.push_back(watch);
  return std::make_unique<WatchHandle>(watch);
}

void StationLoop::Run() {
  while (!quit_.load()) RunOnce(std::chrono::hours(1));
}

void StationLoop::Quit() {
  quit_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void StationLoop::RunPosted() {
  for (;;) {
    std::function<void()> call;
    {
      // The lock is released before the call runs, so the call may itself Post without a deadlock.
      std::lock_guard lock(posted_mutex_);
      if (posted_.empty()) return;
      call = std::move(posted_.front());
      posted_.pop_front();
    }
    call();
    if (quit_.load()) return;
  }
}

void StationLoop::RunOnce(std::chrono::milliseconds wait) {
  std::erase_if(timers_, [](const auto& timer) { return !timer->alive; });
  std::erase_if(watches_, [](const auto& watch) { return !watch->alive; });

  // Wait no longer than the next timer is due.
  const auto now = Clock::now();
  auto wait_until = now + wait;
  for (const auto& timer : timers_)
    if (timer->active) wait_until = std::min(wait_until, timer->due);
  {
    std::lock_guard lock(posted_mutex_);
    // A call already queued makes the timeout 0. One queued after this check is not missed,
    // because its eventfd write ends the poll.
    if (!posted_.empty()) wait_until = now;
  }
  // Rounded up, since poll takes whole milliseconds: with 0.4 ms left, a timeout of 0 would make
  // the loop spin until the timer is due.
  const auto timeout =
      std::chrono::ceil<std::chrono::milliseconds>(std::max(wait_until - now, Clock::duration{}));

  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Watch>> polled = watches_;
  fds.push_back({wake_fd_, POLLIN, 0});
  for (const auto& watch : polled) fds.push_back({watch->fd, POLLIN, 0});
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
    // One read resets the count, however many posts added to it; left unread, it would make later
    // polls return at once.
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
  }
  if (ready > 0) {
    for (std::size_t i = 0; i < polled.size(); ++i) {
      // Entry 0 is the wake-up descriptor, hence i + 1. An earlier handler of this pass may have
      // ended this watch, so alive is checked again.
      if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && polled[i]->alive) {
        polled[i]->on_readable();
        if (quit_.load()) return;
      }
    }
  }
  // A copy, because a handler may make a timer and so reallocate timers_.
  const std::vector<std::shared_ptr<TimerState>> timers = timers_;
  for (const auto& timer : timers) {
    if (!timer->alive || !timer->active || Clock::now() < timer->due) continue;
    // Set before the handler, so that a Stop or SetInterval inside it has the last word. Counting
    // from now drops missed periods: a 1000 ms timer served 2500 ms late ticks once.
    timer->due = Clock::now() + timer->interval;
    timer->on_timeout();
    if (quit_.load()) return;
  }
  RunPosted();
}

}  // namespace ermolux
