// Text preparation: converter, accent replacements, upper-casing and the
// Greek conversion, checked on the bytes that reach the register.
#include "receipt/text_prep.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"

namespace ermolux {
namespace {

// What the tests see of the converters a preparer creates.
struct ConverterLog {
  int created = 0;
  std::vector<std::string> inputs;
  std::vector<std::int16_t> flags;
  std::function<std::string(const std::string&)> transform;  // output from input
  bool fail_on_input = false;
  bool fail_on_output = false;
};

class ScriptedConverter : public CodePageConverter {
 public:
  explicit ScriptedConverter(ConverterLog& log) : log_(log) {}
  void SetInput(const std::string& text, std::int16_t flag) override {
    if (log_.fail_on_input) throw Failure(429, "converter cannot be created");
    log_.inputs.push_back(text);
    log_.flags.push_back(flag);
    text_ = text;
  }
  std::string Output() override {
    if (log_.fail_on_output) throw Failure(91, "converter output unavailable");
    return log_.transform ? log_.transform(text_) : text_;
  }

 private:
  ConverterLog& log_;
  std::string text_;
};

TextPreparer::ConverterFactory FactoryFor(ConverterLog& log) {
  return [&log] {
    ++log.created;
    return std::make_unique<ScriptedConverter>(log);
  };
}

struct PrepareCase {
  const char* name;
  std::string text;  // Windows-1253, as the converter gives it back
  bool sale_line;
  std::string register_bytes;
};

class PrepareTextTest : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareTextTest, GivesTheRegisterBytes) {
  TextPreparer preparer;  // the pass-through converter of the programs
  EXPECT_EQ(preparer.PrepareText(GetParam().text, GetParam().sale_line), GetParam().register_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrepareTextTest,
    ::testing::Values(
        // ΓΑΛΑ ΦΡΕΣΚΟ
        PrepareCase{"FreshMilk", "\xC3\xC1\xCB\xC1\x20\xD6\xD1\xC5\xD3\xCA\xCF", true,
                    "\x85\x41\x88\x41\x20\x8B\x50\x45\x66\x4B\x4F"},
        // λάδι ελαιώνα: ά to Latin A, ώ to Ω, then capitals.
        PrepareCase{"SmallWithAlphaAndOmegaAccents", "\xEB\xDC\xE4\xE9\x20\xE5\xEB\xE1\xE9\xFE\xED\xE1",
                    false, "\x88\x41\x86\x49\x20\x45\x88\x41\x49\x8D\x4E\x41"},
        // καφές 2 τεμ.: final sigma to Σ (102), Latin and digits unchanged.
        PrepareCase{"FinalSigmaAndDigits", "\xEA\xE1\xF6\xDD\xF2 2 x", false,
                    "\x4B\x41\x8B\x45\x66 2 X"},
        // ƒ (byte 131) in a sale description is the host's Δ ...
        PrepareCase{"Byte131InSaleLineIsDelta", "\x83\xC9\xD3\xCA\xCF\xD3", true,
                    "\x86\x49\x66\x4B\x4F\x66"},
        // ... and stays itself in any other text.
        PrepareCase{"Byte131ElsewhereStays", "\x83\xC9\xD3\xCA\xCF\xD3", false,
                    "\x83\x49\x66\x4B\x4F\x66"},
        // Ά is not one of the replacements; it is a capital already (65).
        PrepareCase{"CapitalWithAccent", "\xA2\xC8\xC7\xCD\xC1", false, "\x41\x87\x48\x4E\x41"},
        // ϊ and ϋ become Ϊ and Ϋ; ΐ and ΰ have no single-character capital.
        // None of the four is in the register's table, so all go out as their
        // Windows-1253 bytes.
        PrepareCase{"DiaeresisLetters", "\xFA \xC0 \xFB \xE0", true, "\xDA \xC0 \xDB \xE0"},
        PrepareCase{"ProgrammingCommand", "KPPLU 1,\xE3\xDC\xEB\xE1", false, "KPPLU 1,\x85\x41\x88\x41"},
        PrepareCase{"Empty", "", true, ""}, PrepareCase{"EmptyNotSale", "", false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PrepareText, WorksOnTheConvertersOutputGivenFlagTrue) {
  ConverterLog log;
  log.transform = [](const std::string&) { return std::string("\xDC\xFE\x83"); };  // άώƒ
  TextPreparer preparer(FactoryFor(log));
  EXPECT_EQ(preparer.PrepareText("input", true), "\x41\x8D\x86");
  ASSERT_EQ(log.inputs.size(), 1u);
  EXPECT_EQ(log.inputs[0], "input");
  EXPECT_EQ(log.flags[0], -1);
}

TEST(PrepareText, CreatesTheConverterOnceAndKeepsIt) {
  ConverterLog log;
  TextPreparer preparer(FactoryFor(log));
  EXPECT_EQ(log.created, 0);
  preparer.PrepareText("\xC1", true);
  preparer.PrepareText("\xC2", false);
  preparer.PrepareText("", true);
  EXPECT_EQ(log.created, 1);
  EXPECT_EQ(log.inputs, (std::vector<std::string>{"\xC1", "\xC2", ""}));
}

struct FailureCase {
  const char* name;
  bool on_input;
  int number;
};

class ConverterFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConverterFailureTest, IsPassedOnWithItsNumber) {
  ConverterLog log;
  log.fail_on_input = GetParam().on_input;
  log.fail_on_output = !GetParam().on_input;
  TextPreparer preparer(FactoryFor(log));
  try {
    preparer.PrepareText("\xC1\xC2", true);
    FAIL() << "the failure was swallowed";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), GetParam().number);
  }
  // The footer does not use the converter, so it still works.
  EXPECT_EQ(preparer.PrepareFooterText("\xE1"), "\x41");
}

INSTANTIATE_TEST_SUITE_P(Operations, ConverterFailureTest,
                         ::testing::Values(FailureCase{"SettingTheInput", true, 429},
                                           FailureCase{"ReadingTheOutput", false, 91}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PrepareText, AConverterThatCannotBeCreatedFailsTheTextAndIsTriedAgain) {
  ConverterLog log;
  int attempts = 0;
  TextPreparer preparer([&]() -> std::unique_ptr<CodePageConverter> {
    if (++attempts == 1) return nullptr;
    return std::make_unique<ScriptedConverter>(log);
  });
  try {
    preparer.PrepareText("\xC1", true);
    FAIL() << "a missing converter was taken for a working one";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), 429);
  }
  EXPECT_EQ(preparer.PrepareText("\xC1", true), "\x41");
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(log.inputs, (std::vector<std::string>{"\xC1"}));
}

