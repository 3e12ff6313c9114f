// Conversion between UTF-8 and Windows-1253, and Greek upper-casing.
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace ermolux {
namespace {

struct ConversionCase {
  const char* name;
  std::string utf8;
  std::string cp1253;
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, Utf8ToCp1253GivesTheBytes) {
  EXPECT_EQ(Utf8ToCp1253(GetParam().utf8), GetParam().cp1253);
}

TEST_P(ConversionTest, Cp1253ToUtf8GivesTheTextBack) {
  EXPECT_EQ(Cp1253ToUtf8(GetParam().cp1253), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConversionTest,
    ::testing::Values(
        ConversionCase{"Empty", "", ""},
        ConversionCase{"Ascii", "KX150R2 ok!", "KX150R2 ok!"},
        ConversionCase{"GreekCapitals", "ΓΑΛΑ ΦΡΕΣΚΟ",
                       "\xC3\xC1\xCB\xC1\x20\xD6\xD1\xC5\xD3\xCA\xCF"},
        ConversionCase{"LatinELeadsPrintingTitleWord", "Eκτυπώνει",
                       "\x45\xEA\xF4\xF5\xF0\xFE\xED\xE5\xE9"},
        ConversionCase{"AccentedCapitalAndSmallLetters", "Άάώ", "\xA2\xDC\xFE"},
        ConversionCase{"EuroAndDagger", "€†", "\x80\x86"},
        ConversionCase{"FWithHook", "ƒ", "\x83"},
        ConversionCase{"DiaeresisLetters", "ΐΰϊϋΪΫ", "\xC0\xE0\xFA\xFB\xDA\xDB"},
        // The register's Ω code is a byte the code page leaves undefined.
        ConversionCase{"UndefinedC1Byte", "\u008D", "\x8D"},
        ConversionCase{"UndefinedBytesAboveC1", "\uF8F9\uF8FA\uF8FB", "\xAA\xD2\xFF"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CodePage, EveryByteSurvivesTheRoundTrip) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const std::string utf8 = Cp1253ToUtf8(one);
    if (byte != '?') {
      EXPECT_NE(utf8, "?") << "byte " << byte;
    }
    EXPECT_EQ(Utf8ToCp1253(utf8), one) << "byte " << byte;
  }
}

struct ReplacedCase {
  const char* name;
  std::string utf8;
  std::string cp1253;
};

class OutsideCodePageTest : public ::testing::TestWithParam<ReplacedCase> {};

TEST_P(OutsideCodePageTest, BecomesQuestionMark) {
  EXPECT_EQ(Utf8ToCp1253(GetParam().utf8), GetParam().cp1253);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, OutsideCodePageTest,
    ::testing::Values(
        ReplacedCase{"CjkCharacter", "a中b", "a?b"},
        ReplacedCase{"LatinLetterWithGrave", "Ò", "?"},  // not the undefined byte 0xD2
        ReplacedCase{"C1WhoseByteHasACharacter", "\u0086", "?"},  // 0x86 is †
        ReplacedCase{"EmojiOutsideBmp", "x\U0001F600y", "x?y"},
        ReplacedCase{"LoneLeadByte", "a\xC3", "a?"},
        ReplacedCase{"LoneContinuationByte", "\x80Z", "?Z"},
        ReplacedCase{"BrokenSequenceResynchronises", "\xCE\x41\xCE\x91", "?A\xC1"}),
    [](const auto& row) { return std::string(row.param.name); });

struct UpperCase {
  const char* name;
  std::string in;   // Windows-1253
  std::string out;  // Windows-1253
};

class UpperCaseTest : public ::testing::TestWithParam<UpperCase> {};

TEST_P(UpperCaseTest, FollowsGreekRules) {
  EXPECT_EQ(UpperCase1253(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Letters, UpperCaseTest,
    ::testing::Values(
        UpperCase{"Empty", "", ""},
        UpperCase{"Latin", "abc xyz", "ABC XYZ"},
        // α..ω, ς among them, become Α..Ω with ς as Σ.
        UpperCase{"GreekSmallLetters",
                  "\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF0\xF1\xF2\xF3"
                  "\xF4\xF5\xF6\xF7\xF8\xF9",
                  "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD3\xD3"
                  "\xD4\xD5\xD6\xD7\xD8\xD9"},
        UpperCase{"FinalSigma", "\xF2", "\xD3"},
        // ά έ ή ί ό ύ ώ to Ά Έ Ή Ί Ό Ύ Ώ.
        UpperCase{"AccentedSmallLetters", "\xDC\xDD\xDE\xDF\xFC\xFD\xFE",
                  "\xA2\xB8\xB9\xBA\xBC\xBE\xBF"},
        UpperCase{"DiaeresisSmallLetters", "\xFA\xFB", "\xDA\xDB"},
        // ΐ and ΰ have no single-character capital: they stay as they are.
        UpperCase{"DiaeresisWithAccent", "\xC0\xE0", "\xC0\xE0"},
        UpperCase{"CapitalsStay", "\xC1\xD3\xA2\xBF\xDA", "\xC1\xD3\xA2\xBF\xDA"},
        UpperCase{"DigitsSignsAndSymbolsStay", "12,50 % - \x80\x83\xB5\xA3", "12,50 % - \x80\x83\xB5\xA3"},
        UpperCase{"Mixed", "\xC3\xDC\xEB\xE1 2% abc", "\xC3\xA2\xCB\xC1 2% ABC"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(UpperCase1253, NeverChangesTheLength) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  EXPECT_EQ(UpperCase1253(all).size(), all.size());
}

TEST(UpperCase1253, LeavesNoSmallLetterBehind) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string upper = UpperCase1253(all);
  for (unsigned char ch : upper) {
    EXPECT_FALSE(ch >= 'a' && ch <= 'z') << int(ch);
    // 0xDC..0xFE hold every small Greek letter; ΰ (0xE0), like ΐ (0xC0), has
    // no single-character capital and is the one that stays.
    EXPECT_FALSE(ch >= 0xDC && ch <= 0xFE && ch != 0xE0) << int(ch);
  }
}

}  // namespace
}  // namespace ermolux

namespace ermolux {
namespace {

TEST(NameForFileSystem, Windows1253NamesBecomeUtf8AndUtf8NamesStay) {
  const struct {
    const char* name;
    std::string settings_text;
    std::string file_system_name;
  } rows[] = {
      {"cp1253_greek_folder", Utf8ToCp1253("/srv/Αποδείξεις/"), "/srv/Αποδείξεις/"},
      {"utf8_greek_folder_kept", "/srv/Αποδείξεις/", "/srv/Αποδείξεις/"},
      {"ascii", "\\cl\\data\\", "\\cl\\data\\"},
      {"empty", "", ""},
      // Valid UTF-8 without a Greek letter is read as Windows-1253.
      {"utf8_without_greek", "caf\xC3\xA9", "caf\xCE\x93\xC2\xA9"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(NameForFileSystem(row.settings_text), row.file_system_name) << row.name;
}

}  // namespace
}  // namespace ermolux
