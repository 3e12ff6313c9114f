// A pseudo-terminal whose other side the test keeps: a port that opens and
// stays silent unless the test writes to it, a way to see what was written
// to it, and a hang-up (the device going away).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace ermolux {

class LoopbackTerminal {
 public:
  LoopbackTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) path_ = ::ptsname(master_);
  }
  ~LoopbackTerminal() { HangUp(); }
  LoopbackTerminal(const LoopbackTerminal&) = delete;
  LoopbackTerminal& operator=(const LoopbackTerminal&) = delete;

  // The device's path ("/dev/pts/N"); empty when no terminal could be made.
  const std::string& path() const { return path_; }

  // The other side writes `bytes` (all of them, or false).
  bool Write(const std::string& bytes) {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // The other side closes: the device is gone for whoever holds the port.
  void HangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // What was written to the terminal so far.
  std::string Written() const {
    std::string bytes;
    char buffer[256];
    pollfd ready{master_, POLLIN, 0};
    while (::poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace ermolux
