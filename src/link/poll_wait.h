// Waiting on one file descriptor until a deadline, for the ports.
#pragma once

#include <chrono>

namespace ermolux {

// Waits for `events` on `fd` until `deadline`; returns poll's revents, 0 on
// time-out, -1 on failure. A signal does not cut the wait short.
int WaitForEvents(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace ermolux
