// What the operator is told of a job that the ledger holds as started and
// not ended (UTF-8, Greek, lines separated by "\r" as in the station's
// message boxes).
#pragma once

#include <string>

#include "ledger/ledger.h"

namespace ermolux {

struct OpenJobQuestion {
  std::string text;
  // True: OK continues with job.next_command and Cancel sets the job aside.
  // False: only OK, and the job is set aside (a command was in flight, or
  // the machine has started again since).
  bool offers_continue = false;
};

// `in_flight_command`: the text of the command in flight as the operator
// should see it (e.g. the job's line); may be empty.
OpenJobQuestion AskAboutOpenJob(const LedgerJob& job, const std::string& in_flight_command = "");

}  // namespace ermolux
