// The sale-line composer `comms`: turns one interpreted print-file line into
// the register's key-press commands and appends them, in order, to a plan,
// each with what it does at the register and the line and column it came
// from; and `calc`, which normalises amount fields beforehand. It sends
// nothing and keeps nothing between lines: what it appends depends on the
// line's fields, the job's zero-subtotal flag and the edition alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/amount.h"
#include "common/edition.h"
#include "receipt/plan.h"
#include "receipt/record_table.h"
#include "settings/job_settings.h"

namespace ermolux {

// The kinds of line (`linetype`).
namespace linetype {
inline constexpr std::int16_t kSale = 1;
inline constexpr std::int16_t kPayment = 2;
inline constexpr std::int16_t kReceiptDiscount = 3;
inline constexpr std::int16_t kProgramming = 9;
inline constexpr std::int16_t kItemPercentDiscount = 51;
inline constexpr std::int16_t kItemPercentSurcharge = 52;
inline constexpr std::int16_t kItemAmountDiscount = 53;
inline constexpr std::int16_t kItemAmountSurcharge = 54;
}  // namespace linetype

// The composer's inputs; texts are Windows-1253 bytes, `text` is `char`
// (already prepared for the register).
struct LineFields {
  std::string price, text, CODE, vat, total, discount, addon, percentdis, percentadd, quantity;
  std::int16_t linetype = 0;
  PaymentMode curr = PaymentMode::kNone;  // how payments are keyed
  bool keyboff = false;                   // keyboard-off mode
  // Where a sale line's `vat` came from: the rate's column, or the
  // department's in direct-department mode.
  std::size_t vat_column = field::kSaleRate.first;
};

// Appends to `plan` the printing status (at every call, also one that then
// adds no command), then the commands of the line's `linetype`, each shown
// to the operator when it fails, marked with `line` and the first column of
// the field that decided it. `ZeroSubtotal` is the job's zero-subtotal flag
// (payments only).
void comms(const LineFields& fields, bool ZeroSubtotal, Edition edition, std::int64_t line, Plan& plan);

// The digits a sale line with a quantity keys for its price, a point counting
// as a comma: a price with a comma in hundredths, cut toward zero
// (12,50 gives 1250, 0,29 gives 29, 1,234 gives 123, 1,2,3 gives 120), one
// without as its whole number (5 gives 5); read from its leading number, so
// that "1e308" gives 1 and "abc" gives 0; a sign only below 0.
std::string KeyedPrice(std::string_view price);

// Amount normalising: for `price` when neither empty nor "0", for `discount`
// and `addon` when not empty, removes the surrounding spaces and then every
// ".", "," and " ": 12.50 gives 1250, -1.50 gives -150, 0.00 gives 000. The
// digits are keyed as they stand (000 stays 000); decisions on them read
// them as numbers (common/amount.h).
void calc(std::string& price, std::string& discount, std::string& addon);

}  // namespace ermolux
