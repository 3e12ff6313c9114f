// What a service manager is told of the station (systemd's notification
// protocol, through libsystemd): that start-up is done, what the station is
// doing in words, and that it is alive (the watchdog). Outside a service
// (no NOTIFY_SOCKET) nothing is sent and nothing is spent.
#pragma once

#include <chrono>
#include <string>

namespace ermolux {

class ServiceNotifier {
 public:
  ServiceNotifier();

  // Start-up is done: the settings read and the register's search begun.
  void Ready();
  // What the station is doing, as `systemctl status` shows it; sent only
  // when it changes.
  void Status(const std::string& text);
  // The station is alive: sent at most twice in the watchdog's period.
  void Alive();

  bool enabled() const { return enabled_; }
  // Half the watchdog's period: how often Alive must be called; zero without one.
  std::chrono::microseconds alive_interval() const { return alive_interval_; }

 private:
  bool enabled_ = false;
  std::chrono::microseconds alive_interval_{0};
  std::chrono::steady_clock::time_point last_alive_{};
  std::string status_;
};

}  // namespace ermolux
