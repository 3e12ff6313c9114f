/*
 * Reads numbers out of text fields in integer arithmetic and writes hundredths back as digits.
 * Both readers share ScanNumber, which fills their fields in place and reports where it stopped:
 * Read accepts other text after the number, while ReadPlainNumber demands that the whole field was
 * used.
 */
#include "common/amount.h"

namespace ermolux {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads sign, digits, one separator and decimals from `text` into `number`;
// returns where reading stopped and whether any digit was read.
struct Scan {
  std::size_t end = 0;
  bool digits = false;
};

template <typename IsSeparator>
Scan ScanNumber(std::string_view text, IsSeparator is_separator, bool& negative, std::int64_t& whole,
                int& hundredths, bool& further) {
  Scan scan;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Once whole is 99999999999999, a further digit sets it to kLargestWhole and later ones keep it
  // there. That bound leaves room in 64 bits for the multiplication by 100 in TruncatedHundredths.
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    scan.digits = true;
    whole = whole >= LeadingNumber::kLargestWhole / 10 ? LeadingNumber::kLargestWhole
                                                       : whole * 10 + (text[i] - '0');
  }
  if (i < text.size() && is_separator(text[i])) {
    ++i;
    // In 1,234 the 2 adds 20, the 3 adds 3 and the 4 only sets further; in 1,5 the 5 adds 50.
    for (int place = 0; i < text.size() && IsDigit(text[i]); ++i, ++place) {
      scan.digits = true;
      const int digit = text[i] - '0';
      if (place == 0)
        hundredths += 10 * digit;
      else if (place == 1)
        hundredths += digit;
      else if (digit != 0)
        further = true;
    }
  }
  scan.end = i;
  return scan;
}

}  // namespace

void Hundredths::AppendTo(std::string& out) const {
  // The lowest count needs 19 digits and a sign, so 24 characters suffice; they are filled from
  // the end backwards.
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  // The magnitude as unsigned, so that the lowest count has one too.
  std::uint64_t magnitude =
      count_ < 0 ? 0 - static_cast<std::uint64_t>(count_) : static_cast<std::uint64_t>(count_);
  // Runs at least once, so a count of 0 still yields "0".
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (count_ < 0) *--p = '-';
  out.append(p, end);
}

std::string Hundredths::Text() const {
  std::string text;
  AppendTo(text);
  return text;
}

LeadingNumber LeadingNumber::Read(std::string_view text, char separator) {
  LeadingNumber number;
  const Scan scan = ScanNumber(
      text, [separator](char c) { return c == separator; }, number.negative_, number.whole_,
      number.hundredths_, number.further_decimals_);
  // A bare "-" has already set negative_, so a fresh number is returned.
  if (!scan.digits) return LeadingNumber{};
  return number;
}

std::optional<LeadingNumber> ReadPlainNumber(std::string_view text, std::string_view separators) {
  LeadingNumber number;
  const Scan scan = ScanNumber(
      text, [separators](char c) { return separators.find(c) != std::string_view::npos; },
      number.negative_, number.whole_, number.hundredths_, number.further_decimals_);
  // In "1.5.0" the scan stops at the second point, index 3 of 5, and the field is refused.
  if (!scan.digits || scan.end != text.size()) return std::nullopt;
  return number;
}

}  // namespace ermolux
