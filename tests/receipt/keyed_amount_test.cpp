// The amounts a sale line keys, read exactly, against a reference reading of
// the same rules kept here: the earlier reading through doubles (a price with
// a comma times 100, rounded to 15 significant digits, cut toward zero; the
// quantity's pieces and its value tests through the C library's numbers).
// Every price from 0.00 to 99,999.99, with a point and with a comma; and
// every quantity form a host writes, across a sweep of prices, through the
// whole composer.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "receipt/composer.h"

namespace ermolux {
namespace {

// ---------------------------------------------------------------------------
// The reference reading, through doubles.
namespace reference {

double ReadDouble(const std::string& number) {
  const bool negative = !number.empty() && number[0] == '-';
  const std::size_t skip = !number.empty() && (number[0] == '-' || number[0] == '+') ? 1 : 0;
  const char* first = number.data() + skip;
  const char* last = number.data() + number.size();
  double value = 0;
  const auto read = std::from_chars(first, last, value);
  if (read.ec == std::errc::result_out_of_range) {
    const std::string_view whole(
        first, static_cast<std::size_t>(
                   std::find_if(first, last, [](char c) { return c < '0' || c > '9'; }) - first));
    value = whole.find_first_not_of('0') != std::string_view::npos ? HUGE_VAL : 0;
  } else if (read.ec != std::errc()) {
    value = 0;
  }
  return negative ? -value : value;
}

// The number formed by the field's leading sign, digits and decimal point.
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

std::string WholeDigits(double value) {
  double whole = std::trunc(value);
  if (whole == 0) whole = 0;
  char buffer[512];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, whole, std::chars_format::fixed, 0);
  return std::string(buffer, written.ec == std::errc() ? written.ptr : buffer);
}

double CommaDecimalValue(std::string text) {
  std::replace(text.begin(), text.end(), ',', '.');
  return FieldValue(text);
}

std::string HundredthsOf(const std::string& price) {
  const double product = CommaDecimalValue(price) * 100;
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, product, std::chars_format::scientific, 14);
  if (written.ec != std::errc()) return WholeDigits(product);
  return WholeDigits(ReadDouble(std::string(buffer, written.ptr)));
}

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

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The price keyed with a quantity, its points made commas first.
std::string KeyedPrice(std::string price) {
  std::replace(price.begin(), price.end(), '.', ',');
  return price.find(',') != std::string::npos ? HundredthsOf(price) : WholeDigits(FieldValue(price));
}

// A keyboard-mode sale line without an item code: the minus keys, the
// quantity keys and the sale; `line_end` for the general edition's CR LF
// after the whole part of a quantity with decimals.
std::vector<std::string> Sale(std::string price, std::string quantity, const std::string& vat,
                              const std::string& text, bool line_end) {
  std::vector<std::string> sent;
  if (!quantity.empty()) {
    if (quantity[0] == '-') {
      sent.push_back("KX- ");
      quantity = quantity.size() > 1 ? quantity.substr(1, 8) : std::string();
      quantity = quantity.substr(0, quantity.find_last_not_of(' ') + 1);
    }
    std::replace(quantity.begin(), quantity.end(), '.', ',');
    price = KeyedPrice(price);
  }
  if (!price.empty() && price[0] == '-' && (quantity.empty() || quantity[0] != '-')) {
    sent.push_back("KX- ");
    price = price.size() > 1 ? price.substr(1, 9) : std::string();
  }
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
  if (IsNumber(F) && FieldValue(W) >= 0 && CommaDecimalValue(q) != 1) {
    if (FieldValue(F) == 0) {
      sent.push_back("KX" + W + "* ");
    } else {
      sent.push_back("KX" + W + ". " + (line_end ? "\r\n" : ""));
      sent.push_back("KX" + F + "* ");
    }
  }
  sent.push_back("KX" + price + "R" + vat + text);
  return sent;
}

// The same reading for a price that is one decimal number and nothing else
// ("12345.67"), where the field's leading number is the whole text: its
// double times 100, written with 15 significant digits, read back, cut
// toward zero. Without the text handling around it, so that every price of
// the range can be read in a few seconds.
std::string HundredthsOfDecimal(const char* first, const char* last) {
  double value = 0;
  std::from_chars(first, last, value);
  const double product = value * 100;
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, product, std::chars_format::scientific, 14);
  double rounded = 0;
  std::from_chars(buffer, written.ptr, rounded);
  double whole = std::trunc(rounded);
  if (whole == 0) whole = 0;
  const auto digits = std::to_chars(buffer, buffer + sizeof buffer, whole, std::chars_format::fixed, 0);
  return std::string(buffer, digits.ptr);
}

}  // namespace reference