TEST(PrepareText, AFailingFactoryIsPassedOn) {
  TextPreparer preparer(
      []() -> std::unique_ptr<CodePageConverter> { throw Failure(53, "converter library not found"); });
  try {
    preparer.PrepareText("\xC1", false);
    FAIL() << "the failure was swallowed";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), 53);
  }
}

struct FooterCase {
  const char* name;
  std::string text;
  std::string register_bytes;
};

class PrepareFooterTextTest : public ::testing::TestWithParam<FooterCase> {};

TEST_P(PrepareFooterTextTest, GivesTheRegisterBytes) {
  ConverterLog log;
  TextPreparer preparer(FactoryFor(log));
  EXPECT_EQ(preparer.PrepareFooterText(GetParam().text), GetParam().register_bytes);
  EXPECT_EQ(log.created, 0) << "the footer went through the converter";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrepareFooterTextTest,
    ::testing::Values(
        // ευχαριστούμε: small letters and ού become capitals first.
        FooterCase{"SmallLetters", "\xE5\xF5\xF7\xE1\xF1\xE9\xF3\xF4\xEF\xFD\xEC\xE5",
                   "\x45\x59\x58\x41\x50\x49\x66\x54\x4F\x59\x4D\x45"},
        FooterCase{"Capitals", "\xC5\xD5\xD7\xC1\xD1\xC9\xD3\xD4\xCF\xD5\xCC\xC5",
                   "\x45\x59\x58\x41\x50\x49\x66\x54\x4F\x59\x4D\x45"},
        // Spaces are kept (the footer field is sent as read) and ώ gives Ω.
        FooterCase{"SpacesKeptAndOmegaAccent", "  \xEA\xE1\xEB\xDE \xE7\xEC\xDD\xF1\xE1  \xFE ",
                   "  \x4B\x41\x88\x48 \x48\x4D\x45\x50\x41  \x8D "},
        // No code-131 step for footers.
        FooterCase{"Byte131Stays", "\x83", "\x83"}, FooterCase{"Empty", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct AccentCase {
  const char* name;
  std::string in;
  std::string out;
};

class ReplaceAccentsTest : public ::testing::TestWithParam<AccentCase> {};

TEST_P(ReplaceAccentsTest, ReplacesOnlyTheSevenSmallVowels) {
  EXPECT_EQ(ReplaceAccents(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Letters, ReplaceAccentsTest,
                         ::testing::Values(
                             // ά έ ή ί ό ύ to Latin A E H I O Y; ώ to Greek Ω (0xD9).
                             AccentCase{"TheSeven", "\xDC\xDD\xDE\xDF\xFC\xFD\xFE", "AEHIOY\xD9"},
                             AccentCase{"EveryOccurrence", "\xDC\xDC x \xDC", "AA x A"},
                             // Ά Έ Ώ, ΐ ΰ ϊ ϋ and plain letters are left alone.
                             AccentCase{"CapitalsAndDiaeresisStay", "\xA2\xB8\xBF\xC0\xE0\xFA\xFB\xE1",
                                        "\xA2\xB8\xBF\xC0\xE0\xFA\xFB\xE1"},
                             AccentCase{"Empty", "", ""}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux
