// Reading a whole file at once.
#pragma once

#include <optional>
#include <string>

namespace ermolux {

// Every byte of the file at `path`, or nothing when it is missing or cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);

// The whole content of a file, or an empty text when it is missing or cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace ermolux
