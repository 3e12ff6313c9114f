/*
 * Finds the VAT category of a sale line by comparing rates as two-decimal texts, not as doubles.
 * The constructor writes the job's five rates once; CategoryOf puts the line's field through the
 * same rounding and looks for an equal text, so both sides must keep using RateWithTwoDecimals.
 */
#include "receipt/vat_category.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/decimal.h"

namespace ermolux {
namespace {

constexpr std::string_view kCategoryNames[] = {"1", "2", "3", "4", "5"};

// Adds one to a run of decimal digits; "99" gives "100".
std::string IncrementDigits(std::string digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    // A 9 turns to 0 and the carry moves left: "129" gives "130".
    digits[i] = '0';
  }
  return "1" + digits;
}

}  // namespace

std::string RateWithTwoDecimals(double rate) {
  if (!std::isfinite(rate)) rate = 0;
  // The shortest form that reads back as the same double, without exponent.
  char buffer[512];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::fixed);
  if (error != std::errc()) return "0.00";
  std::string written(buffer, end);
  bool negative = !written.empty() && written[0] == '-';
  if (negative) written.erase(0, 1);
  std::size_t point = written.find('.');
  std::string whole = written.substr(0, point);
  std::string decimals = point == std::string::npos ? std::string() : written.substr(point + 1);
  // Pads to three decimals at least, so that decimals[2] exists below: "5" becomes "500".
  decimals.resize(std::max<std::size_t>(decimals.size(), 3), '0');
  std::string digits = whole + decimals.substr(0, 2);
  // Rounds on the digits, so a carry can reach the whole part: 9.996 gives "999", then "1000",
  // written "10.00".
  if (decimals[2] >= '5') digits = IncrementDigits(digits);
  whole = digits.substr(0, digits.size() - 2);
  std::string result = whole + "." + digits.substr(digits.size() - 2);
  // A value that rounds to zero loses its sign: -0.001 gives "0.00", which matches a zero rate.
  if (negative && digits.find_first_not_of('0') != std::string::npos) result.insert(0, "-");
  return result;
}

std::string LineRateWithTwoDecimals(std::string_view field) {
  std::string text(field);
  std::replace(text.begin(), text.end(), '.', ',');
  double value = 0;
  if (ReadDecimal(text, ",", value) == DecimalRead::NotANumber) return text;
  return RateWithTwoDecimals(value);
}

VatCategories::VatCategories(const VatRates& rates) {
  for (std::size_t i = 0; i < written_.size(); ++i) written_[i] = RateWithTwoDecimals(rates[i]);
}

std::string_view VatCategories::CategoryOf(std::string_view rate_field) const {
  if (rate_field.empty()) return kCategoryNames[4];
  const std::string rate = LineRateWithTwoDecimals(rate_field);
  // Runs backwards so the last duplicate wins: with 13.00 in categories 2 and 4, "13" gives "4".
  for (std::size_t i = written_.size(); i-- > 0;)
    if (written_[i] == rate) return kCategoryNames[i];
  return {};
}

}  // namespace ermolux
