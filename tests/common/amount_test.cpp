// Amounts read exactly: the leading number of a field, a field that is a
// number and nothing else, and hundredths written as the register keys them.
#include "common/amount.h"

#include <gtest/gtest.h>

#include <string>

namespace ermolux {
namespace {

// One field and what each question about it must answer. The sign cannot be worked out from the
// cut values: "-0,001" gives 0 hundredths and 0 whole, yet counts as negative.
struct LeadingCase {
  const char* name;
  std::string field;
  char separator;
  std::int64_t hundredths;  // cut toward zero
  std::int64_t whole;       // cut toward zero
  int sign;                 // -1, 0, 1
  // True only for a value of exactly one, before any cutting: "1.0001" also gives 100 hundredths
  // and 1 whole, but is not one.
  bool one;
};

class LeadingNumberTest : public ::testing::TestWithParam<LeadingCase> {};

// Exactly one of the three sign questions is true for a row, since each is compared with the same
// `sign`.
TEST_P(LeadingNumberTest, ReadsTheLeadingNumberExactly) {
  const LeadingCase& c = GetParam();
  const LeadingNumber number = LeadingNumber::Read(c.field, c.separator);
  EXPECT_EQ(number.TruncatedHundredths(), Hundredths(c.hundredths));
  EXPECT_EQ(number.TruncatedWhole(), c.whole);
  EXPECT_EQ(number.IsNegative(), c.sign < 0);
  EXPECT_EQ(number.IsZero(), c.sign == 0);
  EXPECT_EQ(number.IsPositive(), c.sign > 0);
  EXPECT_EQ(number.IsOne(), c.one);
}

// Reading stops at the first character that cannot continue the number, and what was read so far
// counts: "1.2.3" gives 1.2, so 120 hundredths, and "1e308" gives plain 1. With no digits read the
// value is zero. "0,29" must give 29: in binary floating point 0.29 * 100 falls just below 29 and
// would be cut to 28. The huge field stops at kLargestWhole instead of overflowing.
INSTANTIATE_TEST_SUITE_P(
    Fields, LeadingNumberTest,
    ::testing::Values(
        LeadingCase{"Empty", "", '.', 0, 0, 0, false},
        LeadingCase{"Digits", "1250", '.', 125000, 1250, 1, false},
        LeadingCase{"LeadingZeros", "000", '.', 0, 0, 0, false},
        LeadingCase{"Negative", "-150", '.', -15000, -150, -1, false},
        LeadingCase{"Plus", "+3", '.', 300, 3, 1, false},
        LeadingCase{"Decimal", "12.5", '.', 1250, 12, 1, false},
        LeadingCase{"StopsAtOtherCharacter", "-1.5x9", '.', -150, -1, -1, false},
        LeadingCase{"StopsAtAnotherSeparator", "1,000", '.', 100, 1, 1, true},
        LeadingCase{"StopsAtSecondSeparator", "1.2.3", '.', 120, 1, 1, false},
        LeadingCase{"CommaAsSeparator", "1,2,3", ',', 120, 1, 1, false},
        LeadingCase{"SeparatorFirst", ".5", '.', 50, 0, 1, false},
        LeadingCase{"SeparatorLast", "5.", '.', 500, 5, 1, false},
        LeadingCase{"SignAlone", "-", '.', 0, 0, 0, false},
        LeadingCase{"SignAndSeparator", "-.", '.', 0, 0, 0, false},
        LeadingCase{"NegativeZero", "-0.00", '.', 0, 0, 0, false},
        LeadingCase{"TwoSigns", "+-5", '.', 0, 0, 0, false},
        LeadingCase{"NoNumber", "abc", '.', 0, 0, 0, false},
        LeadingCase{"LeadingSpace", " 5", '.', 0, 0, 0, false},
        LeadingCase{"ExponentIsNoPartOfIt", "1e308", '.', 100, 1, 1, true},
        LeadingCase{"HundredthsCutTowardZero", "1,234", ',', 123, 1, 1, false},
        LeadingCase{"NegativeCutTowardZero", "-0,001", ',', 0, 0, -1, false},
        LeadingCase{"TwentyNineNotTwentyEight", "0,29", ',', 29, 0, 1, false},
        LeadingCase{"OneWithZeros", "1.000", '.', 100, 1, 1, true},
        LeadingCase{"OneAndABit", "1.0001", '.', 100, 1, 1, false},
        LeadingCase{"MinusOne", "-1.000", '.', -100, -1, -1, false},
        // Far beyond any field of a print file: still exact in its sign.
        LeadingCase{"TinyIsNotZero", "0." + std::string(400, '0') + "1", '.', 0, 0, 1, false},
        LeadingCase{"HugeIsKeptAtTheLargest", "1" + std::string(400, '0'), '.',
                    LeadingNumber::kLargestWhole * 100, LeadingNumber::kLargestWhole, 1, false}),
    [](const auto& row) { return std::string(row.param.name); });

// `zero` is looked at only when `number` is true; the rows that are no number carry false there.
struct PlainCase {
  const char* name;
  std::string text;
  bool number;
  bool zero;
};

class PlainNumberTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainNumberTest, TheWholeTextIsANumber) {
  // Both separators are allowed here, so "0.00" and "0,00" are each a number.
  const auto number = ReadPlainNumber(GetParam().text, ".,");
  // An assertion and not an expectation: on a mismatch the test ends here, before the value is
  // used.
  ASSERT_EQ(number.has_value(), GetParam().number);
  if (number) {
    EXPECT_EQ(number->IsZero(), GetParam().zero);
  }
}

// Stricter than the leading number: "", "-" and "abc" give zero there but no number at all here,
// and "0x" is refused for its last letter. One separator may stand first or last, but "1.5,0" has
// two, even though they differ.
INSTANTIATE_TEST_SUITE_P(
    Texts, PlainNumberTest,
    ::testing::Values(
        PlainCase{"Zero", "0", true, true}, PlainCase{"ZeroWithPoint", "0.00", true, true},
        PlainCase{"ZeroWithComma", "0,00", true, true}, PlainCase{"NegativeZero", "-0", true, true},
        PlainCase{"Amount", "12.50", true, false}, PlainCase{"CommaFirst", ",5", true, false},
        PlainCase{"CommaLast", "5,", true, false}, PlainCase{"Empty", "", false, false},
        PlainCase{"SignAlone", "-", false, false}, PlainCase{"Letters", "abc", false, false},
        PlainCase{"TwoSeparators", "1.5,0", false, false}, PlainCase{"Blank", "1 5", false, false},
        PlainCase{"TrailingLetter", "0x", false, false}),
    [](const auto& row) { return std::string(row.param.name); });

// The text is the bare count of hundredths without a separator, so an amount of 1.50 is written
// "150".
TEST(Hundredths, WrittenAsTheRegisterKeysThem) {
  EXPECT_EQ(Hundredths(150).Text(), "150");
  EXPECT_EQ(Hundredths(-29).Text(), "-29");
  EXPECT_EQ(Hundredths(0).Text(), "0");
  // The smallest value has no positive counterpart in 64 bits, so writing it by negating first and
  // adding a minus sign would overflow.
  EXPECT_EQ(Hundredths(INT64_MIN).Text(), "-9223372036854775808");
  std::string keyed = "KX";
  // AppendTo adds behind what the string already holds; the "KX" must survive.
  Hundredths(1250).AppendTo(keyed);
  EXPECT_EQ(keyed, "KX1250");
  EXPECT_LT(Hundredths(-1), Hundredths(0));
}

}  // namespace
}  // namespace ermolux