// "12345.67" or "12345,67" for 1,234,567 hundredths; the end of the text.
char* WritePrice(long hundredths, char separator, char* out) {
  char* end = std::to_chars(out, out + 12, hundredths / 100).ptr;
  *end++ = separator;
  *end++ = static_cast<char>('0' + hundredths % 100 / 10);
  *end++ = static_cast<char>('0' + hundredths % 10);
  *end = '\0';
  return end;
}

constexpr long kLargestPrice = 9'999'999;  // 99,999.99

// Every price in an optimised build. A build for the sanitizers (or without
// optimisation) runs the same code twenty to thirty times slower and looks
// for memory faults, which a sample of the prices finds as well.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr long kPriceStep = 1;
constexpr long kSweepFactor = 1;
#else
constexpr long kPriceStep = 61;
constexpr long kSweepFactor = 8;
#endif

// The reference reads a price with a comma as the same text with a point, so
// one reference answer serves both writings of a price.
TEST(KeyedAmount, EveryPriceWithAPointAndWithACommaAsTheReferenceReadsIt) {
  char point[16];
  char comma[16];
  long mismatches = 0;
  for (long hundredths = 0; hundredths <= kLargestPrice; hundredths += kPriceStep) {
    const char* end = WritePrice(hundredths, '.', point);
    WritePrice(hundredths, ',', comma);
    const std::string expected = reference::HundredthsOfDecimal(point, end);
    const std::string with_point = KeyedPrice(point);
    const std::string with_comma = KeyedPrice(comma);
    if (with_point != expected || with_comma != expected) {
      if (++mismatches <= 10)
        ADD_FAILURE() << point << " / " << comma << ": " << with_point << " / " << with_comma
                      << ", the reference " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The short reading of the range is the full reading for such prices.
TEST(KeyedAmount, TheShortReferenceReadsAsTheFullOne) {
  char point[16];
  for (long hundredths = 0; hundredths <= kLargestPrice; hundredths += 9973) {
    const char* end = WritePrice(hundredths, '.', point);
    EXPECT_EQ(reference::HundredthsOfDecimal(point, end), reference::KeyedPrice(point)) << point;
  }
}

// The odd prices the rules mention, and the edges of the field.
TEST(KeyedAmount, OddPricesAsTheReferenceReadsThem) {
  for (const char* price :
       {"1e308",     "1,2,3",     "1.2.3", "abc",   "0,29",   "1,234", "1.005", "5",         "0012",
        "-0.001",    "-0,29",     "-",     "+5",    ".5",     ",5",    "5,",    "999999999", "-99999999",
        "9999999,9", "0,0000001", "1e3,5", "12a.5", "--1,50", "+-1",   " 1,5"}) {
    EXPECT_EQ(KeyedPrice(price), reference::KeyedPrice(price)) << price;
  }
  EXPECT_EQ(KeyedPrice("1e308"), "1");
  EXPECT_EQ(KeyedPrice("1,2,3"), "120");
  EXPECT_EQ(KeyedPrice("abc"), "0");
  EXPECT_EQ(KeyedPrice("0,29"), "29");
  EXPECT_EQ(KeyedPrice("1,234"), "123");
  EXPECT_EQ(KeyedPrice("5"), "5");
}

// Each quantity form across a sweep of prices, through the whole composer in
// both sale forms (the general edition's and the Vanta editions').
TEST(KeyedAmount, EveryQuantityFormAcrossPricesThroughTheComposer) {
  const std::vector<std::string> quantities = {"1.000", "2.000", "0.500", "-1.000",
                                               "10",    "1000",  "2,5",   ""};
  const std::string text = "\x85\x41\x88\x41";
  std::vector<std::string> prices;
  char written[16];
  for (long hundredths = 0; hundredths <= kLargestPrice;
       hundredths += kSweepFactor * (hundredths < 100'000 ? 13 : 1999)) {
    for (char separator : {'.', ','}) {
      WritePrice(hundredths, separator, written);
      prices.emplace_back(written);
      prices.push_back(std::string("-") + written);
    }
  }
  long mismatches = 0;
  Plan plan;
  for (const Edition edition : {Edition::General, Edition::Vanta}) {
    for (const std::string& quantity : quantities) {
      for (const std::string& price : prices) {
        LineFields fields;
        fields.linetype = linetype::kSale;
        fields.price = price;
        fields.quantity = quantity;
        fields.vat = "2";
        fields.text = text;
        plan.commands.clear();
        plan.events.clear();
        comms(fields, true, edition, 1, plan);
        std::vector<std::string> got;
        for (const PlannedCommand& command : plan.commands) got.push_back(command.bytes);
        const auto expected = reference::Sale(price, quantity, "2", text, edition == Edition::General);
        if (got != expected && ++mismatches <= 10)
          ADD_FAILURE() << "price " << price << ", quantity \"" << quantity
                        << "\": " << ::testing::PrintToString(got) << ", the reference "
                        << ::testing::PrintToString(expected);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace ermolux
