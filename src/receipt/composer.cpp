#include "receipt/composer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/state_texts.h"
#include "common/text_fields.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

const std::string kMinus = "KX- ";
const std::string kSubtotal = "KXST";

// "KX10PLK" and the register's own codes of Ω and Δ (bytes 0x8D and 0x86,
// the characters U+008D and U+2020 in Windows-1253), then ":": the register
// prints ΚΩΔ: before an alphanumeric item code (general edition).
const std::string kAlphaCodePrefix = "KX10PLK\x8D\x86:";

// The comment line that carries the item code (the two Vanta editions). Unlike
// the general edition's "KX10PLK" above, whose Ω and Δ are written as the
// register's own codes, the word ΚΩΔ here goes out as its Windows-1253 bytes
// (Κ 0xCA, Ω 0xD9, Δ 0xC4), not through the register's character table. The
// register's firmware receives it this way; do not convert it.
const std::string kCodeLinePrefix = "KXCI \xCA\xD9\xC4: [";

bool StartsWith(const std::string& text, char ch) { return !text.empty() && text.front() == ch; }

void Replace(std::string& text, char from, char to) {
  for (char& ch : text)
    if (ch == from) ch = to;
}

// A decimal number read with the comma as separator (its leading number).
double CommaDecimalValue(std::string text) {
  Replace(text, ',', '.');
  return FieldValue(text);
}

// A whole field that is a number: an optional sign and digits, with at most
// one decimal point, and nothing else.
bool IsNumber(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// Numbers are written and read with the C library's locale-independent
// conversions: the window sets the process locale from the desktop, and a
// Greek desktop's decimal comma must not change an amount or a quantity.

// The whole part of a value, written with its sign and no decimals.
std::string WholeDigits(double value) {
  double whole = std::trunc(value);
  if (whole == 0) whole = 0;  // no "-0"
  char buffer[512];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, whole,
                                     std::chars_format::fixed, 0);
  return std::string(buffer, written.ec == std::errc() ? written.ptr : buffer);
}

// A number (sign, digits, a decimal point, or the written form of a double);
// one beyond the range of a double is that double's infinity, one too small
// for it is 0.
double ReadDouble(const std::string& number) {
  const bool negative = !number.empty() && number[0] == '-';
  const std::size_t skip = !number.empty() && (number[0] == '-' || number[0] == '+') ? 1 : 0;
  const char* first = number.data() + skip;
  const char* last = number.data() + number.size();
  double value = 0;
  const auto read = std::from_chars(first, last, value);
  if (read.ec == std::errc::result_out_of_range) {
    // Too large when a digit other than 0 comes before the point or an exponent.
    const std::string_view whole(first, static_cast<std::size_t>(
                                            std::find_if(first, last, [](char c) {
                                              return c < '0' || c > '9';
                                            }) - first));
    const bool large = whole.find_first_not_of('0') != std::string_view::npos;
    value = large ? HUGE_VAL : 0;
  } else if (read.ec != std::errc()) {
    value = 0;
  }
  return negative ? -value : value;
}

// A price with a decimal comma in hundredths: times 100, rounded to 15
// significant digits (so 0,29 gives 29 and not 28), then cut toward zero.
// A price that does not read as one number (two separators, letters) is
// keyed by its leading number: 1,2,3 as 120, abc as 0.
std::string HundredthsOf(const std::string& price) {
  const double product = CommaDecimalValue(price) * 100;
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, product,
                                     std::chars_format::scientific, 14);
  if (written.ec != std::errc()) return WholeDigits(product);
  return WholeDigits(ReadDouble(std::string(buffer, written.ptr)));
}

}  // namespace

double FieldValue(const std::string& field) {
  std::size_t end = 0;
  if (end < field.size() && (field[end] == '+' || field[end] == '-')) ++end;
  bool point = false;
  for (; end < field.size(); ++end) {
    const char ch = field[end];
    if (ch >= '0' && ch <= '9') continue;
    if (ch == '.' && !point) {
      point = true;
      continue;
    }
    break;
  }
  const std::string number = field.substr(0, end);
  if (number.find_first_of("0123456789") == std::string::npos) return 0;
  return ReadDouble(number);
}

void calc(std::string& price, std::string& discount, std::string& addon) {
  auto normalise = [](std::string& field) {
    std::string kept;
    for (char ch : Trim(field))
      if (ch != '.' && ch != ',' && ch != ' ') kept += ch;
    field = kept;
  };
  if (!price.empty() && price != "0") normalise(price);
  if (!discount.empty()) normalise(discount);
  if (!addon.empty()) normalise(addon);
}

Composer::Composer(CommandSender& link, OperatorView& view, Edition edition,
                   std::string& LastAnswer)
    : link_(link), view_(view), edition_(edition), LastAnswer_(LastAnswer) {}

void Composer::Send(const std::string& command) { link_.SendCommand(command, LastAnswer_, 0); }

void Composer::comms(const LineFields& fields, bool ZeroSubtotal) {
  view_.SetStatus(texts::kStatusPrinting);
  view_.SetTitle(texts::kTitlePrinting);
  view_.Repaint();

  switch (fields.linetype) {
    case linetype::kSale:
      if (EditionRowOf(edition_).sale_form == SaleForm::General)
        SaleGeneral(fields);
      else
        Sale(fields);
      break;
    case linetype::kPayment:
      Payment(fields, ZeroSubtotal);
      break;
    case linetype::kReceiptDiscount:
      ReceiptDiscount(fields);
      break;
    case linetype::kProgramming:
      Send(fields.text);
      break;
    case linetype::kItemPercentDiscount:
    case linetype::kItemPercentSurcharge:
    case linetype::kItemAmountDiscount:
    case linetype::kItemAmountSurcharge:
      ItemModifier(fields);
      break;
    default:
      break;
  }
}

