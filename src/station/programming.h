// Register basic programming: copies STD.PRG to where the polling loop takes
// jobs and starts printing, so that the loop sends it like any other job.
#pragma once

#include <string>

#include "settings/param_file.h"

namespace ermolux {

class OperatorView;
struct StationHooks;

inline constexpr const char* kProgrammingFileName = "STD.PRG";

// Where the copy of STD.PRG goes: in print-manager mode `location` and
// `file` with every "*" made "1", or followed by ".1" when `file` has no "*";
// otherwise `location` and `file`. Backslashes are path separators.
std::string ProgrammingTarget(const ProgrammingSettings& settings);

// The menu entry `basic_programming`. Refused with "Η ταμειακη δεν ειναι σε
// συνδεση" unless the status box holds the ready text; any failure of the
// steps shows "Προβλημα στο αρχειο Προγραμματισμου".
void RunBasicProgramming(OperatorView& window, const StationHooks& hooks,
                         const std::string& param_file = kParamFileName,
                         const std::string& programming_file = kProgrammingFileName);

}  // namespace ermolux
