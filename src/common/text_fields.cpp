/*
 * Trims, cuts and escapes text byte by byte, without regard to locale or UTF-8 characters. The
 * view functions do the trimming and the string versions copy their results, so a view lasts only
 * as long as the text it points into.
 */
#include "common/text_fields.h"

namespace ermolux {

std::string_view TrimLeftView(std::string_view text, std::string_view blanks) {
  std::size_t first = text.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view TrimRightView(std::string_view text, std::string_view blanks) {
  std::size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view TrimView(std::string_view text, std::string_view blanks) {
  std::size_t first = text.find_first_not_of(blanks);
  // Text of blanks alone ends here; substr would throw on a start of npos.
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string TrimLeft(std::string_view text, std::string_view blanks) {
  return std::string(TrimLeftView(text, blanks));
}

std::string TrimRight(std::string_view text, std::string_view blanks) {
  return std::string(TrimRightView(text, blanks));
}

std::string Trim(std::string_view text, std::string_view blanks) {
  return std::string(TrimView(text, blanks));
}

std::string AsciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

bool IsAllBlank(std::string_view text, std::string_view blanks) {
  return text.find_first_not_of(blanks) == std::string_view::npos;
}

std::string Columns(std::string_view text, std::size_t first, std::size_t last) {
  // Keeps first - 1 from wrapping below zero and substr from throwing. Columns 4 to 9 of "ABCDE"
  // give "DE", as substr stops at the end.
  if (first == 0 || last < first || first > text.size()) return {};
  return std::string(text.substr(first - 1, last - first + 1));
}

std::string Mid(std::string_view text, std::size_t first, std::size_t count) {
  if (first == 0 || first > text.size()) return {};
  return std::string(text.substr(first - 1, count));
}

std::string EscapeBytes(std::string_view bytes, bool keep_high) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Where char is signed, a high byte would be negative and index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5C, so that one in the output always begins an escape.
    if (byte < 32 || byte == 127 || c == '\\' || (byte > 127 && !keep_high)) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace ermolux
