// A handed-in job's report as JSON, the same for every caller: the answer to
// `POST /jobs` and `GET /jobs/ID` over HTTP and the outcome published on the
// broker.
//
//   {"id": "...", "outcome": "printed", "ended": true, "job": "print.1",
//    "acknowledged": 7, "failures": [{"command": 3, "refused": true,
//    "error": 2, "text": "..."}], "detail": "...", "milliseconds": 84,
//    "sha256": "...", "received": "2026-12-13T22:05:01.123Z"}
//
// "detail" only when there is one, "milliseconds", "sha256" and "received"
// only when known; "job" is the job file's name without its folder.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "intake/job_intake.h"

namespace ermolux {

nlohmann::json ReportJson(const IntakeReport& report);

// The JSON as one line of text; texts that are not UTF-8 (a path from the
// settings) are mended, not refused.
std::string ReportJsonText(const IntakeReport& report);

// A job the station ran, as the station page lists it: the report's members
// (without "id" for a job from the folder, "received" renamed "started"),
// its "key" in the ledger, "sequence", and "planned" when known.
nlohmann::json RecentJobJson(const RecentJob& job);

// A receipt left open at the register, as callers are told it:
//
//   {"job": "print.1", "id": "sale-7", "acknowledged": 4, "in_flight": 5}
//
// "id" only for a job that a caller handed in; "in_flight" 0 when no command
// is in doubt.
nlohmann::json OpenReceiptJson(const OpenReceipt& receipt);

// The same with the station's detail of it when it has one, as the HTTP
// intake and its page tell it: "last_acknowledged", the two commands' texts
// ("last_acknowledged_text", "in_flight_text"), "can_continue" and "text".
nlohmann::json OpenReceiptDetailJson(const OpenReceipt& receipt);

}  // namespace ermolux
