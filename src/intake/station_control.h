// What a caller from outside may ask of the station itself, beside handing
// in jobs: start or stop printing, and the two resolutions of a receipt that
// a job left open at the register (continue that job from its next command;
// the receipt was settled at the register by hand). The station implements
// it; the desk passes the callers' requests on (JobIntake::Control).
//
// The calls come from a caller's thread (the broker's client, the HTTP
// server): an implementation hands each to the station's own thread and
// answers once the station has done it or refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ermolux {

enum class ControlRequest {
  kStart,            // start printing
  kStop,             // stop printing
  kContinueOpenJob,  // continue the job that left a receipt open
  kReceiptSettled,   // the open receipt was finished or voided at the register
};

struct ControlResult {
  bool done = false;
  std::string detail;  // why it was not done, or what was done (UTF-8)
};

class StationControl {
 public:
  virtual ~StationControl() = default;
  virtual ControlResult Start() = 0;
  virtual ControlResult Stop() = 0;
  virtual ControlResult ContinueOpenJob() = 0;
  virtual ControlResult ReceiptSettled() = 0;
};

// "start", "stop", "continue", "settled": the last level of a control topic.
constexpr const char* ControlName(ControlRequest request) {
  switch (request) {
    case ControlRequest::kStart: return "start";
    case ControlRequest::kStop: return "stop";
    case ControlRequest::kContinueOpenJob: return "continue";
    case ControlRequest::kReceiptSettled: return "settled";
  }
  return "unknown";
}

inline std::optional<ControlRequest> ControlFromName(std::string_view name) {
  for (ControlRequest request : {ControlRequest::kStart, ControlRequest::kStop, ControlRequest::kContinueOpenJob,
                                 ControlRequest::kReceiptSettled}) {
    if (name == ControlName(request)) return request;
  }
  return std::nullopt;
}

// Passes `request` to the matching call of `control`.
inline ControlResult Dispatch(StationControl& control, ControlRequest request) {
  switch (request) {
    case ControlRequest::kStart: return control.Start();
    case ControlRequest::kStop: return control.Stop();
    case ControlRequest::kContinueOpenJob: return control.ContinueOpenJob();
    case ControlRequest::kReceiptSettled: return control.ReceiptSettled();
  }
  return ControlResult{false, "unknown request"};
}

}  // namespace ermolux
