// The Greek conversion `GreekVorav`: turns a Windows-1253 text into the
// register's own character set, one byte for each character, through the
// table `RegisterCharTable`. The same in every edition and register family.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ermolux {

// One row of the table: a Greek letter (UTF-8, as written) and the register
// byte it becomes.
struct RegisterCharRow {
  const char* letter;
  unsigned char code;
};

// 64 rows: the capitals, the capitals with an accent, the small letters and
// the small letters with an accent or a diaeresis. Letters are compared
// exactly; several letters share a byte (Α and Ά, ω and ώ, ...).
extern const std::array<RegisterCharRow, 64> RegisterCharTable;

// The register byte for each of the 256 Windows-1253 bytes: the table's byte
// for a table letter, the byte itself for everything else.
const std::array<unsigned char, 256>& RegisterCodeMap();

class GreekVorav {
 public:
  // Conversion mode 0: converts `cnvNewstring` (Windows-1253) through the
  // table and keeps the result. Any other mode is refused with an
  // ermolux::Failure (number 5, invalid argument) and keeps the old result.
  void InSring(const std::string& cnvNewstring, std::int16_t cnvType_);

  // The kept result: empty for a new object, else the last conversion.
  const std::string& GreekString() const { return result_; }

 private:
  std::string result_;
};

}  // namespace ermolux
