#include "receipt/composer.h"

#include <algorithm>
#include <initializer_list>

#include "common/text_fields.h"

namespace ermolux {
namespace {

constexpr std::string_view kMinus = "KX- ";
constexpr std::string_view kSubtotal = "KXST";

// "KX10PLK" and the register's own codes of Ω and Δ (bytes 0x8D and 0x86,
// the characters U+008D and U+2020 in Windows-1253), then ":": the register
// prints ΚΩΔ: before an alphanumeric item code (general edition).
constexpr std::string_view kAlphaCodePrefix = "KX10PLK\x8D\x86:";

// The comment line that carries the item code (the two Vanta editions). Unlike
// the general edition's "KX10PLK" above, whose Ω and Δ are written as the
// register's own codes, the word ΚΩΔ here goes out as its Windows-1253 bytes
// (Κ 0xCA, Ω 0xD9, Δ 0xC4), not through the register's character table. The
// register's firmware receives it this way; do not convert it.
constexpr std::string_view kCodeLinePrefix = "KXCI \xCA\xD9\xC4: [";

constexpr std::size_t kQuantityColumn = field::kSaleQuantity.first;
constexpr std::size_t kPriceColumn = field::kSalePrice.first;
constexpr std::size_t kCodeColumn = field::kSaleCode.first;

bool StartsWith(std::string_view text, char ch) { return !text.empty() && text.front() == ch; }

void Replace(std::string& text, char from, char to) {
  for (char& ch : text)
    if (ch == from) ch = to;
}

// The value of a field as the register's fields are read: its leading
// number with a decimal point (common/amount.h).
LeadingNumber ValueOf(std::string_view field) { return LeadingNumber::Read(field, '.'); }

// A whole field that is a number: an optional sign and digits, with at most
// one decimal point, and nothing else.
bool IsNumber(std::string_view text) { return ReadPlainNumber(text, ".").has_value(); }

// `text` from column `first` (counted from 1), at most `count` characters.
std::string_view MidView(std::string_view text, std::size_t first, std::size_t count) {
  if (first == 0 || first > text.size()) return {};
  return text.substr(first - 1, count);
}

// Appends commands of one line to the plan.
class Commands {
 public:
  Commands(Plan& plan, std::int64_t line) : plan_(plan), line_(line) {}

  void Add(CommandKind kind, std::size_t column, std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    PlannedCommand& command = plan_.commands.emplace_back();
    command.bytes.reserve(size);
    for (std::string_view part : parts) command.bytes.append(part);
    command.kind = kind;
    command.line = line_;
    command.column = static_cast<int>(column);
  }

