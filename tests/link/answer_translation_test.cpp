// The translation of the register's answers: the error table, what it does
// to LastError, and what the operator sees (title, repaint, message box).
#include "link/answer_translation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/recording_view.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

using testing::RecordingView;

struct TranslateCase {
  const char* name;
  const char* answer;        // as the register sent it (ASCII here)
  std::int16_t silent;
  std::int16_t last_error_before;
  const char* answer_after;  // UTF-8
  std::int16_t last_error_after;
  const char* box;           // UTF-8, or nullptr when no box is shown
};

class TranslateAnswerTest : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(TranslateAnswerTest, TranslatesStoresAndShows) {
  const TranslateCase& c = GetParam();
  RecordingView view;
  std::string answer = c.answer;
  std::int16_t last_error = c.last_error_before;
  TranslateAnswer(answer, c.silent, last_error, view);

  EXPECT_EQ(Cp1253ToUtf8(answer), c.answer_after);
  EXPECT_EQ(last_error, c.last_error_after);
  if (c.box == nullptr) {
    EXPECT_TRUE(view.calls.empty()) << view.calls.front().kind << " " << view.calls.front().text;
    return;
  }
  ASSERT_EQ(view.calls.size(), 3u);
  EXPECT_EQ(view.calls[0].kind, "title");
  EXPECT_EQ(view.calls[0].text, std::string("Σφάλμα !!!") + c.answer_after);
  EXPECT_EQ(view.calls[1].kind, "repaint");
  EXPECT_EQ(view.calls[2].kind, "box");
  EXPECT_EQ(view.calls[2].text, c.box);
  EXPECT_EQ(view.calls[2].caption, "Ermolux");
  EXPECT_EQ(view.calls[2].icon, BoxIcon::Error);
  EXPECT_EQ(view.calls[2].buttons, BoxButtons::Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TranslateAnswerTest,
    ::testing::Values(
        TranslateCase{"DE2_shown", "DE2", 0, 0, "Τέλος Χαρτιού !", 2, "Λάθος : 2\rΤέλος Χαρτιού !"},
        TranslateCase{"DE7_two_lines", "DE7", 0, 0, "Πρόβλημα στην Φορολογική Μνήμη !\rΚαλέστε τεχνικό !", 7,
                      "Λάθος : 7\rΠρόβλημα στην Φορολογική Μνήμη !\rΚαλέστε τεχνικό !"},
        TranslateCase{"DE57_two_blanks", "DE57", 0, 0, "Λανθασμένη Λειτουργία  !", 57,
                      "Λάθος : 57\rΛανθασμένη Λειτουργία  !"},
        TranslateCase{"DE84_last_row", "DE84", 0, 0, "Λάθος Κωδικός Bar-Code !", 84,
                      "Λάθος : 84\rΛάθος Κωδικός Bar-Code !"},
        TranslateCase{"DE00_no_error", "DE00", 0, 0, "DE00", 0, nullptr},
        TranslateCase{"first_word_00", "00 1234 5", 0, 0, "00 1234 5", 0, nullptr},
        TranslateCase{"DE05_leading_zero_not_in_table", "DE05", 0, 0, "DE05", 5, "Λάθος : 5\rDE05"},
        TranslateCase{"DE11_not_in_table", "DE11", 0, 0, "DE11", 11, "Λάθος : 11\rDE11"},
        TranslateCase{"DE5_more_words", "DE5 17 3", 0, 0, "Λάθος Εισαγωγή Ποσού / Ποσοστού !", 5,
                      "Λάθος : 5\rΛάθος Εισαγωγή Ποσού / Ποσοστού !"},
        TranslateCase{"every_DE_removed", "DEDE2", 0, 0, "Τέλος Χαρτιού !", 2, "Λάθος : 2\rΤέλος Χαρτιού !"},
        TranslateCase{"DE2_silent", "DE2", -1, 0, "Τέλος Χαρτιού !", 0, nullptr},
        TranslateCase{"DE2_silent_keeps_last_error", "DE2", -1, -4, "Τέλος Χαρτιού !", -4, nullptr},
        TranslateCase{"small_de2_no_marker", "de2", 0, 0, "de2", 0, "Λάθος : 0\rde2"},
        TranslateCase{"other_text_under_minus_4", "READY", 0, -4, "READY", -4, "Λάθος : -4\rREADY"},
        TranslateCase{"other_text_silent", "READY", -1, 0, "READY", 0, nullptr},
        TranslateCase{"DE_alone_under_0", "DE", 0, 0, "DE", 0, "Λάθος : 0\rDE"},
        TranslateCase{"DE_alone_after_timeout", "DE", 0, -4, "DE", 0, "Λάθος : 0\rDE"},
        TranslateCase{"DE_letters_under_0", "DEXY", 0, 0, "DEXY", 0, "Λάθος : 0\rDEXY"},
        TranslateCase{"DE_number_too_large", "DE99999", 0, 0, "DE99999", 0, "Λάθος : 0\rDE99999"},
        TranslateCase{"DE_signed_number", "DE-5", 0, 0, "DE-5", 0, "Λάθος : 0\rDE-5"},
        TranslateCase{"leading_blank_empty_word", " DE2", 0, 0, " DE2", 0, "Λάθος : 0\r DE2"},
        TranslateCase{"silent_other_value_does_nothing", "DE2", 1, 0, "DE2", 0, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TranslateAnswer, ShowsTheRegistersGreekTextInUtf8) {
  RecordingView view;
  std::string answer = Utf8ToCp1253("ΧΑΡΤΙ ΤΕΛΟΣ");
  std::int16_t last_error = 0;
  TranslateAnswer(answer, 0, last_error, view);
  EXPECT_EQ(answer, Utf8ToCp1253("ΧΑΡΤΙ ΤΕΛΟΣ"));
  ASSERT_EQ(view.Boxes().size(), 1u);
  EXPECT_EQ(view.Boxes()[0].text, "Λάθος : 0\rΧΑΡΤΙ ΤΕΛΟΣ");
}

TEST(RegisterErrorTable, HoldsExactlyTheRegistersNumbers) {
  const std::vector<std::string> numbers = {"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
                                            "10", "12", "14", "20", "21", "23", "40", "50", "51",
                                            "52", "53", "54", "57", "59", "69", "84"};
  for (const auto& number : numbers) EXPECT_NE(RegisterErrorMessage(number), nullptr) << number;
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

TEST(AnswerNumberText, TakesTheFirstWordAndDropsEveryMarker) {
  const NumberTextCase cases[] = {{"DE5 12", "5", true},  {"DE", "", true},     {"00 1", "00", false},
                                  {"de2", "de2", false},  {" DE2", "", false},  {"DE2DE", "2", true},
                                  {"XDE2", "XDE2", false}, {"DDE2", "DDE2", false}};
  for (const auto& c : cases) {
    bool marker = !c.marker;
    EXPECT_EQ(AnswerNumberText(c.answer, &marker), c.number_text) << c.answer;
    EXPECT_EQ(marker, c.marker) << c.answer;
  }
}

}  // namespace
}  // namespace ermolux
