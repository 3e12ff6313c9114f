// The sale-line composer: the exact commands it plans for every kind of
// line, edition, keyboard mode and payment mode, with their kinds and
// columns; and the amount normalising.
#include "receipt/composer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/state_texts.h"
#include "settings/parameters.h"

namespace ermolux {
namespace {

using Commands = std::vector<std::string>;

// A prepared description: ΓΑΛΑ in register bytes.
const std::string T = "\x85\x41\x88\x41";
// "KXCI ΚΩΔ: [" with its Greek word as Windows-1253 bytes (Κ 0xCA, Ω 0xD9,
// Δ 0xC4), not as register codes.
const std::string kCodeLine = "KXCI \xCA\xD9\xC4: [";
// "KX10PLK" and the register codes of Ω and Δ, then ":".
const std::string kAlphaCode = "KX10PLK\x8D\x86:";

// One line to compose and the exact bytes expected, in sending order. `zero_subtotal` matters to
// payment lines: without an amount they are sent when it is true and dropped when it is false. The
// sale, discount and programming rows pass true throughout.
struct Case {
  std::string name;
  Edition edition;
  LineFields fields;
  bool zero_subtotal;
  Commands commands;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of dumping the bytes of the whole struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The payment mode of a `curr` text, as the settings give it.
PaymentMode ModeOf(const std::string& curr) {
  // Goes through the same conversion as real settings, so the rows can name modes by their text,
  // including the unknown "5" and the empty one, without repeating the mapping here.
  Parameters p;
  p.curr = curr;
  return JobSettingsFrom(p).payment;
}

// A sale line as the composer receives it, with amounts still as text. By default it is in
// keyboard mode and has no item code. The description is `T`, so the expected commands of a sale
// end in `T` unless a row empties the text.
LineFields SaleLine(std::string price, std::string quantity, std::string vat,
                    std::string keyboff = "fals", std::string code = "") {
  LineFields f;
  f.linetype = linetype::kSale;
  f.price = std::move(price);
  f.quantity = std::move(quantity);
  f.vat = std::move(vat);
  // Only the exact text "true" turns the keyboard off; the default "fals" gives false, as any
  // other text would.
  f.keyboff = keyboff == "true";
  f.CODE = std::move(code);
  f.text = T;
  f.curr = ModeOf("0");
  return f;
}

// In mode 0 `total` supplies the number after the T: "1250" with "3" is keyed as `KX1250T3`. In
// modes 1 and 3 that number comes from the mode, so the rows pass a different `total` to show that
// it is ignored.
LineFields PaymentLine(std::string curr, std::string price, std::string total) {
  LineFields f;
  f.linetype = linetype::kPayment;
  f.curr = ModeOf(curr);
  f.price = std::move(price);
  f.total = std::move(total);
  return f;
}

// A discount or surcharge line. The four values are separate fields and `kind` decides which one
// is read, so a row fills the one its kind needs and leaves the others empty.
LineFields Modifier(std::int16_t kind, std::string discount, std::string addon,
                    std::string percentdis = "", std::string percentadd = "", std::string text = T) {
  LineFields f;
  f.linetype = kind;
  f.discount = std::move(discount);
  f.addon = std::move(addon);
  f.percentdis = std::move(percentdis);
  f.percentadd = std::move(percentadd);
  f.text = std::move(text);
  return f;
}

// The result becomes the front of a test name, where GoogleTest accepts letters, digits and
// underscores. The switch has no default, so a compiler that warns about unhandled enumerators
// points here when an edition is added.
const char* EditionName(Edition edition) {
  switch (edition) {
    case Edition::General:
      return "Ermolux";
    case Edition::Vanta:
      return "Vanta";
    case Edition::Vanta1:
      return "Vanta1";
  }
  return "?";
}

// Keeps the bytes alone, so a wrong command shows up as a plain list of strings; kind, column and
// line number are compared by other checks.
std::vector<std::string> CommandsOf(const Plan& plan) {
  std::vector<std::string> commands;
  for (const PlannedCommand& command : plan.commands) commands.push_back(command.bytes);
  return commands;
}

// The plan of one line, given as line 7 of its print file.
Plan Compose(const LineFields& fields, bool zero_subtotal, Edition edition) {
  // `comms` appends to the plan it is given, so each line gets an empty one here. Appending
  // several lines to one plan has a test of its own further down.
  Plan plan;
  comms(fields, zero_subtotal, edition, 7, plan);
  return plan;
}

class ComposerTest : public ::testing::TestWithParam<Case> {};

// Runs for the rows of each table instantiated on this suite. Besides the bytes it checks that no
// command is marked silent, that each carries the line number 7 which `Compose` passes, and that
// there is exactly one printing-state event, placed before command 0. The event is expected even
// from rows that plan no command.
TEST_P(ComposerTest, PlansTheCommandsInOrderEachShowingFailures) {
  const Plan plan = Compose(GetParam().fields, GetParam().zero_subtotal, GetParam().edition);
  EXPECT_EQ(CommandsOf(plan), GetParam().commands);
  for (const PlannedCommand& command : plan.commands) {
    EXPECT_FALSE(command.silent) << command.bytes;
    EXPECT_EQ(command.line, 7) << command.bytes;
  }
  // Every call shows the printing state before its commands, whatever it plans.
  EXPECT_EQ(plan.events, (std::vector<PlanEvent>{{0, PlanEventKind::kPrintingStatus, 0, 7}}));
}

// GoogleTest wants names that are unique within an instantiation and made of letters, digits and
// underscores; the rows' names keep to that because they are used unchanged.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Sale lines in keyboard mode without an item code, the same in every
// edition except that ermolux ends the whole-part command of a quantity
// with decimals with CR LF.
std::vector<Case> KeyboardSales() {
  // A row without its edition; the loop below turns each into one `Case` per edition.
  struct Row {
    const char* name;
    LineFields fields;
    Commands commands;  // "KXW. " is written without the line end
  };
  // A quantity is keyed before the price: "12.500" gives `KX12. ` and `KX500* `, "2.000" gives
  // `KX2* `, and one gives no keys. Without a separator it counts thousandths, so "2000" is two. A
  // price with a separator becomes hundredths and is cut, not rounded up: "1,234" gives 123.
  // "0,29" must still give 29, although 0.29 times 100 is 28.999999999999996 in a double and plain
  // cutting would give 28. An empty quantity leaves the price text as it came, except that a minus
  // is still keyed separately.
  const std::vector<Row> rows = {
      {"Qty2Price150", SaleLine("1.50", "2.000", "2"), {"KX2* ", "KX150R2" + T}},
      {"Qty1Price150", SaleLine("1.50", "1.000", "2"), {"KX150R2" + T}},
      {"QtyMinus1Price150", SaleLine("1.50", "-1.000", "2"), {"KX- ", "KX150R2" + T}},
      {"Qty1PriceMinus150", SaleLine("-1.50", "1.000", "2"), {"KX- ", "KX150R2" + T}},
      {"Qty0750Price2", SaleLine("2", "0.750", "2"), {"KX0. ", "KX750* ", "KX2R2" + T}},
      {"Qty12500", SaleLine("1.50", "12.500", "3"), {"KX12. ", "KX500* ", "KX150R3" + T}},
      {"Qty0001", SaleLine("1.50", "0.001", "3"), {"KX0. ", "KX001* ", "KX150R3" + T}},
      {"QtyMinus2", SaleLine("1.50", "-2.000", "2"), {"KX- ", "KX2* ", "KX150R2" + T}},
      {"QtyMinus0500", SaleLine("1.50", "-0.500", "2"), {"KX- ", "KX0. ", "KX500* ", "KX150R2" + T}},
      {"PriceComma1250", SaleLine("12,50", "1.000", "1"), {"KX1250R1" + T}},
      {"PriceComma029IsNot28", SaleLine("0,29", "1.000", "1"), {"KX29R1" + T}},
      {"PriceComma1234CutToward0", SaleLine("1,234", "1.000", "1"), {"KX123R1" + T}},
      {"Price1005RoundedTo15Digits", SaleLine("1.005", "1.000", "1"), {"KX100R1" + T}},
      {"PricePoint1", SaleLine("0.1", "1.000", "1"), {"KX10R1" + T}},
      {"PriceMinus029", SaleLine("-0.29", "1.000", "1"), {"KX- ", "KX29R1" + T}},
      {"PriceWithoutSeparatorInHundredths", SaleLine("5", "1.000", "1"), {"KX5R1" + T}},
      {"PriceWithLeadingZeros", SaleLine("0012", "1.000", "1"), {"KX12R1" + T}},
      {"PriceBelowOneHundredthIsZeroWithoutSign", SaleLine("-0.001", "1.000", "1"), {"KX0R1" + T}},
      {"PriceNotANumber", SaleLine("abc", "1.000", "1"), {"KX0R1" + T}},
      {"PriceTwoSeparatorsReadsLeadingNumber", SaleLine("1.2.3", "1.000", "1"), {"KX120R1" + T}},
      {"QtyWholeShortSendsNoKeys", SaleLine("1.50", "5", "2"), {"KX150R2" + T}},
      {"Qty1000WithoutPointIsOne", SaleLine("1.50", "1000", "2"), {"KX150R2" + T}},
      {"Qty2000WithoutPoint", SaleLine("1.50", "2000", "2"), {"KX2* ", "KX150R2" + T}},
      // Two separators: the first two pieces are keyed, the quantity reads
      // as its leading number.
      {"QtyTwoSeparators", SaleLine("1.50", "2.500.1", "2"), {"KX2. ", "KX500* ", "KX150R2" + T}},
      {"QtyTwoSeparatorsReadingOne", SaleLine("1.50", "1.000.5", "2"), {"KX150R2" + T}},
      {"QtyEmptyPriceAsItCame", SaleLine("1.50", "", "2"), {"KX1.50R2" + T}},
      {"QtyEmptyNegativePrice", SaleLine("-150", "", "2"), {"KX- ", "KX150R2" + T}},
      // The quantity has lost its sign when the price is tested, so both
      // signs are keyed.
      {"QtyAndPriceNegative", SaleLine("-1.50", "-1.000", "2"), {"KX- ", "KX- ", "KX150R2" + T}},
      {"EmptyText",
       [] {
         // Starts from an ordinary sale and empties the description, so the command must stop
         // right after the department, with nothing in place of the text.
         auto f = SaleLine("1.50", "1.000", "4");
         f.text = "";
         return f;
       }(),
       {"KX150R4"}},
  };
  std::vector<Case> cases;
  for (Edition edition : {Edition::General, Edition::Vanta, Edition::Vanta1}) {
    for (const auto& row : rows) {
      // A copy for this edition, because the line end added below must not leak into the rows of
      // the next one.
      Commands commands = row.commands;
      // The whole part of a decimal quantity is recognised by its ending, point and space: `KX12.
      // ` becomes `KX12. ` plus CR LF, while `KX500* ` and `KX1.50R2` with its text stay as they
      // are. The length is tested first because `size() - 2` is unsigned and would wrap round for
      // a shorter string, making `substr` throw.
      if (edition == Edition::General)
        for (auto& command : commands)
          if (command.size() > 2 && command.substr(command.size() - 2) == ". ") command += "\r\n";
      // The edition's name in front keeps the test names unique, since the same rows are used once
      // per edition.
      cases.push_back(
          {std::string(EditionName(edition)) + "_" + row.name, edition, row.fields, true, commands});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(KeyboardSales, ComposerTest, ::testing::ValuesIn(KeyboardSales()), CaseName);

// Keyboard-off sale lines without an item code: the same in every edition.
std::vector<Case> KeyboardOffSales() {
  // Needs no per-edition change of the commands, unlike the table for keyboard mode.
  struct Row {
    const char* name;
    LineFields fields;
    Commands commands;
  };
  // With the keyboard off a sale takes two commands, the department with PL and then the price
  // with AC and the text. The quantity's amount is never keyed: "3.000" and "0.750" add no
  // command. Its sign still counts, so "-1.000" puts `KX- ` in front, as a negative price does.
  const std::vector<Row> rows = {
      {"Qty3Price150", SaleLine("1.50", "3.000", "1", "true"), {"KX1PL", "KX150AC" + T}},
      {"Qty1PriceMinus150", SaleLine("-1.50", "1.000", "1", "true"), {"KX- ", "KX1PL", "KX150AC" + T}},
      {"QtyMinus1", SaleLine("1.50", "-1.000", "1", "true"), {"KX- ", "KX1PL", "KX150AC" + T}},
      {"Qty0750NoQuantityKeys", SaleLine("2", "0.750", "3", "true"), {"KX3PL", "KX2AC" + T}},
      {"PriceComma029", SaleLine("0,29", "1.000", "2", "true"), {"KX2PL", "KX29AC" + T}},
      {"DepartmentKeyAsItCame", SaleLine("1.50", "1.000", "17", "true"), {"KX17PL", "KX150AC" + T}},
      {"QtyEmptyPriceAsItCame", SaleLine("1.50", "", "2", "true"), {"KX2PL", "KX1.50AC" + T}},
  };
  std::vector<Case> cases;
  // The commands go in unchanged for each edition; an edition that begins to differ here needs
  // rows of its own.
  for (Edition edition : {Edition::General, Edition::Vanta, Edition::Vanta1})
    for (const auto& row : rows)
      cases.push_back(
          {std::string(EditionName(edition)) + "_" + row.name, edition, row.fields, true, row.commands});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(KeyboardOffSales, ComposerTest, ::testing::ValuesIn(KeyboardOffSales()),
                         CaseName);

// The kind letter N, then 14 digits. The letter selects how the code is sent and is not sent
// itself; the leading zeros are kept.
const std::string kNumericCode = "N00000000012345";
const std::string kAlphaCodeField = "A   ABC-12     ";  // kind letter, then 14 characters

// The same kind of sale meets different rules by edition. Vanta and Vanta1 key the quantity as
// usual and add the code line after the sale, dropping the code's leading spaces but keeping the
// trailing ones; with the keyboard off they send no code. General leaves out the quantity keys as
// soon as a code is present, even one of unknown kind, but still keys a minus. Its alphanumeric
// code keeps all 14 characters and goes before the sale: after the minus of a negative quantity,
// yet before the minus of a negative price.
INSTANTIATE_TEST_SUITE_P(EditionDifferences, ComposerTest,
                         ::testing::Values(
                             // ermolux4vanta and ermolux4vanta1: the item code on a line of its own.
                             Case{"Vanta_NumericCodeLine",
                                  Edition::Vanta,
                                  SaleLine("1.50", "1.000", "2", "fals", kNumericCode),
                                  true,
                                  {"KX150R2" + T, kCodeLine + "00000000012345]"}},
                             Case{"Vanta1_NumericCodeLine",
                                  Edition::Vanta1,
                                  SaleLine("1.50", "1.000", "2", "fals", kNumericCode),
                                  true,
                                  {"KX150R2" + T, kCodeLine + "00000000012345]"}},
                             Case{"Vanta_AlphaCodeKeepsTrailingSpaces",
                                  Edition::Vanta,
                                  SaleLine("1.50", "2.000", "2", "fals", kAlphaCodeField),
                                  true,
                                  {"KX2* ", "KX150R2" + T, kCodeLine + "ABC-12     ]"}},
                             Case{"Vanta1_CodeAfterDecimalQuantity",
                                  Edition::Vanta1,
                                  SaleLine("2", "0.750", "1", "fals", kNumericCode),
                                  true,
                                  {"KX0. ", "KX750* ", "KX2R1" + T, kCodeLine + "00000000012345]"}},
                             Case{"Vanta_KeyboardOffSendsNoCodeLine",
                                  Edition::Vanta,
                                  SaleLine("1.50", "1.000", "1", "true", kNumericCode),
                                  true,
                                  {"KX1PL", "KX150AC" + T}},
                             Case{"Vanta1_KeyboardOffSendsNoCodeLine",
                                  Edition::Vanta1,
                                  SaleLine("1.50", "1.000", "1", "true", kAlphaCodeField),
                                  true,
                                  {"KX1PL", "KX150AC" + T}},
                             // ermolux4vanta1 keys the last character of the department.
                             Case{"Vanta1_Department17KeyedAs7",
                                  Edition::Vanta1,
                                  SaleLine("1.50", "1.000", "17"),
                                  true,
                                  {"KX150R7" + T}},
                             Case{"Vanta1_DepartmentSpacesRemoved",
                                  Edition::Vanta1,
                                  SaleLine("1.50", "1.000", " H "),
                                  true,
                                  {"KX150RH" + T}},
                             Case{"Vanta_Department17AsItCame",
                                  Edition::Vanta,
                                  SaleLine("1.50", "1.000", "17"),
                                  true,
                                  {"KX150R17" + T}},
                             Case{"Ermolux_Department17AsItCame",
                                  Edition::General,
                                  SaleLine("1.50", "1.000", "17"),
                                  true,
                                  {"KX150R17" + T}},
                             // ermolux: numeric code keyed after the sale, no quantity keys.
                             Case{"Ermolux_NumericCodeKeyboard",
                                  Edition::General,
                                  SaleLine("1.50", "2.000", "2", "fals", kNumericCode),
                                  true,
                                  {"KX150R2" + T, "KX00000000012345AC"}},
                             Case{"Ermolux_NumericCodeSpacesRemoved",
                                  Edition::General,
                                  SaleLine("1.50", "1.000", "2", "fals", "N     12345    "),
                                  true,
                                  {"KX150R2" + T, "KX12345AC"}},
                             Case{"Ermolux_NumericCodeKeyboardOff",
                                  Edition::General,
                                  SaleLine("1.50", "-1.000", "3", "true", kNumericCode),
                                  true,
                                  {"KX- ", "KX3PL", "KX150AC" + T, "KX00000000012345AC"}},
                             // ermolux: alphanumeric code keyed before the sale as K, Ω, Δ, ":".
                             Case{"Ermolux_AlphaCodeKeyboard",
                                  Edition::General,
                                  SaleLine("1.50", "2.000", "2", "fals", kAlphaCodeField),
                                  true,
                                  {kAlphaCode + "   ABC-12     ", "KX150R2" + T}},
                             Case{"Ermolux_AlphaCodeNegativePrice",
                                  Edition::General,
                                  SaleLine("-1.50", "1.000", "2", "fals", kAlphaCodeField),
                                  true,
                                  {kAlphaCode + "   ABC-12     ", "KX- ", "KX150R2" + T}},
                             Case{"Ermolux_AlphaCodeKeyboardOff",
                                  Edition::General,
                                  SaleLine("-1.50", "1.000", "1", "true", kAlphaCodeField),
                                  true,
                                  {kAlphaCode + "   ABC-12     ", "KX- ", "KX1PL", "KX150AC" + T}},
                             Case{"Ermolux_AlphaCodeNegativeQuantity",
                                  Edition::General,
                                  SaleLine("1.50", "-2.000", "2", "fals", kAlphaCodeField),
                                  true,
                                  {"KX- ", kAlphaCode + "   ABC-12     ", "KX150R2" + T}},
                             Case{"Ermolux_OtherCodeKindOnlyTheSale",
                                  Edition::General,
                                  SaleLine("1.50", "2.000", "2", "fals", "X12345"),
                                  true,
                                  {"KX150R2" + T}}),
                         CaseName);

// Modes 0, 1 and 3 key a given amount whatever the subtotal; without one they send the bare
// payment key, and only at a zero subtotal. The text "0" counts as no amount. "000" lies between:
// at a zero subtotal it is keyed as `KX000T2`, otherwise nothing is sent. Mode 2 never keys the
// amount itself, but having one makes it send `KXST` and `KXT2` even when the subtotal is not
// zero.
INSTANTIATE_TEST_SUITE_P(
    Payments, ComposerTest,
    ::testing::Values(
        Case{"Mode0AmountZeroSubtotal",
             Edition::General,
             PaymentLine("0", "1250", "3"),
             true,
             {"KX1250T3"}},
        Case{"Mode0AmountNonZeroSubtotal",
             Edition::General,
             PaymentLine("0", "1250", "3"),
             false,
             {"KX1250T3"}},
        Case{"Mode0NoAmountZeroSubtotal", Edition::General, PaymentLine("0", "", "3"), true, {"KXT3"}},
        Case{"Mode0NoAmountNonZeroSubtotal", Edition::General, PaymentLine("0", "", "3"), false, {}},
        Case{
            "Mode0TextZeroCountsAsNoAmount", Edition::Vanta, PaymentLine("0", "0", "1"), true, {"KXT1"}},
        Case{"Mode0TripleZeroIsKeyed", Edition::Vanta1, PaymentLine("0", "000", "2"), true, {"KX000T2"}},
        Case{"Mode0TripleZeroNonZeroSubtotal", Edition::Vanta1, PaymentLine("0", "000", "2"), false, {}},
        Case{"Mode1Amount", Edition::General, PaymentLine("1", "1250", "3"), false, {"KX1250T1"}},
        Case{"Mode1NoAmountZeroSubtotal", Edition::Vanta, PaymentLine("1", "", "3"), true, {"KXT1"}},
        Case{"Mode1NoAmountNonZeroSubtotal", Edition::Vanta, PaymentLine("1", "", "3"), false, {}},
        Case{"Mode3Amount", Edition::General, PaymentLine("3", "1250", "1"), true, {"KX1250T3"}},
        Case{"Mode3NoAmountZeroSubtotal", Edition::Vanta1, PaymentLine("3", "", "1"), true, {"KXT3"}},
        Case{"Mode3NoAmountNonZeroSubtotal", Edition::Vanta1, PaymentLine("3", "", "1"), false, {}},
        Case{"Mode2ZeroSubtotal", Edition::General, PaymentLine("2", "", "2"), true, {"KXST", "KXT2"}},
        Case{"Mode2NonZeroSubtotal", Edition::General, PaymentLine("2", "", "2"), false, {}},
        Case{"Mode2WithAmount", Edition::Vanta, PaymentLine("2", "1250", "2"), false, {"KXST", "KXT2"}},
        Case{"UnknownModeSendsNothing", Edition::General, PaymentLine("5", "1250", "1"), true, {}},
        Case{"EmptyModeSendsNothing", Edition::General, PaymentLine("", "1250", "1"), true, {}}),
    CaseName);

// The two directions are tested differently on receipt lines. A discount must be above zero, so
// "000" and "-150" send nothing; a surcharge need only be non-empty, so "000" is keyed as
// `KX000GE`. The discount also sends `KXST` twice where the surcharge sends it once. On item lines
// a zero value sends nothing in the discount and percentage rows, and the description follows the
// value, after "% " for a percentage and directly after GE for an amount.
INSTANTIATE_TEST_SUITE_P(
    Discounts, ComposerTest,
    ::testing::Values(
        Case{"ReceiptDiscount",
             Edition::General,
             Modifier(linetype::kReceiptDiscount, "150", ""),
             true,
             {"KXST", "KXST", "KX- ", "KX150GE"}},
        Case{"ReceiptSurcharge",
             Edition::Vanta,
             Modifier(linetype::kReceiptDiscount, "", "150"),
             true,
             {"KXST", "KX150GE"}},
        Case{"ReceiptDiscountZero",
             Edition::General,
             Modifier(linetype::kReceiptDiscount, "000", ""),
             true,
             {}},
        Case{"ReceiptDiscountNegative",
             Edition::General,
             Modifier(linetype::kReceiptDiscount, "-150", ""),
             true,
             {}},
        Case{"ReceiptNothing", Edition::General, Modifier(linetype::kReceiptDiscount, "", ""), true, {}},
        Case{"ReceiptSurchargeKeyedWhenNotEmpty",
             Edition::Vanta1,
             Modifier(linetype::kReceiptDiscount, "", "000"),
             true,
             {"KXST", "KX000GE"}},
        Case{"ItemPercentDiscount",
             Edition::General,
             Modifier(linetype::kItemPercentDiscount, "", "", "1000"),
             true,
             {"KX- ", "KX1000% " + T}},
        Case{"ItemPercentDiscountZero",
             Edition::General,
             Modifier(linetype::kItemPercentDiscount, "", "", "0"),
             true,
             {}},
        Case{"ItemPercentDiscountEmpty",
             Edition::General,
             Modifier(linetype::kItemPercentDiscount, "", ""),
             true,
             {}},
        Case{"ItemPercentSurcharge",
             Edition::Vanta,
             Modifier(linetype::kItemPercentSurcharge, "", "", "", "1000"),
             true,
             {"KX1000% " + T}},
        Case{"ItemPercentSurchargeZero",
             Edition::Vanta,
             Modifier(linetype::kItemPercentSurcharge, "", "", "", "000"),
             true,
             {}},
        Case{"ItemAmountDiscount",
             Edition::Vanta1,
             Modifier(linetype::kItemAmountDiscount, "250", ""),
             true,
             {"KX- ", "KX250GE" + T}},
        Case{"ItemAmountDiscountZero",
             Edition::Vanta1,
             Modifier(linetype::kItemAmountDiscount, "000", ""),
             true,
             {}},
        Case{"ItemAmountSurcharge",
             Edition::General,
             Modifier(linetype::kItemAmountSurcharge, "", "250"),
             true,
             {"KX250GE" + T}},
        Case{"ItemAmountSurchargeEmpty",
             Edition::General,
             Modifier(linetype::kItemAmountSurcharge, "", ""),
             true,
             {}},
        Case{"ItemAmountSurchargeWithoutText",
             Edition::General,
             Modifier(linetype::kItemAmountSurcharge, "", "250", "", "", ""),
             true,
             {"KX250GE"}}),
    CaseName);

// The whole command travels in `text`, the field that holds the description on a sale line.
LineFields Programming(std::string command) {
  LineFields f;
  f.linetype = linetype::kProgramming;
  f.text = std::move(command);
  f.price = "1.50";  // fields of other kinds play no part
  f.quantity = "2.000";
  return f;
}

// A programming line reaches the plan byte for byte, register codes included, with nothing put in
// front or behind. The two unknown line types plan no command, but the test still expects their
// printing-state event.
INSTANTIATE_TEST_SUITE_P(OtherLines, ComposerTest,
                         ::testing::Values(Case{"ProgrammingSentUnchanged",
                                                Edition::General,
                                                Programming("KPPLU 1,2,3"),
                                                true,
                                                {"KPPLU 1,2,3"}},
                                           Case{"ProgrammingWithRegisterBytes",
                                                Edition::Vanta1,
                                                Programming("KP1,\x85\x41\x88\x41 \x66"),
                                                true,
                                                {"KP1,\x85\x41\x88\x41 \x66"}},
                                           Case{"UnknownLineTypeSendsNothing",
                                                Edition::General,
                                                [] {
                                                  // A sale that would otherwise be keyed, with nothing
                                                  // but its type changed, which shows that the type
                                                  // alone decides whether anything is sent.
                                                  auto f = SaleLine("1.50", "2.000", "2");
                                                  f.linetype = 7;
                                                  return f;
                                                }(),
                                                true,
                                                {}},
                                           Case{"LineTypeZeroSendsNothing",
                                                Edition::Vanta,
                                                [] {
                                                  // Likewise a payment that would be keyed as
                                                  // `KX1250T1` if its type were left alone.
                                                  auto f = PaymentLine("0", "1250", "1");
                                                  f.linetype = 0;
                                                  return f;
                                                }(),
                                                true,
                                                {}}),
                         CaseName);

// What each command does at the register and the column of the field that
// decided it: the quantity (48), the price (57), the item code (6), the VAT
// rate (69) or department (74); the payment's amount (11) or key (8); the
// record's marker (2) when no field is read; the value of a discount (7).
struct KindCase {
  const char* name;
  Edition edition;
  LineFields fields;
  // Kind and column of each planned command, in sending order; the bytes are left to the tables
  // above.
  std::vector<std::pair<CommandKind, int>> commands;
};

class ComposerKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ComposerKinds, EachCommandHasItsKindAndColumn) {
  // The subtotal is passed as zero because the payment rows without an amount would otherwise plan
  // nothing and have no kinds to compare.
  const Plan plan = Compose(GetParam().fields, true, GetParam().edition);
  std::vector<std::pair<CommandKind, int>> got;
  for (const PlannedCommand& command : plan.commands) got.emplace_back(command.kind, command.column);
  // The message adds the commands' bytes, since a bare list of kinds and columns does not tell
  // which command is off.
  EXPECT_EQ(got, GetParam().commands) << ::testing::PrintToString(CommandsOf(plan));
}

// Takes the line by value and returns it changed, so a row can wrap `SaleLine` directly.
// `SaleLine` itself leaves the column at its default.
LineFields WithVatColumn(LineFields f, std::size_t column) {
  // The composer does not work this column out from the department's text; it reports the one
  // stored in the line, so 74 here must come back as 74 on the PL command.
  f.vat_column = column;
  return f;
}

// One sale can point to several columns: in the first row both quantity keys and the quantity's
// minus point to 48, but the price's minus and the sale command to 57. The subtotal key has no
// column of its own: it takes 7 in a receipt discount and 2 in payment mode 2. The minus before a
// discount counts as a modifier, like the value after it. A programming line reports 6.
INSTANTIATE_TEST_SUITE_P(
    Table, ComposerKinds,
    ::testing::Values(
        // "KX- " (quantity), "KX- " (price), "KX0. ", "KX500* ", the sale, the code line.
        KindCase{"vanta_sale",
                 Edition::Vanta,
                 SaleLine("-1.50", "-0.500", "2", "fals", kNumericCode),
                 {{CommandKind::kSale, 48},
                  {CommandKind::kSale, 57},
                  {CommandKind::kSale, 48},
                  {CommandKind::kSale, 48},
                  {CommandKind::kSale, 57},
                  {CommandKind::kSale, 6}}},
        // The alphanumeric code, "KX", department, "PL", "KX", price, "AC".
        KindCase{"ermolux_keyboard_off_department",
                 Edition::General,
                 WithVatColumn(SaleLine("1.50", "1.000", "B", "true", kAlphaCodeField), 74),
                 {{CommandKind::kSale, 6}, {CommandKind::kSale, 74}, {CommandKind::kSale, 57}}},
        KindCase{"ermolux_numeric_code",
                 Edition::General,
                 SaleLine("1.50", "1.000", "2", "fals", kNumericCode),
                 {{CommandKind::kSale, 57}, {CommandKind::kSale, 6}}},
        KindCase{"payment_with_amount",
                 Edition::General,
                 PaymentLine("0", "1250", "3"),
                 {{CommandKind::kPayment, 11}}},
        KindCase{"payment_without_amount",
                 Edition::General,
                 PaymentLine("0", "", "3"),
                 {{CommandKind::kPayment, 8}}},
        KindCase{"payment_mode_2",
                 Edition::General,
                 PaymentLine("2", "", "2"),
                 {{CommandKind::kSubtotal, 2}, {CommandKind::kPayment, 2}}},
        KindCase{"receipt_discount",
                 Edition::General,
                 Modifier(linetype::kReceiptDiscount, "150", ""),
                 {{CommandKind::kSubtotal, 7},
                  {CommandKind::kSubtotal, 7},
                  {CommandKind::kModifier, 7},
                  {CommandKind::kModifier, 7}}},
        KindCase{"receipt_surcharge",
                 Edition::General,
                 Modifier(linetype::kReceiptDiscount, "", "150"),
                 {{CommandKind::kSubtotal, 7}, {CommandKind::kModifier, 7}}},
        KindCase{"item_percent_discount",
                 Edition::Vanta1,
                 Modifier(linetype::kItemPercentDiscount, "", "", "1000"),
                 {{CommandKind::kModifier, 7}, {CommandKind::kModifier, 7}}},
        KindCase{
            "programming", Edition::General, Programming("KPPLU 1"), {{CommandKind::kProgramming, 6}}}),
    [](const auto& row) { return std::string(row.param.name); });

// Appended to one plan, each call's status comes before its own commands.
TEST(Composer, ShowsThePrintingStateBeforeTheFirstCommandAtEveryCall) {
  // Shared by the three calls below, as when the lines of one receipt are planned one after
  // another.
  Plan plan;
  comms(SaleLine("1.50", "2.000", "2"), true, Edition::Vanta, 3, plan);
  comms(PaymentLine("0", "", "1"), false, Edition::Vanta, 4, plan);  // plans nothing
  comms(PaymentLine("0", "150", "1"), true, Edition::Vanta, 5, plan);
  EXPECT_EQ(CommandsOf(plan), (Commands{"KX2* ", "KX150R2" + T, "KX150T1"}));
  EXPECT_EQ(plan.events, (std::vector<PlanEvent>{{0, PlanEventKind::kPrintingStatus, 0, 3},
                                                 {2, PlanEventKind::kPrintingStatus, 0, 4},
                                                 {2, PlanEventKind::kPrintingStatus, 0, 5}}));
  // The command keeps the number of the line that planned it, not that of the plan's first line.
  EXPECT_EQ(plan.commands[2].line, 5);
}

// Compared byte by byte because the Greek capital epsilon looks the same on screen but takes two
// bytes in UTF-8, 0xCE 0x95. Retyping the title on a Greek keyboard would go unnoticed by eye.
TEST(Composer, PrintingTitleBeginsWithLatinE) {
  // "Ermolux - " then a Latin E (one byte 0x45), then κτυπώνει.
  EXPECT_EQ(std::string(texts::kTitlePrinting),
            "Ermolux - E\xCE\xBA\xCF\x84\xCF\x85\xCF\x80\xCF\x8E\xCE\xBD\xCE\xB5\xCE\xB9");
}

// Three amounts before and after; the fields are independent, so one row can test a different rule
// in each.
struct CalcCase {
  const char* name;
  std::string price, discount, addon;
  std::string want_price, want_discount, want_addon;
};

class CalcTest : public ::testing::TestWithParam<CalcCase> {};

TEST_P(CalcTest, NormalisesToHundredths) {
  const auto& c = GetParam();
  // `calc` rewrites its arguments in place, so it gets copies and the parameters stay as given.
  std::string price = c.price, discount = c.discount, addon = c.addon;
  calc(price, discount, addon);
  EXPECT_EQ(price, c.want_price);
  EXPECT_EQ(discount, c.want_discount);
  EXPECT_EQ(addon, c.want_addon);
}

// Spaces, commas and points are removed and the rest is kept, so the result is in hundredths when
// the text has two decimals: " 1 234,50 " becomes "123450". Nothing is padded: " 7.5 " becomes
// "75". Nothing is parsed either, so "12a.5" becomes "12a5" and the minus stays. "0.00" becomes
// "000", while the text "0" stays as it is; the payment rows above treat these two differently.
INSTANTIATE_TEST_SUITE_P(
    Amounts, CalcTest,
    ::testing::Values(CalcCase{"Point", "12.50", "1.50", "2.50", "1250", "150", "250"},
                      CalcCase{"Negative", "-1.50", "", "", "-150", "", ""},
                      CalcCase{"ZeroWithDecimals", "0.00", "0,00", "", "000", "000", ""},
                      CalcCase{"TextZeroStays", "0", "", "", "0", "", ""},
                      CalcCase{"EmptyStay", "", "", "", "", "", ""},
                      CalcCase{"SpacesCommasPoints", " 1 234,50 ", " 7.5 ", "1,000.00", "123450", "75",
                               "100000"},
                      CalcCase{"OnlySpacesBecomeEmpty", "   ", "  ", " ", "", "", ""},
                      CalcCase{"OtherCharactersKept", "12a.5", "", "-3.00", "12a5", "", "-300"}),
    [](const auto& row) { return std::string(row.param.name); });

// The window takes the process locale from the desktop session, and a shop's
// desktop is Greek: its numbers are written with a decimal comma. The amounts
// and quantities that the register receives must not depend on it.
class GreekNumericLocale {
 public:
  // A null name only asks for the current setting. The answer is copied into a string because
  // later calls of `setlocale` may overwrite the buffer it points to.
  GreekNumericLocale() : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
    // Spellings of the same locale differ between systems, so several are tried and the first that
    // works ends the constructor.
    for (const char* name : {"el_GR.UTF-8", "el_GR.utf8", "el_GR.ISO-8859-7"})
      if (Select(name)) return;
    // No Greek locale installed: build one from the system's locale sources.
    std::string pattern = (std::filesystem::temp_directory_path() / "ermolux-locale-XXXXXX").string();
    // `mkdtemp` writes the chosen name over the X characters, which is why it needs the string's
    // own writable buffer. On failure the object simply stays inactive.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    // Set only once the folder exists, so the destructor removes it even if a later step fails and
    // otherwise removes nothing.
    folder_ = pattern;
    const std::string command =
        "localedef -i el_GR -f ISO-8859-7 '" + folder_ + "/el_GR.ISO-8859-7' >/dev/null 2>&1";
    // Covers a missing `localedef` as well as missing locale sources: both give a status other
    // than 0 and leave the object inactive.
    if (std::system(command.c_str()) != 0) return;
    const char* old_path = std::getenv("LOCPATH");
    // Copied before the variable is changed, because `setenv` may invalidate the pointer that
    // `getenv` returned.
    const std::string kept = old_path != nullptr ? old_path : "";
    ::setenv("LOCPATH", folder_.c_str(), 1);
    // The C library looks in LOCPATH while it loads the locale, so the variable is needed for this
    // call alone. The result is kept in `active_`.
    Select("el_GR.ISO-8859-7");
    // Puts the environment back whether or not the selection worked. A variable that was not set
    // is removed again, since set but empty is not the same as absent.
    if (old_path != nullptr)
      ::setenv("LOCPATH", kept.c_str(), 1);
    else
      ::unsetenv("LOCPATH");
  }
  // Gives the process its earlier number format back, so that tests run later in the same program
  // are not affected, and then deletes the locale built for this one.
  ~GreekNumericLocale() {
    std::setlocale(LC_NUMERIC, previous_.c_str());
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  // A copy would restore the locale and delete the folder a second time, possibly while the first
  // object is still in use.
  GreekNumericLocale(const GreekNumericLocale&) = delete;
  GreekNumericLocale& operator=(const GreekNumericLocale&) = delete;

  // The constructor reports no error, so the user of the class has to ask this before relying on
  // the decimal comma.
  bool active() const { return active_; }

 private:
  // Selecting the name is not enough: the locale counts only if its decimal point really is a
  // comma, since otherwise the test would pass without proving anything. A refused locale is
  // undone at once, so a failed attempt leaves the earlier setting in force.
  bool Select(const char* name) {
    active_ = std::setlocale(LC_NUMERIC, name) != nullptr &&
              std::string(std::localeconv()->decimal_point) == ",";
    if (!active_) std::setlocale(LC_NUMERIC, previous_.c_str());
    return active_;
  }

  std::string previous_;
  // Stays empty when an installed locale was used.
  std::string folder_;
  bool active_ = false;
};

// Every keyboard sale line and a few amounts below one, composed under a
// Greek numeric locale: the commands are those of the tables above. One test,
// so that the locale is set up once.
TEST(ComposerUnderGreekLocale, SendsTheSameCommands) {
  // Must live until the end of the test; the locale is in force exactly as long as this object.
  GreekNumericLocale locale;
  // Skips rather than fails, since a machine without Greek locale data says nothing about the
  // composer. The destructor still runs.
  if (!locale.active()) GTEST_SKIP() << "no Greek locale can be selected or built";
  std::vector<Case> cases = KeyboardSales();
  // With a decimal comma in force, `strtod` stops at the point and reads "0.5" as 0. The amount
  // would then count as missing and, as the subtotal is not zero, nothing would be sent.
  cases.push_back({"AmountBelowOneAfterNonZeroSubtotal",
                   Edition::General,
                   PaymentLine("0", "0.5", "1"),
                   false,
                   {"KX0.5T1"}});
  // The same trap for a discount: read as 0 it would not be above zero and the whole line would be
  // dropped.
  cases.push_back({"DiscountBelowOne",
                   Edition::Vanta,
                   Modifier(linetype::kReceiptDiscount, "0.5", ""),
                   true,
                   {"KXST", "KXST", "KX- ", "KX0.5GE"}});
  for (const Case& c : cases) {
    // All cases share one test, so this adds the row's name to the message of a failing
    // comparison.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CommandsOf(Compose(c.fields, c.zero_subtotal, c.edition)), c.commands);
  }
  // Unlike `calc`, this reads the text as a number, so a single decimal is scaled: "12.5" gives
  // 1250, not 125. The second value shows that a comma is accepted, that the sign stays, and that
  // reading stops at the first character that is not part of the number.
  EXPECT_EQ(KeyedPrice("12.5"), "1250");
  EXPECT_EQ(KeyedPrice("-0,25x"), "-25");
}

}  // namespace
}  // namespace ermolux
