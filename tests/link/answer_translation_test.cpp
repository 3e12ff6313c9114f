// The translation of the register's answers: the error table, the number
// that a caller who shows failures takes into LastError, and whether the
// answer is shown. It shows nothing itself.
#include "link/answer_translation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/code_page.h"

namespace ermolux {
namespace {

// The name becomes part of the generated test's name, so it must be unique and hold letters,
// digits and underscores. The answer is ASCII, which has the same bytes in UTF-8 and Windows-1253,
// so it goes to TranslateAnswer unconverted.
struct TranslateCase {
  const char* name;
  const char* answer;                 // as the register sent it (ASCII here)
  const char* answer_after;           // UTF-8
  std::optional<std::int16_t> error;  // nothing: LastError keeps what it held
  bool shown;
};

class TranslateAnswerTest : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(TranslateAnswerTest, TranslatesAndTellsTheNumberAndWhetherItIsShown) {
  const TranslateCase& c = GetParam();
  const TranslatedAnswer translated = TranslateAnswer(c.answer);
  // The translated text is in the code page and the expected text is a UTF-8 literal, so one of
  // them has to be converted before they can be compared.
  EXPECT_EQ(Cp1253ToUtf8(translated.answer), c.answer_after);
  EXPECT_EQ(translated.error, c.error);
  EXPECT_EQ(translated.shown, c.shown);
}

// The message is looked up by the digits as text, but the number is parsed: DE05 finds no row for
// 05 and keeps its text, yet yields 5. DE99999 does not fit in 16 bits, so it yields 0 and is
// still shown, as are DEXY and DE-5. What hides an answer is the text 00, with or without the
// marker, not the value 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, TranslateAnswerTest,
    ::testing::Values(TranslateCase{"DE2", "DE2", "Τέλος Χαρτιού !", 2, true},
                      TranslateCase{"DE7_two_lines", "DE7",
                                    "Πρόβλημα στην Φορολογική Μνήμη !\rΚαλέστε τεχνικό !", 7, true},
                      TranslateCase{"DE57_two_blanks", "DE57", "Λανθασμένη Λειτουργία  !", 57, true},
                      TranslateCase{"DE84_last_row", "DE84", "Λάθος Κωδικός Bar-Code !", 84, true},
                      TranslateCase{"DE00_no_error", "DE00", "DE00", 0, false},
                      TranslateCase{"first_word_00", "00 1234 5", "00 1234 5", std::nullopt, false},
                      TranslateCase{"DE05_leading_zero_not_in_table", "DE05", "DE05", 5, true},
                      TranslateCase{"DE11_not_in_table", "DE11", "DE11", 11, true},
                      TranslateCase{"DE5_more_words", "DE5 17 3", "Λάθος Εισαγωγή Ποσού / Ποσοστού !", 5,
                                    true},
                      TranslateCase{"every_DE_removed", "DEDE2", "Τέλος Χαρτιού !", 2, true},
                      TranslateCase{"small_de2_no_marker", "de2", "de2", std::nullopt, true},
                      TranslateCase{"other_text_no_marker", "READY", "READY", std::nullopt, true},
                      TranslateCase{"DE_alone", "DE", "DE", 0, true},
                      TranslateCase{"DE_letters", "DEXY", "DEXY", 0, true},
                      TranslateCase{"DE_number_too_large", "DE99999", "DE99999", 0, true},
                      TranslateCase{"DE_signed_number", "DE-5", "DE-5", 0, true},
                      TranslateCase{"leading_blank_empty_word", " DE2", " DE2", std::nullopt, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TranslateAnswer, KeepsTheRegistersGreekText) {
  const TranslatedAnswer translated = TranslateAnswer(Utf8ToCp1253("ΧΑΡΤΙ ΤΕΛΟΣ"));
  // Compared as raw code page bytes: text without a marker must come back unchanged.
  EXPECT_EQ(translated.answer, Utf8ToCp1253("ΧΑΡΤΙ ΤΕΛΟΣ"));
  EXPECT_EQ(translated.error, std::nullopt);
  EXPECT_TRUE(translated.shown);
}

TEST(RegisterErrorTable, HoldsExactlyTheRegistersNumbers) {
  const std::vector<std::string> numbers = {"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
                                            "10", "12", "14", "20", "21", "23", "40", "50", "51",
                                            "52", "53", "54", "57", "59", "69", "84"};
  for (const auto& number : numbers) EXPECT_NE(RegisterErrorMessage(number), nullptr) << number;
  // Keys match as exact text: 01 and a 2 with a blank beside it find nothing, although 1 and 2 are
  // in the table. Absence is told by a null pointer.
  for (const char* absent : {"0", "00", "01", "11", "13", "22", "85", "", " 2", "2 "})
    EXPECT_EQ(RegisterErrorMessage(absent), nullptr) << absent;
  EXPECT_STREQ(RegisterErrorMessage("23"), "Λάθος Ημερομηνία / Ώρα !\rΠατήστε 'Διαγραφή' !");
  EXPECT_STREQ(RegisterErrorMessage("51"), "Parity Λάθος (Επικοινωνία) !");
}

struct NumberTextCase {
  const char* answer;
  const char* number_text;
  bool marker;
};

// The marker counts when it opens the first word, and then each DE in that word goes: DE2DE gives
// 2. XDE2 and DDE2 hold DE further in and stay whole. A leading blank makes the first word empty,
// so the DE2 behind it is not seen.
TEST(AnswerNumberText, TakesTheFirstWordAndDropsEveryMarker) {
  const NumberTextCase cases[] = {{"DE5 12", "5", true},   {"DE", "", true},       {"00 1", "00", false},
                                  {"de2", "de2", false},   {" DE2", "", false},    {"DE2DE", "2", true},
                                  {"XDE2", "XDE2", false}, {"DDE2", "DDE2", false}};
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten fails
    // the check below.
    bool marker = !c.marker;
    EXPECT_EQ(AnswerNumberText(c.answer, &marker), c.number_text) << c.answer;
    EXPECT_EQ(marker, c.marker) << c.answer;
  }
}

}  // namespace
}  // namespace ermolux
