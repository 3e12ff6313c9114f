/*
 * Turns one command-line string into job settings: readcoman cuts it into six texts, and
 * AcceptCommandLine checks these and maps the option characters to the words the settings use. Too
 * few separators surface as a sixth field of "e", which the length check then rejects.
 * EndsWithBacktick reads the raw string and does not depend on the split.
 */
#include "station/command_line.h"

#include <array>
#include <cstddef>

namespace ermolux {

namespace {

constexpr std::size_t kFieldCount = 6;
constexpr std::size_t kOptionCount = 7;  // option characters of the sixth field
constexpr const char* kMissingField = "e";

bool IsSeparator(char c) { return c == ',' || c == ' '; }

// "1" gives "true", anything else "fals".
std::string Flag(char c) { return c == '1' ? "true" : "fals"; }

}  // namespace

void readcoman(const std::string& COMMan, std::string& param1, std::string& param2, std::string& param3,
               std::string& param4, std::string& param5, std::string& param6) {
  if (COMMan.empty()) return;

  // Positions of the first five separators; later ones are only counted.
  std::array<std::size_t, kFieldCount - 1> separator{};
  std::size_t found = 0;
  for (std::size_t i = 0; i < COMMan.size(); ++i) {
    if (!IsSeparator(COMMan[i])) continue;
    if (found < separator.size()) separator[found] = i;
    ++found;
  }

  std::array<std::string*, kFieldCount> fields{&param1, &param2, &param3, &param4, &param5, &param6};
  // COMMan must not be one of the six output strings, because they are emptied before it is read.
  for (std::string* field : fields) field->clear();
  for (std::size_t k = 0; k + 1 < kFieldCount; ++k) {
    // A field counts only once a separator closes it: "COM1,9600" gives "COM1" and then "e", and
    // the 9600 is dropped.
    if (found <= k) break;
    std::size_t begin = k == 0 ? 0 : separator[k - 1] + 1;
    *fields[k] = COMMan.substr(begin, separator[k] - begin);
  }
  if (found >= kFieldCount - 1) param6 = COMMan.substr(separator[kFieldCount - 2] + 1);
  for (std::string* field : fields) {
    if (field->empty()) *field = kMissingField;
  }
}

std::optional<Parameters> AcceptCommandLine(const std::string& COMMan) {
  std::string param1, param2, param3, param4, param5, param6;
  readcoman(COMMan, param1, param2, param3, param4, param5, param6);
  // Only an empty COMMan leaves these five empty, since readcoman turns other empty fields into
  // "e".
  if (param1.empty() || param2.empty() || param3.empty() || param4.empty() || param5.empty() ||
      param6.size() < kOptionCount) {
    return std::nullopt;
  }

  Parameters settings;
  settings.Port = param1;
  settings.Baud = param2;
  settings.file = param3;
  settings.DLAY = param4;
  settings.ecrt = param5;
  switch (param6[0]) {
    case '0':
      settings.CODEPR = "fals";
      break;
    case '1':
      settings.CODEPR = "true N";
      break;
    case '2':
      settings.CODEPR = "true A";
      break;
    default:
      break;  // stays empty
  }
  settings.descpr = Flag(param6[1]);
  settings.comment = Flag(param6[2]);
  // Kept as the raw character, unlike the flags around it.
  settings.curr = std::string(1, param6[3]);
  settings.keyboff = Flag(param6[4]);
  settings.ddep = Flag(param6[5]);
  settings.qua = Flag(param6[6]);
  settings.multi = "fals";
  return settings;
}

bool EndsWithBacktick(const std::string& COMMan) { return !COMMan.empty() && COMMan.back() == '`'; }

}  // namespace ermolux
