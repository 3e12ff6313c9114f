// The command line with which the host application starts one unattended
// job: six fields separated by commas or spaces (port, baud rate, job file,
// delay, register type, seven option characters). It replaces param.ini at
// start-up and at every polling tick.
#pragma once

#include <optional>
#include <string>

#include "settings/parameters.h"

namespace ermolux {

// Splits `COMMan` at its first five separators (each comma and each space is
// one). `param6` is all the text after the fifth separator. A field whose
// separators are missing, or that is empty, becomes "e". An empty `COMMan`
// leaves the six fields as they were.
void readcoman(const std::string& COMMan, std::string& param1, std::string& param2, std::string& param3,
               std::string& param4, std::string& param5, std::string& param6);

// The settings that a command line gives, or nothing when it is not usable
// (fewer than five separators, or a sixth field shorter than seven
// characters). A usable command line always selects single-job mode;
// `location`, `defacto` and `convert2` stay empty.
std::optional<Parameters> AcceptCommandLine(const std::string& COMMan);

// True when the command line's last character is a backtick: the start
// command then starts "cop2erm.bat".
bool EndsWithBacktick(const std::string& COMMan);

}  // namespace ermolux
