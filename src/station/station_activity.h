// What the station is doing, as the callers that hand in jobs are told.
#pragma once

namespace ermolux {

enum class StationActivity {
  kStarting,  // start-up has not reached the register yet
  kOffline,   // searching for the register
  kStopped,   // the register answers; printing is not started
  kReady,     // printing is started: waiting for jobs
  kPrinting,  // a job is being printed
  kBusy,      // a report, the settings dialog or programming
  kEnded,     // the program is ending
};

// "starting", "off-line", "stopped", "ready", "printing", "busy", "ending".
constexpr const char* ActivityName(StationActivity activity) {
  switch (activity) {
    case StationActivity::kStarting:
      return "starting";
    case StationActivity::kOffline:
      return "off-line";
    case StationActivity::kStopped:
      return "stopped";
    case StationActivity::kReady:
      return "ready";
    case StationActivity::kPrinting:
      return "printing";
    case StationActivity::kBusy:
      return "busy";
    case StationActivity::kEnded:
      return "ending";
  }
  return "unknown";
}

}  // namespace ermolux
