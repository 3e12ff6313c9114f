// The VAT category of a sale line: its rate field compared, written with two
// decimals, with the rates of the five categories written the same way.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "settings/vat_file.h"

namespace ermolux {

// A VAT rate written for the category comparison: two decimals with a decimal
// point, the third decimal rounded half away from zero as the number is
// written in its shortest form (6.125 gives 6.13). Not a finite number: "0.00".
std::string RateWithTwoDecimals(double rate);

// The VAT rate field of a sale line written for the comparison: points become
// commas; a number (sign, digits, at most one decimal comma) is written with
// RateWithTwoDecimals; any other text is returned with its points turned to commas.
std::string LineRateWithTwoDecimals(std::string_view field);

// The five categories' rates of one job, written once.
class VatCategories {
 public:
  explicit VatCategories(const VatRates& rates);

  // The category ("1" to "5") of a sale line's rate field (already without
  // the blanks around it): the last category whose rate is written the same;
  // "5" for an empty field; "" when none matches.
  std::string_view CategoryOf(std::string_view rate_field) const;

 private:
  std::array<std::string, kVatCategories> written_;
};

}  // namespace ermolux
