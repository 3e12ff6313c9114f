/*
 * Rewrites a number into the form that std::from_chars takes and leaves the conversion to it,
 * since it ignores the locale.
 */
#include "common/decimal.h"

#include <charconv>
#include <cmath>
#include <string>

namespace ermolux {

DecimalRead ReadDecimal(std::string_view text, std::string_view separators, double& value) {
  std::string plain;  // the same number in from_chars' form
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    // Only a minus is copied, because from_chars refuses a leading plus.
    if (negative) plain += '-';
    ++i;
  }
  plain += '0';  // so that ",5" reads as 0.5
  bool digits = false;
  bool separator_seen = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      plain += c;
    } else if (!separator_seen && separators.find(c) != std::string_view::npos) {
      // From here on another separator falls to the last branch, so "1.5.0" is refused.
      separator_seen = true;
      plain += '.';
    } else {
      return DecimalRead::NotANumber;
    }
  }
  if (!digits) return DecimalRead::NotANumber;
  if (plain.back() == '.') plain.pop_back();  // "5," reads as 5
  double parsed = 0;
  auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
  // from_chars leaves parsed unchanged in this case, so the sign has to come from negative.
  if (error == std::errc::result_out_of_range) {
    value = negative ? -HUGE_VAL : HUGE_VAL;
    return DecimalRead::OutOfRange;
  }
  if (error != std::errc() || end != plain.data() + plain.size()) return DecimalRead::NotANumber;
  value = parsed;
  return DecimalRead::Ok;
}

}  // namespace ermolux
