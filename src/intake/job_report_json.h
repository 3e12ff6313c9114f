// A handed-in job's report as JSON, the same for every caller: the answer to
// `POST /jobs` and `GET /jobs/ID` over HTTP and the outcome published on the
// broker.
//
//   {"id": "...", "outcome": "printed", "ended": true, "job": "print.1",
//    "acknowledged": 7, "failures": [{"command": 3, "refused": true,
//    "error": 2, "text": "..."}], "detail": "...", "milliseconds": 84}
//
// "detail" only when there is one, "milliseconds" only when known; "job" is
// the job file's name without its folder.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "intake/job_intake.h"

namespace ermolux {

nlohmann::json ReportJson(const IntakeReport& report);

// The JSON as one line of text; texts that are not UTF-8 (a path from the
// settings) are mended, not refused.
std::string ReportJsonText(const IntakeReport& report);

// A receipt left open at the register, as callers are told it:
//
//   {"job": "print.1", "id": "sale-7", "acknowledged": 4, "in_flight": 5}
//
// "id" only for a job that a caller handed in; "in_flight" 0 when no command
// is in doubt.
nlohmann::json OpenReceiptJson(const OpenReceipt& receipt);

}  // namespace ermolux
