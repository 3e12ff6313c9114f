/*
 * Reports start-up, status text and watchdog signs to systemd through sd_notify. The constructor
 * reads the environment once, and what it finds decides whether the other methods send anything.
 */
#include "station/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace ermolux {

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  enabled_ = socket != nullptr && *socket != '\0';
  std::uint64_t usec = 0;
  if (enabled_ && sd_watchdog_enabled(0, &usec) > 0)
    alive_interval_ = std::chrono::microseconds(usec / 2);
}

void ServiceNotifier::Ready() {
  if (enabled_) sd_notify(0, "READY=1");
}

void ServiceNotifier::Status(const std::string& text) {
  if (!enabled_ || text == status_) return;
  status_ = text;
  sd_notify(0, ("STATUS=" + text).c_str());
}

void ServiceNotifier::Alive() {
  if (alive_interval_.count() == 0) return;
  const auto now = std::chrono::steady_clock::now();
  // With a period of 20 s the interval is 10 s, and calls under 5 s apart are dropped.
  if (now - last_alive_ < alive_interval_ / 2) return;
  last_alive_ = now;
  sd_notify(0, "WATCHDOG=1");
}

}  // namespace ermolux
