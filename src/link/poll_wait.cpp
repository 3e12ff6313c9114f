#include "link/poll_wait.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

namespace ermolux {

int WaitForEvents(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  // The line is always looked at once, even past the deadline: a process
  // that was stopped (or a machine that was paused) past its deadline still
  // sees what arrived meanwhile.
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left < std::chrono::steady_clock::duration::zero())
      left = std::chrono::steady_clock::duration::zero();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd p{fd, events, 0};
    int rc = ppoll(&p, 1, &wait, nullptr);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    if (rc == 0) {
      if (ns == 0) return 0;
      continue;  // re-check the clock; ppoll may wake a little early
    }
    return p.revents;
  }
}

}  // namespace ermolux
