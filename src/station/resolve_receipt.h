// The command line's resolutions of a receipt left open at the register,
// for a headless station's installer or operator:
//
//   ermolux --continue-open-job [--in-flight-taken | --in-flight-not-taken]
//   ermolux --receipt-voided
//   ermolux --receipt-settled
//
// run in the working folder. A station running there is asked through its
// control socket; without one the ledger is resolved here, and a job that
// was started from a command line goes on (or, voided, prints again) at
// once in this program, which then ends with that job's status. Otherwise
// the program ends at once: status 0 when done, 1 with the reason.
#pragma once

#include <optional>
#include <ostream>

namespace ermolux {

// When the arguments ask for a resolution, does it (writing what came of it
// to `out` or the reason to `err`) and returns the exit status; otherwise
// returns nothing and does nothing.
std::optional<int> AnswerResolutionRequest(int argc, const char* const* argv, std::ostream& out,
                                           std::ostream& err);

}  // namespace ermolux
