// Reading a plain decimal number as the system's files write one, the same
// way in every module and whatever the process locale.
#pragma once

#include <string_view>

namespace ermolux {

enum class DecimalRead {
  Ok,
  NotANumber,  // anything but: an optional sign, digits, at most one separator, at least one digit
  OutOfRange,  // too large or too small for a double; `value` is then +-HUGE_VAL
};

// Reads `text` (nothing around it: the caller trims) with any one character of
// `separators` as the decimal separator. ",5" reads as 0.5 and "5," as 5.
// `value` is left alone when the text is not a number.
DecimalRead ReadDecimal(std::string_view text, std::string_view separators, double& value);

}  // namespace ermolux
