// The sale-line composer `comms`: turns one interpreted print-file line into
// the register's key-press commands and sends them in order, each with
// `Silent` 0; and `calc`, which normalises amount fields beforehand.
#pragma once

#include <cstdint>
#include <string>

#include "common/edition.h"
#include "common/operator_view.h"
#include "link/command_sender.h"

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
  std::string price, text, CODE, vat, total, discount, addon, percentdis, percentadd,
      quantity, curr, keyboff;
  std::int16_t linetype = 0;
};

class Composer {
 public:
  // `LastAnswer` is the main window's member that receives every answer.
  Composer(CommandSender& link, OperatorView& view, Edition edition, std::string& LastAnswer);

  // The status display, then the commands of the line's `linetype`.
  // `ZeroSubtotal` is the job's zero-subtotal flag (payments only).
  void comms(const LineFields& fields, bool ZeroSubtotal);

 private:
  void Send(const std::string& command);
  void KeyedAmount(LineFields& f);
  void NegativePrice(LineFields& f);
  void QuantityKeys(const std::string& quantity, bool line_end_after_whole);
  void KeyboardOffSale(LineFields& f);
  void Sale(LineFields f);         // ermolux4vanta, ermolux4vanta1
  void SaleGeneral(LineFields f);  // ermolux
  void Payment(const LineFields& f, bool ZeroSubtotal);
  void ReceiptDiscount(const LineFields& f);
  void ItemModifier(const LineFields& f);

  CommandSender& link_;
  OperatorView& view_;
  Edition edition_;
  std::string& LastAnswer_;
};

// Amount normalising: for `price` when neither empty nor "0", for `discount`
// and `addon` when not empty, removes the surrounding spaces and then every
// ".", "," and " ": 12.50 gives 1250, -1.50 gives -150, 0.00 gives 000.
void calc(std::string& price, std::string& discount, std::string& addon);

// The value of a field: the number formed by its leading sign, digits and
// decimal point; 0 when there is none.
double FieldValue(const std::string& field);

}  // namespace ermolux
