/*
 * Turns the register's command strings into the UTF-8 lines of a receipt. Command takes them one
 * at a time, recognises each by its prefix and by the key after its leading digits, and passes it
 * to a handler that appends lines. Sign, quantity and department print nothing when keyed: they
 * wait in members until a later entry uses or clears them. Running totals live in the same object,
 * so commands must come in the order they were keyed. Amounts are kept in whole hundredths.
 */
#include "receipt_renderer.h"

#include <iconv.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "sim_options.h"

namespace ecrsim {
namespace {

// The register's own codes of Greek letters. Capitals with a Latin
// look-alike travel as the Latin letter and are not listed.
constexpr std::pair<unsigned char, const char*> kRegisterLetters[] = {
    {133, "Γ"}, {134, "Δ"}, {135, "Θ"}, {136, "Λ"}, {137, "Ξ"}, {138, "Π"}, {139, "Φ"},
    {140, "Ψ"}, {141, "Ω"}, {102, "Σ"}, {214, "α"}, {215, "β"}, {216, "γ"}, {221, "δ"},
    {222, "ε"}, {224, "ζ"}, {225, "η"}, {226, "θ"}, {227, "ι"}, {228, "κ"}, {229, "λ"},
    {230, "μ"}, {231, "ν"}, {232, "ξ"}, {233, "ο"}, {234, "π"}, {235, "ρ"}, {236, "σ"},
    {237, "ς"}, {238, "τ"}, {242, "υ"}, {243, "φ"}, {244, "χ"}, {245, "ψ"}, {250, "ω"},
    {155, "ά"}, {157, "έ"}, {158, "ή"}, {159, "ί"}, {162, "ό"}, {163, "ύ"}, {251, "ϋ"},
};

// Every byte's UTF-8 text, built once.
const std::array<std::string, 256>& ByteTable() {
  static std::array<std::string, 256> table;
  static std::once_flag built;
  // call_once lets several threads ask for the table at once: one fills it and the others wait
  // until it is complete.
  std::call_once(built, [] {
    iconv_t cd = iconv_open("UTF-8", "CP1253");
    for (int b = 0; b < 256; ++b) {
      if (b < 128) {
        table[b] = std::string(1, static_cast<char>(b));
        continue;
      }
      char in = static_cast<char>(b);
      char out[8];
      char* src = &in;
      char* dst = out;
      std::size_t in_left = 1;
      std::size_t out_left = sizeof out;
      if (cd != reinterpret_cast<iconv_t>(-1) &&
          iconv(cd, &src, &in_left, &dst, &out_left) != static_cast<std::size_t>(-1) && dst != out) {
        table[b] = std::string(out, dst);
      } else {
        table[b] = "?";
      }
      // Puts the converter back in its initial state, so a byte it refused cannot affect the next
      // one.
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    // Must come after the loop, because the register's codes replace what the code page gave: 214
    // changes from Φ to α, and 102 from the ASCII "f" to Σ.
    for (const auto& [byte, letter] : kRegisterLetters) table[byte] = letter;
  });
  return table;
}

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx): "ΣΥΝΟΛΟ" is 12 bytes but 6
// columns. Padding by size() would misalign Greek rows.
std::size_t Columns(const std::string& utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The sign is taken apart first because -5 / 100 is 0 and would lose it: -5 gives "-0.05", and
// 1250 gives "12.50".
std::string FormatAmount(std::int64_t hundredths) {
  std::string sign = hundredths < 0 ? "-" : "";
  std::int64_t value = std::llabs(hundredths);
  std::string cents = std::to_string(value % 100);
  if (cents.size() < 2) cents = "0" + cents;
  return sign + std::to_string(value / 100) + "." + cents;
}

// Rounds to thousandths and pads the decimals to three digits: 2.05 becomes 2050, then "2" and
// "50", shown as "2.050".
std::string FormatQuantity(double quantity) {
  auto thousandths = static_cast<std::int64_t>(std::llround(quantity * 1000));
  std::string decimals = std::to_string(thousandths % 1000);
  while (decimals.size() < 3) decimals = "0" + decimals;
  return std::to_string(thousandths / 1000) + "." + decimals;
}

std::string CategoryLabel(const std::string& key) {
  static constexpr const char* kCategories[] = {"Α", "Β", "Γ", "Δ", "Ε"};
  if (key.size() == 1 && key[0] >= '1' && key[0] <= '5') return kCategories[key[0] - '1'];
  return "T" + key;  // a department key
}

// Only the leading run of digits, as text, so that leading zeros survive: Report tells "021" by
// them, and a quantity's decimals need their count.
std::string Digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return std::string(text.substr(0, n));
}

std::int64_t Value(const std::string& digits) {
  // Keyed amounts are short; more than 15 digits is a keying error anyway.
  return digits.empty() ? 0 : std::strtoll(digits.substr(0, 15).c_str(), nullptr, 10);
}

std::string_view DropOneBlank(std::string_view text) {
  if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
  return text;
}

}  // namespace

std::string RegisterTextToUtf8(std::string_view bytes) {
  const auto& table = ByteTable();
  std::string out;
  for (char c : bytes) out += table[static_cast<unsigned char>(c)];
  return out;
}

std::string ReceiptRenderer::Text() const {
  std::string text;
  for (const auto& line : lines_) text += line + "\n";
  return text;
}

void ReceiptRenderer::Emit(const std::string& line) { lines_.push_back(line); }

// Pads between the two texts so that the right one ends at column kWidth. When they do not fit,
// one blank still parts them and the line runs over.
void ReceiptRenderer::Row(const std::string& left, const std::string& right) {
  std::size_t used = Columns(left) + Columns(right);
  std::size_t gap = used + 1 < kWidth ? kWidth - used : 1;
  Emit(left + std::string(gap, ' ') + right);
}

void ReceiptRenderer::OpenReceipt() {
  if (open_) return;
  open_ = true;
  ++receipt_number_;
  total_ = paid_ = last_item_ = 0;
  Emit("======== ΑΠΟΔΕΙΞΗ " + std::to_string(receipt_number_) + " ========");
}

// The day's total grows by what was sold, not by what was handed over, so change does not count.
// total_ itself stays until the next OpenReceipt.
void ReceiptRenderer::CloseReceipt() {
  Emit("======== ΤΕΛΟΣ ΑΠΟΔΕΙΞΗΣ " + std::to_string(receipt_number_) + " ========");
  ++day_receipts_;
  day_total_ += total_;
  open_ = false;
  after_subtotal_ = false;
}

// Run after each sale, adjustment, payment or report and on KXCL, so a sign, quantity or
// department never carries over to the next entry.
void ReceiptRenderer::ResetEntry() {
  negative_ = false;
  quantity_ = 1.0;
  quantity_whole_.reset();
  department_.reset();
}

// The first sale opens the receipt. Price times quantity is rounded to a whole hundredth: 150 at
// 2.5 gives 375, printed as "3.75" under a line "2.500 x 1.50".
void ReceiptRenderer::Sale(std::int64_t price, const std::string& key, std::string_view text) {
  OpenReceipt();
  auto amount = static_cast<std::int64_t>(std::llround(static_cast<double>(price) * quantity_));
  if (negative_) amount = -amount;
  if (std::fabs(quantity_ - 1.0) > 1e-9)
    Emit("  " + FormatQuantity(quantity_) + " x " + FormatAmount(price));
  Row(TrimRight(RegisterTextToUtf8(text)), FormatAmount(amount) + " " + CategoryLabel(key));
  total_ += amount;
  last_item_ = amount;
  after_subtotal_ = false;
  ResetEntry();
}

void ReceiptRenderer::Adjust(std::int64_t amount, std::string_view text) {
  if (negative_) amount = -amount;
  std::string label = amount < 0 ? "ΕΚΠΤΩΣΗ" : "ΕΠΙΒΑΡΥΝΣΗ";
  if (after_subtotal_) label += " ΣΥΝΟΛΟΥ";
  std::string shown = TrimRight(RegisterTextToUtf8(text));
  Row(shown.empty() ? label : label + " " + shown, FormatAmount(amount));
  total_ += amount;
  if (!after_subtotal_) last_item_ += amount;
  ResetEntry();
}

// The rate comes in hundredths of a percent, hence the division by 10000: 1000 is 10.00%, and on
// 1250 it gives 125.
void ReceiptRenderer::Percent(std::int64_t hundredths_of_percent, std::string_view text) {
  std::int64_t base = after_subtotal_ ? total_ : last_item_;
  auto amount = static_cast<std::int64_t>(
      std::llround(static_cast<double>(base) * static_cast<double>(hundredths_of_percent) / 10000.0));
  std::string percent = FormatAmount(negative_ ? -hundredths_of_percent : hundredths_of_percent) + "%";
  if (negative_) amount = -amount;
  std::string label = (negative_ ? "ΕΚΠΤΩΣΗ " : "ΕΠΙΒΑΡΥΝΣΗ ") + percent;
  std::string shown = TrimRight(RegisterTextToUtf8(text));
  Row(shown.empty() ? label : label + " " + shown, FormatAmount(amount));
  total_ += amount;
  // The item's amount follows its adjustments, so percentages build on each other: 1000 less 10%
  // is 900, and a second 10% takes 90.
  if (!after_subtotal_) last_item_ += amount;
  ResetEntry();
}

// A repeated KXST prints no second row, yet the flag is set again so that the next adjustment
// still applies to the whole receipt.
void ReceiptRenderer::Subtotal() {
  if (open_ && previous_ != "KXST") Row("ΜΕΡΙΚΟ ΣΥΝΟΛΟ", FormatAmount(total_));
  after_subtotal_ = true;
}

// A missing or zero amount pays whatever is left. With a total of 1000, a payment of 600 leaves
// the receipt open; another 600 makes 1200, prints 2.00 change and closes it.
void ReceiptRenderer::Payment(std::optional<std::int64_t> amount, const std::string& key) {
  std::string label = "ΠΛΗΡΩΜΗ " + key;
  if (!open_) {
    Row(label + " (ΧΩΡΙΣ ΑΠΟΔΕΙΞΗ)", FormatAmount(amount.value_or(0)));
    ResetEntry();
    return;
  }
  if (paid_ == 0) Row("ΣΥΝΟΛΟ", FormatAmount(total_));
  std::int64_t rest = total_ - paid_ > 0 ? total_ - paid_ : 0;
  std::int64_t pay = amount && *amount > 0 ? *amount : rest;
  Row(label, FormatAmount(pay));
  paid_ += pay;
  ResetEntry();
  if (paid_ >= total_) {
    if (paid_ > total_) Row("ΡΕΣΤΑ", FormatAmount(paid_ - total_));
    CloseReceipt();
  }
}

// Returns false, with nothing printed, for digits that name no report, so the caller can treat the
// command as a payment. Only "021" raises the Z number and clears the day's figures, after they
// have been printed.
bool ReceiptRenderer::Report(const std::string& digits) {
  const char* title = nullptr;
  bool daily_z = false;
  if (digits == "0") title = "ΑΝΑΦΟΡΑ X (ΟΙΚΟΝΟΜΙΚΗ)";
  if (digits == "5") title = "ΑΝΑΦΟΡΑ X (ΠΕΡΙΟΔΟΥ)";
  if (digits == "021") title = "ΑΝΑΦΟΡΑ Z (ΗΜΕΡΗΣΙΑ)", daily_z = true;
  if (digits == "521") title = "ΑΝΑΦΟΡΑ Z (ΠΕΡΙΟΔΟΥ)";
  if (title == nullptr) return false;
  Emit(std::string("******** ") + title + " ********");
  if (daily_z) Emit("Z ΑΡ. " + std::to_string(++z_number_));
  Row("ΑΠΟΔΕΙΞΕΙΣ", std::to_string(day_receipts_));
  Row("ΣΥΝΟΛΟ", FormatAmount(day_total_));
  if (daily_z) {
    day_receipts_ = 0;
    day_total_ = 0;
  }
  ResetEntry();
  return true;
}

void ReceiptRenderer::Unknown(const std::string& command) { Emit("?? " + EscapeForLog(command)); }

// The order of the tests matters: whole-command matches such as 794ST come before the split into
// digits and key, where they would end as unknown. The views point into command and are valid only
// during this call.
void ReceiptRenderer::Command(const std::string& command) {
  std::string_view cmd(command);
  bool was_subtotal = false;
  if (cmd.substr(0, 2) == "KP" || cmd.substr(0, 2) == "KY") {
    Emit("ΠΡΟΓΡΑΜΜΑΤΙΣΜΟΣ " + RegisterTextToUtf8(cmd));
  } else if (cmd.substr(0, 2) != "KX") {
    Unknown(command);
  } else {
    std::string_view rest = cmd.substr(2);
    std::string digits = Digits(rest);
    std::string_view after = rest.substr(digits.size());
    if (rest == "794ST") {
      // the register leaves the PC mode; nothing is printed
    } else if (rest == "CL") {
      ResetEntry();
    } else if (rest == "ST") {
      Subtotal();
      was_subtotal = true;
    } else if (rest == "- ") {
      negative_ = true;
    } else if (rest.substr(0, 2) == "CO" || rest.substr(0, 2) == "CI") {
      Emit(TrimRight(RegisterTextToUtf8(DropOneBlank(rest.substr(2)))));
    } else if (digits.empty() && !rest.empty() && rest[0] == 'T') {
      Payment(std::nullopt, std::string(rest.substr(1)));
    } else if (digits.empty()) {
      Unknown(command);
    } else if (after == "* ") {
      // A fractional quantity comes in two commands: "KX2. " keeps the 2, then "KX500* " adds 500
      // / 10^3, giving 2.5. The number of digits sets the scale, so "05" adds 0.05.
      if (quantity_whole_) {
        quantity_ =
            static_cast<double>(Value(*quantity_whole_)) +
            static_cast<double>(Value(digits)) / std::pow(10.0, static_cast<double>(digits.size()));
        quantity_whole_.reset();
      } else {
        quantity_ = static_cast<double>(Value(digits));
      }
    } else if (after == ". ") {
      quantity_whole_ = digits;
    } else if (after.substr(0, 1) == "R" && after.size() >= 2) {
      Sale(Value(digits), std::string(1, after[1]), after.substr(2));
    } else if (after == "PL") {
      department_ = digits;
    } else if (after.substr(0, 3) == "PLK") {
      Emit(TrimRight(RegisterTextToUtf8(after.substr(2))));  // the item code line: "KΩΔ:" and the code
    } else if (after.substr(0, 2) == "AC") {
      if (department_) {
        std::string key = *department_;
        Sale(Value(digits), key, after.substr(2));
      } else {
        Emit("ΚΩΔ: " + digits);  // an item keyed by its code
      }
    } else if (after.substr(0, 2) == "GE") {
      Adjust(Value(digits), after.substr(2));
    } else if (after.substr(0, 2) == "% ") {
      Percent(Value(digits), after.substr(2));
    } else if (after.substr(0, 1) == "T") {
      std::string key(after.substr(1));
      // Key 1 with no receipt open may ask for a report: "KX021T1" prints the daily Z then, but is
      // a payment of 0.21 while a receipt is open.
      if (open_ || key != "1" || !Report(digits)) Payment(Value(digits), key);
    } else {
      Unknown(command);
    }
  }
  // The subtotal's effect lasts for the next command only, except that the minus key may stand
  // between: KXST, "KX- ", "KX1000% " takes 10% off the total.
  if (!was_subtotal && command != "KX- ") after_subtotal_ = false;
  // Stored last, so that Subtotal still sees the command before the current one.
  previous_ = command;
}

}  // namespace ecrsim