 private:
  Plan& plan_;
  std::int64_t line_;
};

// A sale line's fields as the composer changes them on its way.
struct Sale {
  std::string price;
  std::string quantity;
  std::string_view vat;
};

void KeyedAmount(Sale& s, Commands& out) {
  if (s.quantity.empty()) return;
  if (StartsWith(s.quantity, '-')) {
    out.Add(CommandKind::kSale, kQuantityColumn, {kMinus});
    s.quantity = std::string(TrimRightView(MidView(s.quantity, 2, 8)));
  }
  Replace(s.quantity, '.', ',');
  s.price = KeyedPrice(s.price);
}

// The quantity's own sign has already been keyed and removed by then, so a
// negative price with a negative quantity keys the minus a second time.
void NegativePrice(Sale& s, Commands& out) {
  if (StartsWith(s.price, '-') && !StartsWith(s.quantity, '-')) {
    out.Add(CommandKind::kSale, kPriceColumn, {kMinus});
    s.price = std::string(MidView(s.price, 2, 9));
  }
}

// W and F are the first two pieces of the quantity split at its commas; a
// quantity with more pieces is read as its leading number (2,500,1 as 2,5).
void QuantityKeys(const std::string& quantity, bool line_end_after_whole, Commands& out) {
  std::string q;
  if (quantity.find(',') == std::string::npos && quantity.size() > 3) {
    const std::string_view whole = std::string_view(quantity).substr(0, quantity.size() - 3);
    q.append(whole).append(1, ',').append(std::string_view(quantity).substr(whole.size()));
  } else {
    q = quantity;
  }
  const std::string_view trimmed = TrimView(q);
  const std::size_t comma = trimmed.find(',');
  const std::string_view W = trimmed.substr(0, comma);
  std::string_view F;
  if (comma != std::string_view::npos) {
    F = trimmed.substr(comma + 1);
    F = F.substr(0, F.find(','));
  }
  if (!IsNumber(F) || ValueOf(W).IsNegative() || LeadingNumber::Read(trimmed, ',').IsOne()) return;
  if (ValueOf(F).IsZero()) {
    out.Add(CommandKind::kSale, kQuantityColumn, {"KX", W, "* "});
  } else {
    out.Add(CommandKind::kSale, kQuantityColumn, {"KX", W, ". ", line_end_after_whole ? "\r\n" : ""});
    out.Add(CommandKind::kSale, kQuantityColumn, {"KX", F, "* "});
  }
}

void KeyboardOffSale(Sale& s, const LineFields& f, Commands& out) {
  NegativePrice(s, out);
  out.Add(CommandKind::kSale, f.vat_column, {"KX", s.vat, "PL"});
  out.Add(CommandKind::kSale, kPriceColumn, {"KX", s.price, "AC", f.text});
}

// ermolux4vanta and ermolux4vanta1: the sale, then the item code on a
// comment line of its own.
void CodeLineSale(Sale& s, const LineFields& f, const EditionRow& rules, Commands& out) {
  KeyedAmount(s, out);
  if (f.keyboff) {
    KeyboardOffSale(s, f, out);
    return;
  }
  NegativePrice(s, out);
  QuantityKeys(s.quantity, false, out);
  if (rules.vat_key_last_letter) {
    const std::string_view key = TrimView(s.vat);
    s.vat = key.empty() ? std::string_view() : key.substr(key.size() - 1);
  }
  out.Add(CommandKind::kSale, kPriceColumn, {"KX", s.price, "R", s.vat, f.text});
  if (!f.CODE.empty())
    out.Add(CommandKind::kSale, kCodeColumn,
            {kCodeLinePrefix, TrimLeftView(MidView(f.CODE, 2, 15)), "]"});
}

// ermolux: an item code is keyed around the sale, and then no quantity.
void GeneralSale(Sale& s, const LineFields& f, Commands& out) {
  KeyedAmount(s, out);
  const bool keyboard = !f.keyboff;
  if (f.CODE.empty()) {
    if (keyboard) {
      NegativePrice(s, out);
      QuantityKeys(s.quantity, true, out);
      out.Add(CommandKind::kSale, kPriceColumn, {"KX", s.price, "R", s.vat, f.text});
    } else {
      KeyboardOffSale(s, f, out);
    }
    return;
  }
  if (StartsWith(f.CODE, 'A'))
    out.Add(CommandKind::kSale, kCodeColumn, {kAlphaCodePrefix, MidView(f.CODE, 2, 14)});
  if (keyboard) {
    NegativePrice(s, out);
    out.Add(CommandKind::kSale, kPriceColumn, {"KX", s.price, "R", s.vat, f.text});
  } else {
    KeyboardOffSale(s, f, out);
  }
  if (StartsWith(f.CODE, 'N'))
    out.Add(CommandKind::kSale, kCodeColumn, {"KX", TrimView(MidView(f.CODE, 2, 15)), "AC"});
}

void Payment(const LineFields& f, bool ZeroSubtotal, Commands& out) {
  if (ValueOf(f.price).IsZero() && !ZeroSubtotal) return;
  const bool amount = !f.price.empty() && f.price != "0";
  // The amount's column when it is keyed, else the payment key's.
  const std::size_t column = amount ? field::kPaymentAmount.first : field::kPaymentKey.first;
  switch (f.curr) {
    case PaymentMode::kMode0:
      if (amount)
        out.Add(CommandKind::kPayment, column, {"KX", f.price, "T", f.total});
      else
        out.Add(CommandKind::kPayment, column, {"KXT", f.total});
      break;
    case PaymentMode::kMode1:
      if (amount)
        out.Add(CommandKind::kPayment, column, {"KX", f.price, "T1"});
      else
        out.Add(CommandKind::kPayment, column, {"KXT1"});
      break;
    case PaymentMode::kMode2:
      // Neither key nor amount is read: the record itself decides.
      out.Add(CommandKind::kSubtotal, field::kMarkerColumn, {kSubtotal});
      out.Add(CommandKind::kPayment, field::kMarkerColumn, {"KXT2"});
      break;
    case PaymentMode::kMode3:
      if (amount)
        out.Add(CommandKind::kPayment, column, {"KX", f.price, "T3"});
      else
        out.Add(CommandKind::kPayment, column, {"KXT3"});
      break;
    case PaymentMode::kNone:
      break;
  }
}

void ReceiptDiscount(const LineFields& f, Commands& out) {
  constexpr std::size_t column = field::kDiscountAmount.first;
  if (!f.discount.empty() && ValueOf(f.discount).IsPositive()) {
    out.Add(CommandKind::kSubtotal, column, {kSubtotal});
    out.Add(CommandKind::kSubtotal, column, {kSubtotal});
    out.Add(CommandKind::kModifier, column, {kMinus});
    out.Add(CommandKind::kModifier, column, {"KX", f.discount, "GE"});
  }
  if (!f.addon.empty()) {
    out.Add(CommandKind::kSubtotal, column, {kSubtotal});
    out.Add(CommandKind::kModifier, column, {"KX", f.addon, "GE"});
  }
}

void ItemModifier(const LineFields& f, Commands& out) {
  constexpr std::size_t column = field::kModifierValue.first;
  auto given = [](const std::string& value) { return !value.empty() && !ValueOf(value).IsZero(); };
  switch (f.linetype) {
    case linetype::kItemPercentDiscount:
      if (given(f.percentdis)) {
        out.Add(CommandKind::kModifier, column, {kMinus});
        out.Add(CommandKind::kModifier, column, {"KX", f.percentdis, "% ", f.text});
      }
      break;
    case linetype::kItemPercentSurcharge:
      if (given(f.percentadd))
        out.Add(CommandKind::kModifier, column, {"KX", f.percentadd, "% ", f.text});
      break;
    case linetype::kItemAmountDiscount:
      if (given(f.discount)) {
        out.Add(CommandKind::kModifier, column, {kMinus});
        out.Add(CommandKind::kModifier, column, {"KX", f.discount, "GE", f.text});
      }
      break;
    case linetype::kItemAmountSurcharge:
      if (given(f.addon)) out.Add(CommandKind::kModifier, column, {"KX", f.addon, "GE", f.text});
      break;
    default:
      break;
  }
}

}  // namespace

std::string KeyedPrice(std::string_view price) {
  std::string commas(price);
  Replace(commas, '.', ',');
  const LeadingNumber value = LeadingNumber::Read(commas, ',');
  std::string keyed;
  if (commas.find(',') != std::string::npos)
    value.TruncatedHundredths().AppendTo(keyed);
  else
    Hundredths(value.TruncatedWhole()).AppendTo(keyed);
  return keyed;
}

void calc(std::string& price, std::string& discount, std::string& addon) {
  auto normalise = [](std::string& field) {
    const std::string_view kept = TrimView(field);
    std::size_t to = 0;
    for (char ch : kept)
      if (ch != '.' && ch != ',' && ch != ' ') field[to++] = ch;
    field.resize(to);
  };
  if (!price.empty() && price != "0") normalise(price);
  if (!discount.empty()) normalise(discount);
  if (!addon.empty()) normalise(addon);
}

void comms(const LineFields& fields, bool ZeroSubtotal, Edition edition, std::int64_t line, Plan& plan) {
  plan.events.push_back({plan.commands.size(), PlanEventKind::kPrintingStatus, 0, line});
  Commands out(plan, line);
  switch (fields.linetype) {
    case linetype::kSale: {
      Sale sale{fields.price, fields.quantity, fields.vat};
      const EditionRow& rules = EditionRowOf(edition);
      if (rules.sale_form == SaleForm::General)
        GeneralSale(sale, fields, out);
      else
        CodeLineSale(sale, fields, rules, out);
      break;
    }
    case linetype::kPayment:
      Payment(fields, ZeroSubtotal, out);
      break;
    case linetype::kReceiptDiscount:
      ReceiptDiscount(fields, out);
      break;
    case linetype::kProgramming:
      out.Add(CommandKind::kProgramming, field::kProgrammingCommand.first, {fields.text});
      break;
    case linetype::kItemPercentDiscount:
    case linetype::kItemPercentSurcharge:
    case linetype::kItemAmountDiscount:
    case linetype::kItemAmountSurcharge:
      ItemModifier(fields, out);
      break;
    default:
      break;
  }
}

}  // namespace ermolux
