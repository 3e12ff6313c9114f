// What the intake checks of a posted print file before anything of it is
// written into the job folder: every field that would be keyed as written
// (the same check the station makes before it sends a job), and that the job
// gives the register something to do. A body refused here is answered 422
// with its reasons and never reaches the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/edition.h"
#include "settings/parameters.h"

namespace ermolux {

// One field of the body that may not be keyed.
struct BodyReason {
  std::int64_t line = 0;   // from 1
  std::size_t column = 0;  // the field's first column, from 1
  std::string field;       // the field's name (UTF-8 Greek)
  std::string text;        // the field as it stands (UTF-8)
  std::string message;     // what the operator would be told (UTF-8 Greek)
};

struct BodyVerdict {
  // "" for a body that may go into the job folder; otherwise "job-refused"
  // (see `reasons`) or "no-command".
  std::string error;
  std::string detail;  // for a person
  std::vector<BodyReason> reasons;
  bool accepted() const { return error.empty(); }
};

// At most this many reasons are given; the count of the rest is in `detail`.
inline constexpr std::size_t kMostBodyReasons = 20;

// Reads `body` as the station would read it as a job file under `settings`
// by `edition` (its line ends and encoding told the same way).
BodyVerdict CheckBody(std::string_view body, const Parameters& settings, Edition edition);

// Whether the job `body` gives the register no command at all: its plan, as
// the station would translate it now (vats.dat in the working folder), holds
// none. A body of nothing the station acts on (JSON, HTML, a text of another
// program) would print nothing and answer "printed".
bool GivesNoCommand(std::string_view body, const Parameters& settings, Edition edition);

}  // namespace ermolux
