/*
 * Replaces each byte of a Windows-1253 text by its register byte, so the output is as long as the
 * input. The letter table is turned once into a map of 256 entries, which the conversions share
 * and only read. Bytes without a row, such as digits and Latin letters, map to themselves.
 */
#include "text/greek_vorav.h"

#include "common/failure.h"
#include "text/code_page.h"

namespace ermolux {

// The size must match the rows: one row too many does not compile, one too few leaves a null
// `letter` for RegisterCodeMap to convert.
const std::array<RegisterCharRow, 64> RegisterCharTable = {{
    // Capitals: those that look like Latin capitals take the Latin letter's
    // code; Σ takes 102; the others run from 133 to 141.
    {"Α", 65},
    {"Β", 66},
    {"Γ", 133},
    {"Δ", 134},
    {"Ε", 69},
    {"Ζ", 90},
    {"Η", 72},
    {"Θ", 135},
    {"Ι", 73},
    {"Κ", 75},
    {"Λ", 136},
    {"Μ", 77},
    {"Ν", 78},
    {"Ξ", 137},
    {"Ο", 79},
    {"Π", 138},
    {"Ρ", 80},
    {"Σ", 102},
    {"Τ", 84},
    {"Υ", 89},
    {"Φ", 139},
    {"Χ", 88},
    {"Ψ", 140},
    {"Ω", 141},
    // Capitals with an accent take the byte of the plain capital.
    {"Ά", 65},
    {"Έ", 69},
    {"Ή", 72},
    {"Ί", 73},
    {"Ό", 79},
    {"Ύ", 89},
    {"Ώ", 141},
    // Small letters.
    {"α", 214},
    {"β", 215},
    {"γ", 216},
    {"δ", 221},
    {"ε", 222},
    {"ζ", 224},
    {"η", 225},
    {"θ", 226},
    {"ι", 227},
    {"κ", 228},
    {"λ", 229},
    {"μ", 230},
    {"ν", 231},
    {"ξ", 232},
    {"ο", 233},
    {"π", 234},
    {"ρ", 235},
    {"σ", 236},
    {"ς", 237},
    {"τ", 238},
    {"υ", 242},
    {"φ", 243},
    {"χ", 244},
    {"ψ", 245},
    {"ω", 250},
    // Small letters with an accent or a diaeresis.
    {"ά", 155},
    {"έ", 157},
    {"ή", 158},
    {"ί", 159},
    {"ό", 162},
    {"ύ", 163},
    {"ϋ", 251},
    {"ώ", 250},
}};

const std::array<unsigned char, 256>& RegisterCodeMap() {
  static const std::array<unsigned char, 256> map = [] {
    std::array<unsigned char, 256> built{};
    // The identity comes first, so the rows below overwrite only the bytes of their own letters.
    for (unsigned byte = 0; byte < 256; ++byte) built[byte] = static_cast<unsigned char>(byte);
    for (const auto& row : RegisterCharTable) {
      const std::string letter = Utf8ToCp1253(row.letter);
      // The cast matters where char is signed: Α is byte 193 and would otherwise give a negative
      // index. With it, built[193] becomes 65.
      built[static_cast<unsigned char>(letter.at(0))] = row.code;
    }
    return built;
  }();
  return map;
}

void GreekVorav::InSring(const std::string& cnvNewstring, std::int16_t cnvType_) {
  if (cnvType_ != 0)
    throw Failure(failure_number::kInvalidCall,
                  "Greek conversion: unknown conversion mode " + std::to_string(cnvType_));
  const auto& map = RegisterCodeMap();
  std::string result;
  result.reserve(cnvNewstring.size());
  for (char ch : cnvNewstring) result += static_cast<char>(map[static_cast<unsigned char>(ch)]);
  // Replaced only once the whole text is converted, so a failure before this keeps the old result.
  result_ = std::move(result);
}

}  // namespace ermolux
