// SIGTERM, SIGINT and SIGHUP delivered into the station's loop: the handler only
// records the request (so a wait for a silent register ends at once) and
// writes the signal's number into a pipe that the loop watches; the
// station then ends the program as the close box does. A second signal
// while the first still waits ends the process at once. SIGPIPE is ignored.
#pragma once

#include <functional>
#include <memory>

#include "station/station_ports.h"

namespace ermolux {

class TerminationSignals {
 public:
  // Installs the handlers; one instance per process.
  TerminationSignals(EventLoop& loop, std::function<void(int signal_number)> on_signal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void OnReadable();

  std::function<void(int)> on_signal_;
  std::unique_ptr<ReadableWatch> watch_;
};

}  // namespace ermolux
