// "error.lst": a text file of the installation, in the working directory,
// whose lines explain failure numbers. A line belongs to a number when its
// second and third characters hold that number.
#pragma once

#include <string>
#include <vector>

namespace ermolux {

inline constexpr const char* kErrorListFile = "error.lst";

// The lines of `path` (Windows-1253, CR LF, CR or LF line ends) whose second
// and third characters are the decimal `number`, a one-digit number with a
// blank or a zero before it. A missing or unreadable file gives none.
std::vector<std::string> ErrorListLines(int number, const std::string& path = kErrorListFile);

}  // namespace ermolux
