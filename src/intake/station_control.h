// What a caller from outside may ask of the station itself, beside handing
// in jobs: start or stop printing, the two resolutions of a receipt that a
// job left open at the register (continue that job from its next command,
// with the operator's word on a command in flight; the receipt was settled
// at the register by hand; it was voided there, and its job prints again),
// and the X and daily Z reports. The station implements
// it; the desk passes the callers' requests on (JobIntake::Control).
//
// The calls come from a caller's thread (the broker's client, the HTTP
// server): an implementation hands each to the station's own thread and
// answers once the station has done it or refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ermolux {

enum class ControlRequest {
  kStart,            // start printing
  kStop,             // stop printing
  kContinueOpenJob,  // continue the job that left a receipt open
  kReceiptSettled,   // the open receipt was finished by hand at the register
  kReceiptVoided,    // the open receipt was voided at the register: its job prints again
  kXReport,          // the X report ("xrep0")
  kZReport,          // the daily Z report ("zrep021")
};

// What a request may carry: for kContinueOpenJob, whether the register's
// display shows the command in flight as taken (none: not said).
struct ControlOptions {
  std::optional<bool> in_flight_taken;
};

struct ControlResult {
  ControlResult() = default;
  ControlResult(bool done_now, std::string detail_text, std::string error_word = "")
      : done(done_now), detail(std::move(detail_text)), error(std::move(error_word)) {}

  bool done = false;
  std::string detail;  // why it was not done, or what was done (UTF-8)
  // Why it was not done, for programs: "no-open-receipt", "in-flight-unknown",
  // "no-command-left", "records-may-be-lost", "ledger-failed", "not-now",
  // "printing-on", "receipt-open", "register-refused", "ending", "busy",
  // "no-control"; empty when done (or not said).
  std::string error;
};

class StationControl {
 public:
  virtual ~StationControl() = default;
  virtual ControlResult Start() = 0;
  virtual ControlResult Stop() = 0;
  virtual ControlResult ContinueOpenJob(std::optional<bool> in_flight_taken) = 0;
  virtual ControlResult ReceiptSettled() = 0;
  virtual ControlResult ReceiptVoided() = 0;
  virtual ControlResult XReport() = 0;
  virtual ControlResult ZReport() = 0;
};

// "start", "stop", "continue", "settled", "voided", "x-report", "z-report": the last
// level of a control topic.
constexpr const char* ControlName(ControlRequest request) {
  switch (request) {
    case ControlRequest::kStart:
      return "start";
    case ControlRequest::kStop:
      return "stop";
    case ControlRequest::kContinueOpenJob:
      return "continue";
    case ControlRequest::kReceiptSettled:
      return "settled";
    case ControlRequest::kReceiptVoided:
      return "voided";
    case ControlRequest::kXReport:
      return "x-report";
    case ControlRequest::kZReport:
      return "z-report";
  }
  return "unknown";
}

inline std::optional<ControlRequest> ControlFromName(std::string_view name) {
  for (ControlRequest request :
       {ControlRequest::kStart, ControlRequest::kStop, ControlRequest::kContinueOpenJob,
        ControlRequest::kReceiptSettled, ControlRequest::kReceiptVoided, ControlRequest::kXReport,
        ControlRequest::kZReport}) {
    if (name == ControlName(request)) return request;
  }
  return std::nullopt;
}

// Passes `request` to the matching call of `control`.
inline ControlResult Dispatch(StationControl& control, ControlRequest request,
                              const ControlOptions& options = {}) {
  switch (request) {
    case ControlRequest::kStart:
      return control.Start();
    case ControlRequest::kStop:
      return control.Stop();
    case ControlRequest::kContinueOpenJob:
      return control.ContinueOpenJob(options.in_flight_taken);
    case ControlRequest::kReceiptSettled:
      return control.ReceiptSettled();
    case ControlRequest::kReceiptVoided:
      return control.ReceiptVoided();
    case ControlRequest::kXReport:
      return control.XReport();
    case ControlRequest::kZReport:
      return control.ZReport();
  }
  return ControlResult{false, "unknown request"};
}

}  // namespace ermolux
