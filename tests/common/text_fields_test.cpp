// Trimming, columns and the whole-file readers.
#include "common/text_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/decimal.h"
#include "common/failure.h"
#include "common/whole_file.h"
#include "support/scratch_dir.h"

namespace ermolux {
namespace {

// Only the characters in `blanks` are removed: with kSpace alone, "\t a \t" stays whole because a
// tab stands at either end. Blanks between other characters stay.
TEST(Trim, RemovesOnlyTheGivenBlanksAtEitherEnd) {
  struct Case {
    const char* text;
    std::string_view blanks;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"  a b  ", kSpace, "a b  ", "  a b", "a b"},
      {"\t a \t", kSpace, "\t a \t", "\t a \t", "\t a \t"},
      {"\t a \t", kSpaceAndTab, "a \t", "\t a", "a"},
      {"\r\n 250 \r\n", kWhiteSpace, "250 \r\n", "\r\n 250", "250"},
      {"   ", kSpace, "", "", ""},
      {"", kSpace, "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimLeft(c.text, c.blanks), c.left) << "\"" << c.text << "\"";
    EXPECT_EQ(TrimRight(c.text, c.blanks), c.right) << "\"" << c.text << "\"";
    EXPECT_EQ(Trim(c.text, c.blanks), c.both) << "\"" << c.text << "\"";
    // A text is all blank exactly when trimming leaves nothing, which makes the empty text all
    // blank too.
    EXPECT_EQ(IsAllBlank(c.text, c.blanks), std::string(c.both).empty()) << "\"" << c.text << "\"";
  }
}

// Columns takes a first and a last column, counted from 1 and both included: 8 to 12 of ten
// characters gives "789". Mid takes a start and a length, so 2 and 3 give "123". A start of 0
// gives nothing; it is not moved up to 1.
TEST(Columns, GivesThePartOfTheColumnsThatExists) {
  const std::string line = "0123456789";
  EXPECT_EQ(Columns(line, 1, 3), "012");
  EXPECT_EQ(Columns(line, 8, 12), "789");
  EXPECT_EQ(Columns(line, 10, 10), "9");
  EXPECT_EQ(Columns(line, 11, 15), "");
  EXPECT_EQ(Mid(line, 2, 3), "123");
  EXPECT_EQ(Mid(line, 9, 5), "89");
  EXPECT_EQ(Mid(line, 0, 5), "");
  EXPECT_EQ(Mid(line, 11, 1), "");
}

TEST(AsciiLower, MakesOnlyLatinCapitalsSmall) {
  EXPECT_EQ(AsciiLower("Content-Length"), "content-length");
  EXPECT_EQ(AsciiLower("UTF-8 100-Continue"), "utf-8 100-continue");
  // Greek capitals in Windows-1253 (ΚΑΦΕ) and UTF-8 bytes stay as they are.
  EXPECT_EQ(AsciiLower("\xCA\xC1\xD6\xC5"), "\xCA\xC1\xD6\xC5");
  EXPECT_EQ(AsciiLower("\xCE\x9A"), "\xCE\x9A");
  EXPECT_EQ(AsciiLower(""), "");
}

// A path that ends in a slash has an empty last part; the folder's name is not given in its place.
TEST(FileNameOf, TheLastPartOfAPath) {
  EXPECT_EQ(FileNameOf("jobs/print.1"), "print.1");
  EXPECT_EQ(FileNameOf("print.1"), "print.1");
  EXPECT_EQ(FileNameOf("/srv/shop/jobs/"), "");
}

TEST(WholeFile, GivesEveryByteOrNothingOrAFailure) {
  testing::ScratchDir dir("ermolux-common");
  // The length is passed because the text holds a zero byte, where a plain C string would end
  // after "a".
  std::string content("a\0b\r\n\xFF", 6);
  content += std::string(10000, 'x');  // more than one read
  dir.Write("f", content);
  EXPECT_EQ(ReadWholeFile(dir.File("f")), content);
  EXPECT_EQ(ReadFileBytes(dir.File("f")), content);
  // The two readers differ on a missing file: this one gives an empty text, while ReadFileBytes
  // throws.
  EXPECT_EQ(ReadWholeFile(dir.File("missing")), "");
  try {
    ReadFileBytes(dir.File("missing"));
    ADD_FAILURE() << "a missing file must fail";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), failure_number::kFileNotFound);
  }
}

// The whole text must be a number with at most one separator out of those given. So "12.5" is
// refused when only the comma is allowed, and blanks, exponents and hexadecimal are refused
// outright.
TEST(ReadDecimal, PlainNumbersWithTheGivenSeparators) {
  struct Case {
    const char* text;
    const char* separators;
    DecimalRead result;
    double value;  // when read
  } cases[] = {
      {"12,5", ",", DecimalRead::Ok, 12.5},
      {"12.5", ",", DecimalRead::NotANumber, 0},
      {"12.5", ",.", DecimalRead::Ok, 12.5},
      {",5", ",", DecimalRead::Ok, 0.5},
      {"5,", ",", DecimalRead::Ok, 5},
      {"-3", ",", DecimalRead::Ok, -3},
      {"+7", ",", DecimalRead::Ok, 7},
      {"", ",", DecimalRead::NotANumber, 0},
      {",", ",", DecimalRead::NotANumber, 0},
      {"-", ",", DecimalRead::NotANumber, 0},
      {"1,2,3", ",", DecimalRead::NotANumber, 0},
      {" 1", ",", DecimalRead::NotANumber, 0},
      {"1e3", ",", DecimalRead::NotANumber, 0},
      {"0x10", ",", DecimalRead::NotANumber, 0},
  };
  for (const auto& c : cases) {
    // A marker no row expects: finding it afterwards shows that a refused text leaves `value`
    // untouched.
    double value = -99;
    EXPECT_EQ(ReadDecimal(c.text, c.separators, value), c.result) << "\"" << c.text << "\"";
    // Exact comparison works here because the expected values, such as 12.5 and 0.5, have exact
    // binary forms.
    EXPECT_EQ(value, c.result == DecimalRead::Ok ? c.value : -99) << "\"" << c.text << "\"";
  }
  double value = 0;
  // 1 followed by 400 zeros is beyond the range of a double. Unlike a refused text, this does set
  // `value`, to the infinity of the matching sign.
  EXPECT_EQ(ReadDecimal("-1" + std::string(400, '0'), ",", value), DecimalRead::OutOfRange);
  EXPECT_EQ(value, -HUGE_VAL);
}

// The box form puts a carriage return between number and description, the log form a space. A
// carriage return already in the description stays in the box text.
TEST(FailureTexts, BoxAndLogForms) {
  Failure failure(53, "param.ini");
  EXPECT_EQ(FailureBoxText(failure), "Λάθος : 53\rparam.ini");
  EXPECT_EQ(FailureLogText(failure), "53 param.ini");
  EXPECT_EQ(ErrorBoxText(7, "A\rB"), "Λάθος : 7\rA\rB");
  EXPECT_EQ(failure_number::kInternalError, 51);
}

}  // namespace
}  // namespace ermolux
