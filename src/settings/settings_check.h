// What is wrong with a settings file, said in words that name the file and
// the key: param.ini without the port or baud rate that start-up needs (an
// empty, binary or cut-off file), vats.dat shorter than its 40 bytes.
#pragma once

#include <optional>
#include <string>

#include "settings/parameters.h"
#include "settings/vat_file.h"

namespace ermolux {

// The failure number of a param.ini that start-up cannot use: the classic
// path/file access error.
inline constexpr int kUnusableParamFile = 75;

// What start-up cannot use in the settings read from `path`: the "[port]" or
// "[baud]" line missing, its value blank, or holding control bytes (a binary
// or damaged file). Nothing when both read. The text names the file and key.
std::optional<std::string> StartUpSettingsProblem(const Parameters& params, const std::string& path);

// Logs one line when the VAT file at `path` exists and is shorter than its 40
// bytes, naming the categories that then read as 0; returns whether it did.
// A missing file is the documented empty table and logs nothing.
bool ReportShortVatFile(const std::string& path = kVatFileName);

}  // namespace ermolux
