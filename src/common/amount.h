// Amounts, percentages and quantities as the print file writes them, read
// exactly: whole units, hundredths and what follows, in 64-bit integers. No
// floating point, so 0,29 is 29 hundredths and never 28, and a field's value
// does not depend on how a double would round it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ermolux {

// An amount in hundredths of the currency (150 is 1,50).
class Hundredths {
 public:
  constexpr Hundredths() = default;
  constexpr explicit Hundredths(std::int64_t count) : count_(count) {}

  constexpr std::int64_t count() const { return count_; }

  // The count's digits with a "-" in front when it is below 0: "150", "-29",
  // "0" (never "-0"), appended to `out`.
  void AppendTo(std::string& out) const;
  std::string Text() const;

  constexpr bool operator==(const Hundredths&) const = default;
  constexpr auto operator<=>(const Hundredths&) const = default;

 private:
  std::int64_t count_ = 0;
};

// A number read from the start of a field: an optional sign ("+" or "-"),
// digits, at most one decimal separator and the decimals after it. Reading
// stops at the first other character; a field without a digit there reads
// as 0. "1,2,3" reads as 1,2 (with the comma as separator), "1e308" as 1,
// "abc" and "-" as 0.
class LeadingNumber {
 public:
  // Whole parts beyond this are kept at it: no field of a print file comes
  // near (its widest number has ten characters).
  static constexpr std::int64_t kLargestWhole = 999'999'999'999'999;

  static LeadingNumber Read(std::string_view text, char separator);

  bool IsZero() const { return whole_ == 0 && hundredths_ == 0 && !further_decimals_; }
  bool IsNegative() const { return negative_ && !IsZero(); }
  bool IsPositive() const { return !negative_ && !IsZero(); }
  bool IsOne() const { return !negative_ && whole_ == 1 && hundredths_ == 0 && !further_decimals_; }

  // The value in whole units, cut toward zero.
  std::int64_t TruncatedWhole() const { return negative_ ? -whole_ : whole_; }
  // The value in hundredths, cut toward zero: 1,234 gives 123, -0,001 gives 0.
  Hundredths TruncatedHundredths() const {
    const std::int64_t count = whole_ * 100 + hundredths_;
    return Hundredths(negative_ ? -count : count);
  }

 private:
  friend std::optional<LeadingNumber> ReadPlainNumber(std::string_view, std::string_view);

  bool negative_ = false;
  std::int64_t whole_ = 0;
  int hundredths_ = 0;             // the first two decimals
  bool further_decimals_ = false;  // a decimal other than 0 after the second
};

// A field that is a number and nothing else: an optional sign, digits and at
// most one separator (any one character of `separators`, once), at least one
// digit. "5," and ",5" are numbers; "", "-", "1.5.0" and "1 5" are not.
std::optional<LeadingNumber> ReadPlainNumber(std::string_view text, std::string_view separators);

}  // namespace ermolux
