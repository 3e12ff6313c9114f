// `--check-settings`: what an installer wants to know of a working folder
// before the station starts there. It reads param.ini, vats.dat and http.ini
// as the station reads them, looks at the job folder, and opens the port and
// closes it again without sending anything; it says what is wrong in plain
// words (English), with the Greek message the station would show where it
// shows one.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ermolux {

enum class FindingLevel {
  kFine,     // checked and usable
  kNote,     // usable, but worth knowing (automatic start off, no HTTP intake)
  kProblem,  // the station cannot work as the settings mean it to
};

struct SettingsFinding {
  FindingLevel level = FindingLevel::kFine;
  std::string subject;  // "param.ini", "vats.dat", "http.ini", "job folder", "port"
  std::string text;     // plain English
  std::string shown;    // the Greek message the station shows for it (UTF-8); empty: none
};

struct SettingsCheckInput {
  std::string folder = ".";             // the working folder
  const char* http_override = nullptr;  // $ERMOLUX_HTTP
};

// Every finding, in the order: param.ini, the job folder, the port, vats.dat,
// http.ini. A param.ini that cannot be read stops the checks that need it.
std::vector<SettingsFinding> CheckSettings(const SettingsCheckInput& input);

// Writes the findings for `folder`, one a line ("problem  port: ..."), the
// station's message indented below its finding, and a last line that sums
// them up. Returns the exit status: 0 with no problem, 1 with any.
int ReportSettingsCheck(const std::vector<SettingsFinding>& findings, const std::string& folder,
                        std::ostream& out);

// CheckSettings in the current directory with $ERMOLUX_HTTP, reported on `out`.
int RunSettingsCheck(std::ostream& out);

}  // namespace ermolux
