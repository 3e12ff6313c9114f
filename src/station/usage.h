// The requests that a program answers before anything else starts: a first
// argument of exactly "--help" prints the usage (the six fields of the
// command line, the exit statuses, the environment variables), "--version"
// the program's name, the project's version and the edition's own version,
// and "--check-settings" what is wrong with the working directory's settings
// (station/settings_check.h). Standard C++ only, so that the answer comes
// before any window-system object exists.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "common/edition.h"

namespace ermolux {

// The program name of an edition: "ermolux", "ermolux4vanta", "ermolux4vanta1".
const char* EditionProgramName(Edition edition);

// major.minor.revision of an edition's program ("6.0.0" for ermolux).
std::string EditionVersionNumber(Edition edition);

// The usage text of an edition's program.
std::string UsageText(Edition edition);

// "<program> <project version> (edition version <major.minor.revision>)"
// and a line end: "ermolux 1.1.0 (edition version 6.0.0)".
std::string VersionLine(Edition edition);

// When the first argument is exactly "--help", "--version" or
// "--check-settings", writes the answer to `out` and returns the exit status
// (0; 1 for settings with a problem); otherwise returns nothing and writes
// nothing, and the command line is read as usual.
std::optional<int> AnswerInfoRequest(Edition edition, int argc, const char* const* argv,
                                     std::ostream& out);

}  // namespace ermolux
