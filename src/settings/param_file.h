// param.ini: the station's settings file. Reading cuts each value from fixed
// columns of the line that begins with its key; the four readers differ only
// in the keys they take. Writing produces the dialog's fixed 38-line layout.
// Texts are Windows-1253 bytes; a line ends at CR or CR LF (LF alone does not
// end a line, unless the file holds no CR at all); written lines end with CR LF.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "common/whole_file.h"  // ReadFileBytes

#include "settings/parameters.h"

namespace ermolux {

inline constexpr const char* kParamFileName = "param.ini";
// The dialog writes 38 short lines: a param.ini beyond this is no settings
// file and is refused, naming it, rather than read whole at every tick.
inline constexpr std::size_t kLargestParamFile = std::size_t{1024} * 1024;

// param.ini's bytes (Failure when it cannot be read or is too large).
std::string ReadParamFileBytes(const std::string& path = kParamFileName);

// Who reads the file, which decides the keys taken:
//   StartUp: every key but "[Defacto_]", plus the auto-start line;
//   Polling: every key but the auto-start line;
//   Dialog:  every key and the auto-start line, plus the Defacto test of the
//            file's last line.
enum class ParamReader { StartUp, Polling, Dialog };

struct ParamReadResult {
  Parameters params;
  // An auto-start line ("[AUTOSTAR]=YES" in any letter case) was found
  // (StartUp and Dialog only).
  bool auto_start = false;
  // The file's last line is a "[Defacto_]" line whose value is "ye" (Dialog only).
  bool defacto_last_line = false;
};

// Reads param.ini; throws ermolux::Failure (number and description) when the
// file cannot be opened or read, and for the StartUp reader also when the
// port or baud rate cannot be read (settings/settings_check.h).
ParamReadResult ReadParameters(ParamReader caller, const std::string& path = kParamFileName);

// The same, over the file's bytes (no file involved).
ParamReadResult ParseParameters(ParamReader caller, const std::string& bytes);

// What the register-programming command takes from param.ini: the job file
// (column 8, width 12, blanks trimmed), the folder (column 12, width 255,
// blanks trimmed) and print-manager mode.
struct ProgrammingSettings {
  std::string file;
  std::string location;
  bool print_manager = false;

  bool operator==(const ProgrammingSettings&) const = default;
};

// The register-programming reader; throws Failure when the file is unreadable.
ProgrammingSettings ReadProgrammingParameters(const std::string& path = kParamFileName);
ProgrammingSettings ParseProgrammingParameters(const std::string& bytes);

// The dialog's save. `params` carries the controls' state: Port, Baud, file,
// location as typed (Port and Baud are written in lower case); multi, descpr,
// comment, keyboff, ddep, qua "true" when ticked; CODEPR "true A", "true N" or
// anything else for no item code; curr "0", "1", "2" or anything else for no
// payment line; defacto "ye" when ticked. `register_type_text` is the type box's
// text and `converter_text` the converter box's text (Windows-1253 bytes).
// Throws Failure when the file cannot be created or written.
void WriteParameters(const Parameters& params, bool auto_start, const std::string& register_type_text,
                     const std::string& converter_text, const std::string& path = kParamFileName);

// The bytes that WriteParameters writes, for a given date text.
std::string ComposeParameters(const Parameters& params, bool auto_start,
                              const std::string& register_type_text, const std::string& converter_text,
                              const std::string& date);

// The date of the "Created by" line: month, day, year as "MM-DD-YYYY".
std::string ParamFileDate(const std::tm& date);
std::string ParamFileDateToday();

// The "[ecrt]" line's value for a type box text (lower-cased first), or the
// empty text when no register-type line is written.
std::string RegisterTypeValue(const std::string& register_type_text);

// The file's bytes with the port set to `port`: every "[port]" line's text
// replaced by "[port] " and the name, up to its line end; a file without one
// gets it as its first line. Every other byte stays as it was.
std::string ReplacePortSetting(const std::string& bytes, const std::string& port);

// Sets the port in the settings file at `path` (ReplacePortSetting), all or
// nothing (WriteFileBytes). Throws Failure when the file cannot be read or
// written.
void WritePortSetting(const std::string& port, const std::string& path = kParamFileName);

// Replaces a file with the bytes, all or nothing: they go to a temporary file
// beside it, which then takes its name. A failure (disk full, no permission)
// leaves the old file as it was. Throws Failure.
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace ermolux
