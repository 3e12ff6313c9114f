// Text fields of the system's files: blanks around a value and fixed columns
// of a line. One version of each, used by every module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ermolux {

// The blanks that the file formats pad with.
inline constexpr std::string_view kSpace = " ";
inline constexpr std::string_view kSpaceAndTab = " \t";
inline constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// `text` without the characters of `blanks` at its start, end, or both.
std::string TrimLeft(std::string_view text, std::string_view blanks = kSpace);
std::string TrimRight(std::string_view text, std::string_view blanks = kSpace);
std::string Trim(std::string_view text, std::string_view blanks = kSpace);
// The same as views into `text`, without a copy.
std::string_view TrimLeftView(std::string_view text, std::string_view blanks = kSpace);
std::string_view TrimRightView(std::string_view text, std::string_view blanks = kSpace);
std::string_view TrimView(std::string_view text, std::string_view blanks = kSpace);

// `text` with the letters A to Z made small; every other byte as it is.
std::string AsciiLower(std::string_view text);

// True when `text` holds nothing but characters of `blanks` (or nothing).
bool IsAllBlank(std::string_view text, std::string_view blanks = kSpace);

// The characters at columns `first`..`last` (counted from 1): the part
// present when the text ends inside them, empty when it ends before.
std::string Columns(std::string_view text, std::size_t first, std::size_t last);

// `count` characters from column `first` (counted from 1) of what exists.
std::string Mid(std::string_view text, std::size_t first, std::size_t count);

// Bytes as a log, a note or a trace shows them: control bytes, DEL and the
// backslash as \xHH (capital hex digits), bytes above 127 too unless
// `keep_high` (UTF-8 text kept readable), every other byte as it is.
std::string EscapeBytes(std::string_view bytes, bool keep_high = false);

}  // namespace ermolux
