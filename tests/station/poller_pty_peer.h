// A scripted register on a real pseudo-terminal, for the polling loop's tests
// and the pickup benchmark: records every command (without its carriage
// return) with the moment it arrived, and answers each with the
// end-of-transmission byte ("KX794ST" gets no answer). The bridge opens the
// pseudo-terminal's device path as its serial port, closes it at every tick
// and opens it again.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ermolux::testing {

class PtyPeer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Received {
    std::string command;
    Clock::time_point at;
  };

  PtyPeer() {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    termios line {};
    ::tcgetattr(slave, &line);
    ::cfmakeraw(&line);
    ::tcsetattr(slave, TCSANOW, &line);
    ::close(slave);  // the bridge opens it by name
    path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }

  ~PtyPeer() {
    stop_ = true;
    thread_.join();
    ::close(master_);
  }

  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& path() const { return path_; }

  std::vector<std::string> Commands() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> commands;
    for (const auto& entry : received_) commands.push_back(entry.command);
    return commands;
  }

  std::vector<Received> ReceivedCommands() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

  // Waits until at least `count` commands came; false after `limit`.
  bool WaitForCommands(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return received_.size() >= count; });
  }

 private:
  void Run() {
    std::string pending;
    char buffer[512];
    while (!stop_) {
      pollfd ready{master_, POLLIN, 0};
      const int got = ::poll(&ready, 1, 20);
      if (got <= 0) continue;
      if ((ready.revents & POLLIN) == 0) {
        // No one has the terminal open (the bridge closed its port): wait
        // for the next opening.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const ssize_t count = ::read(master_, buffer, sizeof buffer);
      if (count <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const auto now = Clock::now();
      pending.append(buffer, static_cast<std::size_t>(count));
      for (auto end = pending.find('\r'); end != std::string::npos; end = pending.find('\r')) {
        const std::string command = pending.substr(0, end);
        pending.erase(0, end + 1);
        {
          std::lock_guard lock(mutex_);
          received_.push_back({command, now});
        }
        arrived_.notify_all();
        if (command != "KX794ST") {
          const char eot = 4;
          (void)::write(master_, &eot, 1);
        }
      }
    }
  }

  int master_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Received> received_;
};

}  // namespace ermolux::testing