void Composer::KeyedAmount(LineFields& f) {
  if (f.quantity.empty()) return;
  if (StartsWith(f.quantity, '-')) {
    Send(kMinus);
    f.quantity = TrimRight(Mid(f.quantity, 2, 8));
  }
  Replace(f.quantity, '.', ',');
  Replace(f.price, '.', ',');
  if (f.price.find(',') != std::string::npos)
    f.price = HundredthsOf(f.price);
  else
    f.price = WholeDigits(FieldValue(f.price));
}

// The quantity's own sign has already been keyed and removed by then, so a
// negative price with a negative quantity keys the minus a second time.
void Composer::NegativePrice(LineFields& f) {
  if (StartsWith(f.price, '-') && !StartsWith(f.quantity, '-')) {
    Send(kMinus);
    f.price = Mid(f.price, 2, 9);
  }
}

// W and F are the first two pieces of the quantity split at its commas; a
// quantity with more pieces is read as its leading number (2,500,1 as 2,5).
void Composer::QuantityKeys(const std::string& quantity, bool line_end_after_whole) {
  std::string q = quantity;
  if (q.find(',') == std::string::npos && q.size() > 3) q.insert(q.size() - 3, ",");
  q = Trim(q);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto comma = q.find(',', start);
    pieces.push_back(q.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  const std::string& W = pieces[0];
  const std::string F = pieces.size() > 1 ? pieces[1] : std::string();
  if (!IsNumber(F) || FieldValue(W) < 0 || CommaDecimalValue(q) == 1) return;
  if (FieldValue(F) == 0) {
    Send("KX" + W + "* ");
  } else {
    Send("KX" + W + ". " + (line_end_after_whole ? "\r\n" : ""));
    Send("KX" + F + "* ");
  }
}

void Composer::KeyboardOffSale(LineFields& f) {
  NegativePrice(f);
  Send("KX" + f.vat + "PL");
  Send("KX" + f.price + "AC" + f.text);
}

void Composer::Sale(LineFields f) {
  KeyedAmount(f);
  if (f.keyboff == "true") {
    KeyboardOffSale(f);
    return;
  }
  NegativePrice(f);
  QuantityKeys(f.quantity, false);
  if (EditionRowOf(edition_).vat_key_last_letter) {
    const std::string key = Trim(f.vat);
    f.vat = key.empty() ? std::string() : key.substr(key.size() - 1);
  }
  Send("KX" + f.price + "R" + f.vat + f.text);
  if (!f.CODE.empty()) Send(kCodeLinePrefix + TrimLeft(Mid(f.CODE, 2, 15)) + "]");
}

void Composer::SaleGeneral(LineFields f) {
  KeyedAmount(f);
  const bool keyboard = f.keyboff != "true";
  if (f.CODE.empty()) {
    if (keyboard) {
      NegativePrice(f);
      QuantityKeys(f.quantity, true);
      Send("KX" + f.price + "R" + f.vat + f.text);
    } else {
      KeyboardOffSale(f);
    }
    return;
  }
  if (StartsWith(f.CODE, 'A')) Send(kAlphaCodePrefix + Mid(f.CODE, 2, 14));
  if (keyboard) {
    NegativePrice(f);
    Send("KX" + f.price + "R" + f.vat + f.text);
  } else {
    KeyboardOffSale(f);
  }
  if (StartsWith(f.CODE, 'N')) Send("KX" + Trim(Mid(f.CODE, 2, 15)) + "AC");
}

void Composer::Payment(const LineFields& f, bool ZeroSubtotal) {
  if (FieldValue(f.price) == 0 && !ZeroSubtotal) return;
  const bool amount = !f.price.empty() && f.price != "0";
  if (f.curr == "0") {
    Send(amount ? "KX" + f.price + "T" + f.total : "KXT" + f.total);
  } else if (f.curr == "1") {
    Send(amount ? "KX" + f.price + "T1" : "KXT1");
  } else if (f.curr == "2") {
    Send(kSubtotal);
    Send("KXT2");
  } else if (f.curr == "3") {
    Send(amount ? "KX" + f.price + "T3" : "KXT3");
  }
}

void Composer::ReceiptDiscount(const LineFields& f) {
  if (!f.discount.empty() && FieldValue(f.discount) > 0) {
    Send(kSubtotal);
    Send(kSubtotal);
    Send(kMinus);
    Send("KX" + f.discount + "GE");
  }
  if (!f.addon.empty()) {
    Send(kSubtotal);
    Send("KX" + f.addon + "GE");
  }
}

void Composer::ItemModifier(const LineFields& f) {
  auto given = [](const std::string& field) { return !field.empty() && FieldValue(field) != 0; };
  switch (f.linetype) {
    case linetype::kItemPercentDiscount:
      if (given(f.percentdis)) {
        Send(kMinus);
        Send("KX" + f.percentdis + "% " + f.text);
      }
      break;
    case linetype::kItemPercentSurcharge:
      if (given(f.percentadd)) Send("KX" + f.percentadd + "% " + f.text);
      break;
    case linetype::kItemAmountDiscount:
      if (given(f.discount)) {
        Send(kMinus);
        Send("KX" + f.discount + "GE" + f.text);
      }
      break;
    case linetype::kItemAmountSurcharge:
      if (given(f.addon)) Send("KX" + f.addon + "GE" + f.text);
      break;
    default:
      break;
  }
}

}  // namespace ermolux
