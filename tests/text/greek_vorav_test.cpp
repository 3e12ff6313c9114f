// The Greek conversion to the register's character set.
#include "text/greek_vorav.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/failure.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

// A new converter for each call, so no text from an earlier conversion can reach the result. Mode
// 0 is the one the conversions here use; mode 1 is refused.
std::string Convert(const std::string& cp1253) {
  GreekVorav vorav;
  vorav.InSring(cp1253, 0);
  return vorav.GreekString();
}

// The two strings pair up by position: the third code belongs to the third letter. Add or remove a
// letter together with its code.
struct TableGroup {
  const char* name;
  const char* letters;  // UTF-8
  std::string codes;    // register bytes, one per letter
};

// The register's character set, written out byte by byte.
const TableGroup kGroups[] = {
    {"Capitals", "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ",
     "\x41\x42\x85\x86\x45\x5A\x48\x87\x49\x4B\x88\x4D\x4E\x89\x4F\x8A\x50\x66\x54\x59\x8B\x58"
     "\x8C\x8D"},
    {"AccentedCapitals", "ΆΈΉΊΌΎΏ", "\x41\x45\x48\x49\x4F\x59\x8D"},
    {"SmallLetters", "αβγδεζηθικλμνξοπρσςτυφχψω",
     "\xD6\xD7\xD8\xDD\xDE\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xF2\xF3"
     "\xF4\xF5\xFA"},
    {"AccentedSmallLetters", "άέήίόύϋώ", "\x9B\x9D\x9E\x9F\xA2\xA3\xFB\xFA"},
};

class RegisterTableTest : public ::testing::TestWithParam<TableGroup> {};

TEST_P(RegisterTableTest, EveryLetterGivesItsRegisterByte) {
  const std::string input = Utf8ToCp1253(GetParam().letters);
  // Windows-1253 has one byte per letter where UTF-8 has two, so equal sizes show that the row
  // pairs up. ASSERT ends the test here, before a shifted comparison could mislead.
  ASSERT_EQ(input.size(), GetParam().codes.size());
  EXPECT_EQ(Convert(input), GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(Rows, RegisterTableTest, ::testing::ValuesIn(kGroups),
                         [](const auto& row) { return std::string(row.param.name); });

// The groups hold 24 + 7 + 25 + 8 = 64 letters. Comparing sets ignores the table's order and
// reports both a letter it lacks and one it has in excess.
TEST(RegisterCharTable, HoldsExactlyTheSixtyFourLetters) {
  std::set<std::string> expected, actual;
  for (const auto& group : kGroups) {
    const std::string bytes = Utf8ToCp1253(group.letters);
    for (char ch : bytes) expected.insert(std::string(1, ch));
  }
  for (const auto& row : RegisterCharTable) {
    const std::string letter = Utf8ToCp1253(row.letter);
    ASSERT_EQ(letter.size(), 1u) << row.letter;
    actual.insert(letter);
  }
  EXPECT_EQ(expected.size(), 64u);
  EXPECT_EQ(actual, expected);
}

// Tests the 256 - 64 = 192 bytes outside the groups. Latin A (0x41) stays 0x41, which is also what
// Greek Α (0xC1) becomes, so the conversion cannot be reversed.
TEST(GreekVorav, EveryOtherByteGoesOutUnchanged) {
  std::set<unsigned char> letters;
  for (const auto& group : kGroups)
    for (char ch : Utf8ToCp1253(group.letters)) letters.insert(static_cast<unsigned char>(ch));
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int byte = 0; byte < 256; ++byte) {
    if (letters.count(static_cast<unsigned char>(byte))) continue;
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(Convert(one), one) << "byte " << byte;
  }
}

struct VoravCase {
  const char* name;
  std::string input;  // Windows-1253
  std::string output;
};

class VoravTextTest : public ::testing::TestWithParam<VoravCase> {};

TEST_P(VoravTextTest, GivesTheRegisterBytes) { EXPECT_EQ(Convert(GetParam().input), GetParam().output); }

// The NUL case passes its length, 3, to std::string; built from the bare literal, the text would
// stop after its first byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, VoravTextTest,
    ::testing::Values(
        VoravCase{"Empty", "", ""}, VoravCase{"SigmaAlphaLambda", "\xD3\xC1\xCB", "\x66\x41\x88"},
        VoravCase{"LatinDigitsSignsPassUnchanged", "KX 12,50% -R5 [abc]", "KX 12,50% -R5 [abc]"},
        VoravCase{"OmegaAndOmegaWithAccent", "\xD9\xBF", "\x8D\x8D"},
        VoravCase{"SmallOmegaAndWithAccent", "\xF9\xFE", "\xFA\xFA"},
        VoravCase{"SigmaAndFinalSigmaDiffer", "\xF3\xF2", "\xEC\xED"},
        // ΐ ΰ ϊ Ϊ Ϋ are not in the table.
        VoravCase{"DiaeresisLettersOutsideTheTable", "\xC0\xE0\xFA\xDA\xDB", "\xC0\xE0\xFA\xDA\xDB"},
        VoravCase{"FreshMilk", "\xC3\xC1\xCB\xC1\x20\xD6\xD1\xC5\xD3\xCA\xCF",
                  "\x85\x41\x88\x41\x20\x8B\x50\x45\x66\x4B\x4F"},
        VoravCase{"NulPassesAndLengthKept", std::string("\xC4\0\xC4", 3), std::string("\x86\0\x86", 3)}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GreekVorav, NewObjectHoldsAnEmptyText) {
  GreekVorav vorav;
  EXPECT_EQ(vorav.GreekString(), "");
}

// One object serves the whole test: reading twice gives the same text, and each new input replaces
// the result instead of adding to it. An empty input therefore clears it.
TEST(GreekVorav, KeepsTheResultUntilTheNextInput) {
  GreekVorav vorav;
  vorav.InSring("\xC4\xC1", 0);
  EXPECT_EQ(vorav.GreekString(), "\x86\x41");
  EXPECT_EQ(vorav.GreekString(), "\x86\x41");
  vorav.InSring("\xD8", 0);
  EXPECT_EQ(vorav.GreekString(), "\x8C");
  vorav.InSring("", 0);
  EXPECT_EQ(vorav.GreekString(), "");
}

// The mode has to be checked before the stored text is touched: after the refused call the result
// is still 0x86 from the first input, not 0x41 from the second.
TEST(GreekVorav, RefusesAnotherModeAndKeepsItsResult) {
  GreekVorav vorav;
  vorav.InSring("\xC4", 0);
  try {
    vorav.InSring("\xC1", 1);
    FAIL() << "mode 1 was accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), 5);
  }
  EXPECT_EQ(vorav.GreekString(), "\x86");
}

}  // namespace
}  // namespace ermolux
