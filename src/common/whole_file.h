// Reading a whole file at once: the one reader of every module.
#pragma once

#include <string>

namespace ermolux {

// Every byte of the file at `path`; throws Failure with the errno's classic
// number when it cannot be opened or read.
std::string ReadFileBytes(const std::string& path);

// Every byte of the file at `path`, or an empty text when it is missing or
// cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace ermolux
