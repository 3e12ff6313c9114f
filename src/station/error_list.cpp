/*
 * Reads the whole file anew on each call, cuts it into lines and keeps, in file order, those whose
 * number field equals the one asked for. NumberAt compares by value, so "07" and " 7" both answer
 * to 7. Lines go out without their line end.
 */
#include "station/error_list.h"

#include <cctype>

#include "common/text_fields.h"
#include "common/whole_file.h"

namespace ermolux {

namespace {

// The number held by a line's second and third characters, blanks around it
// allowed; -1 when they hold none.
int NumberAt(const std::string& line) {
  if (line.size() < 2) return -1;
  const std::string field = Trim(Mid(line, 2, 2));
  if (field.empty()) return -1;
  int value = 0;
  for (char c : field) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::vector<std::string> ErrorListLines(int number, const std::string& path) {
  std::vector<std::string> lines;
  const std::string bytes = ReadWholeFile(path);
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(begin, end - begin);
    if (NumberAt(line) == number) lines.push_back(line);
    begin = end;
    // CR LF is passed as one line end; either alone also moves on, so the loop ends.
    if (begin < bytes.size() && bytes[begin] == '\r') ++begin;
    if (begin < bytes.size() && bytes[begin] == '\n') ++begin;
  }
  return lines;
}

}  // namespace ermolux
