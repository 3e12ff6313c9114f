// A scripted register on a real pseudo-terminal for the station's tests: a
// thread reads the commands that the station writes (each ended by a
// carriage return), records them and answers with the end-of-transmission
// byte, or with "DE" and a number, or not at all, as the test asks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ermolux::testing {

class PtyRegister {
 public:
  PtyRegister() {
    int slave = -1;
    char name[256] = "";
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    path_ = name;
    // Only the station holds the slave open (it opens it exclusively); while
    // nobody does, reads on the master fail and the thread waits.
    close(slave);
    thread_ = std::thread([this] { Run(); });
  }
  ~PtyRegister() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
  }
  PtyRegister(const PtyRegister&) = delete;
  PtyRegister& operator=(const PtyRegister&) = delete;

  const std::string& path() const { return path_; }

  // No answer to anything while set.
  void SetSilent(bool silent) { silent_ = silent; }
  // Answers a command that begins with `prefix` with "DE" and the number.
  void SetError(const std::string& prefix, int number) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_[prefix] = number;
  }
  void ClearErrors() {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.clear();
  }

  // The commands received so far, without their carriage returns.
  std::vector<std::string> Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  void ClearCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
  }

 private:
  void Run() {
    std::string pending;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[512];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        usleep(5000);  // no reader on the other side yet
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find('\r')) != std::string::npos) {
        std::string command = pending.substr(0, end);
        pending.erase(0, end + 1);
        Answer(command);
      }
    }
  }

  void Answer(const std::string& command) {
    std::string answer = "\x04";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(command);
      for (const auto& [prefix, number] : errors_) {
        if (command.rfind(prefix, 0) == 0) answer = "DE" + std::to_string(number) + "\x04";
      }
    }
    if (silent_ || command == "KX794ST") return;
    [[maybe_unused]] ssize_t written = write(master_, answer.data(), answer.size());
  }

  int master_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  mutable std::mutex mutex_;
  std::map<std::string, int> errors_;
  std::vector<std::string> commands_;
};

}  // namespace ermolux::testing
