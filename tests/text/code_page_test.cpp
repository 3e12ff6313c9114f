// Conversion between UTF-8 and Windows-1253, and Greek upper-casing.
#include "text/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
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
        ConversionCase{"Empty", "", ""}, ConversionCase{"Ascii", "KX150R2 ok!", "KX150R2 ok!"},
        ConversionCase{"GreekCapitals", "ΓΑΛΑ ΦΡΕΣΚΟ", "\xC3\xC1\xCB\xC1\x20\xD6\xD1\xC5\xD3\xCA\xCF"},
        ConversionCase{"LatinELeadsPrintingTitleWord", "Eκτυπώνει",
                       "\x45\xEA\xF4\xF5\xF0\xFE\xED\xE5\xE9"},
        ConversionCase{"AccentedCapitalAndSmallLetters", "Άάώ", "\xA2\xDC\xFE"},
        ConversionCase{"EuroAndDagger", "€†", "\x80\x86"}, ConversionCase{"FWithHook", "ƒ", "\x83"},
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

// The conversion works from a table built once; the system's codec, asked
// one character at a time, is the reference: every code point, and the
// sequences the codec refuses (overlong forms, surrogates, beyond U+10FFFF),
// give the same bytes and the same count of characters read as "?".
class ReferenceCodec {
 public:
  ReferenceCodec() : cd_(iconv_open("CP1253", "UTF-8")) {}
  ~ReferenceCodec() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  ReferenceCodec(const ReferenceCodec&) = delete;
  ReferenceCodec& operator=(const ReferenceCodec&) = delete;

  // One complete sequence: the codec's bytes, or else the undefined byte its
  // stand-in names, or else "?" (counted).
  std::string Convert(const std::string& sequence, std::uint32_t code_point, std::size_t& missing) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* in_ptr = const_cast<char*>(sequence.data());
    std::size_t in_left = sequence.size();
    char* out_ptr = out;
    std::size_t out_left = sizeof out;
    if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1) &&
        in_left == 0)
      return std::string(out, out_ptr);
    const std::string stand_in = StandInByte(code_point);
    if (stand_in.empty()) {
      ++missing;
      return "?";
    }
    return stand_in;
  }

 private:
  static std::string StandInByte(std::uint32_t code_point) {
    for (unsigned char byte :
         {0x81, 0x88, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x98, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F})
      if (code_point == byte) return std::string(1, static_cast<char>(byte));
    if (code_point == 0xF8F9) return "\xAA";
    if (code_point == 0xF8FA) return "\xD2";
    if (code_point == 0xF8FB) return "\xFF";
    return {};
  }

  iconv_t cd_;
};

// The bytes of a code point in the form of `length` bytes (a longer form
// than needed is an overlong one).
std::string Encode(std::uint32_t code_point, int length) {
  std::string bytes;
  if (length == 2) {
    bytes += static_cast<char>(0xC0 | (code_point >> 6));
  } else if (length == 3) {
    bytes += static_cast<char>(0xE0 | (code_point >> 12));
    bytes += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (code_point >> 18));
    bytes += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  }
  bytes += static_cast<char>(0x80 | (code_point & 0x3F));
  return bytes;
}

TEST(CodePage, EveryCodePointAsTheSystemCodecConvertsIt) {
  ReferenceCodec codec;
  std::size_t mismatches = 0;
  auto check = [&](std::uint32_t code_point, int length) {
    const std::string sequence = "a" + Encode(code_point, length) + "b";
    std::size_t expected_missing = 0;
    const std::string expected =
        "a" + codec.Convert(sequence.substr(1, sequence.size() - 2), code_point, expected_missing) + "b";
    std::size_t missing = 0;
    const std::string got = Utf8ToCp1253(sequence, &missing);
    if ((got != expected || missing != expected_missing) && ++mismatches <= 10)
      ADD_FAILURE() << "U+" << std::hex << code_point << " in " << std::dec << length << " bytes";
  };
  for (std::uint32_t code_point = 0x80; code_point <= 0x10FFFF; ++code_point) {
    const int length = code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
    check(code_point, length);  // surrogates among them: the codec refuses those
  }
  // Overlong forms of the two- and three-byte characters, the stand-ins' among them.
  for (std::uint32_t code_point = 0x80; code_point < 0x800; ++code_point) check(code_point, 3);
  for (std::uint32_t code_point = 0x800; code_point < 0x10000; code_point += 7) check(code_point, 4);
  // Beyond U+10FFFF in four bytes.
  for (std::uint32_t code_point = 0x110000; code_point < 0x140000; code_point += 97)
    check(code_point, 4);
  EXPECT_EQ(mismatches, 0u);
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
    ::testing::Values(ReplacedCase{"CjkCharacter", "a中b", "a?b"},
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

TEST_P(UpperCaseTest, FollowsGreekRules) { EXPECT_EQ(UpperCase1253(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Letters, UpperCaseTest,
    ::testing::Values(
        UpperCase{"Empty", "", ""}, UpperCase{"Latin", "abc xyz", "ABC XYZ"},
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
        UpperCase{"DigitsSignsAndSymbolsStay", "12,50 % - \x80\x83\xB5\xA3",
                  "12,50 % - \x80\x83\xB5\xA3"},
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
