/*
 * Pins down how the station's command line is cut into six fields and how those become a
 * Parameters value. The first tables call readcoman directly with six output strings; the later
 * ones go through AcceptCommandLine, which returns nothing for a line it cannot use.
 * EndsWithBacktick is tried apart from both, on the raw line. Flags are the strings "true" and
 * "fals", not booleans, so the comparisons are of exact text. No state passes from one test to the
 * next.
 */
#include "station/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace ermolux {
namespace {

struct SplitCase {
  const char* name;
  const char* COMMan;
  // p1 to p6 in order; "e" is what a field reads when nothing was found for it.
  std::array<const char*, 6> fields;
};

class ReadComan : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ReadComan, SplitsAtTheFirstFiveSeparators) {
  const SplitCase& c = GetParam();
  // No row expects x, so a field that readcoman left untouched shows up.
  std::string p1 = "x", p2 = "x", p3 = "x", p4 = "x", p5 = "x", p6 = "x";
  readcoman(c.COMMan, p1, p2, p3, p4, p5, p6);
  EXPECT_EQ(p1, c.fields[0]);
  EXPECT_EQ(p2, c.fields[1]);
  EXPECT_EQ(p3, c.fields[2]);
  EXPECT_EQ(p4, c.fields[3]);
  EXPECT_EQ(p5, c.fields[4]);
  EXPECT_EQ(p6, c.fields[5]);
}

// One of the first five fields counts only when a separator follows it, and the sixth takes the
// rest of the line. In "COM1, 9600" the comma ends p1 and the blank right after it ends an empty
// p2; 9600 has no separator behind it and is lost, so five fields read e. With no separator at all
// even COM1 is lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadComan,
    ::testing::Values(SplitCase{"Commas",
                                "COM1,9600,c:\\jobs\\r1.txt,0,mikro,1101110",
                                {"COM1", "9600", "c:\\jobs\\r1.txt", "0", "mikro", "1101110"}},
                      SplitCase{"Spaces",
                                "COM1 9600 c:\\jobs\\r1.txt 0 mikro 1101110",
                                {"COM1", "9600", "c:\\jobs\\r1.txt", "0", "mikro", "1101110"}},
                      SplitCase{"Mixed", "COM1, 9600", {"COM1", "e", "e", "e", "e", "e"}},
                      SplitCase{"EmptySecondField",
                                "COM1,,r1.txt,0,mikro,1101110",
                                {"COM1", "e", "r1.txt", "0", "mikro", "1101110"}},
                      SplitCase{"FourSeparators",
                                "COM1,9600,r1.txt,0,mikro",
                                {"COM1", "9600", "r1.txt", "0", "e", "e"}},
                      SplitCase{"NoSeparator", "COM1", {"e", "e", "e", "e", "e", "e"}},
                      SplitCase{"SixthFieldKeepsLaterWords",
                                "a,b,c,d,e,1101110 more words`",
                                {"a", "b", "c", "d", "e", "1101110 more words`"}},
                      SplitCase{"TrailingFifthSeparator", "a,b,c,d,e,", {"a", "b", "c", "d", "e", "e"}}),
    [](const ::testing::TestParamInfo<SplitCase>& row) { return std::string(row.param.name); });

// Unlike COM1 alone, which sets all six fields to e, an empty line returns without writing to
// them.
TEST(ReadComan, EmptyCommandLineLeavesTheFieldsAsTheyWere) {
  std::string p1 = "1", p2 = "2", p3 = "3", p4 = "4", p5 = "5", p6 = "6";
  readcoman("", p1, p2, p3, p4, p5, p6);
  EXPECT_EQ(p1 + p2 + p3 + p4 + p5 + p6, "123456");
}

TEST(AcceptCommandLine, ExampleGivesItsSettings) {
  std::optional<Parameters> settings = AcceptCommandLine("COM1,9600,c:\\jobs\\r1.txt,0,mikro,1101110");
  ASSERT_TRUE(settings.has_value());
  Parameters expected;
  expected.Port = "COM1";
  expected.Baud = "9600";
  expected.file = "c:\\jobs\\r1.txt";
  expected.DLAY = "0";
  expected.ecrt = "mikro";
  // The options 1101110 read from the left: 1 for CODEPR ("true N"), 1 descpr, 0 comment, 1 curr,
  // 1 keyboff, 1 ddep, 0 qua. multi has no character of its own.
  expected.CODEPR = "true N";
  expected.descpr = "true";
  expected.comment = "fals";
  expected.curr = "1";
  expected.keyboff = "true";
  expected.ddep = "true";
  expected.qua = "fals";
  expected.multi = "fals";
  EXPECT_EQ(*settings, expected);
}

TEST(AcceptCommandLine, SpacesAndCommasGiveTheSameSettings) {
  EXPECT_EQ(AcceptCommandLine("COM1,9600,c:\\jobs\\r1.txt,0,mikro,1101110"),
            AcceptCommandLine("COM1 9600 c:\\jobs\\r1.txt 0 mikro 1101110"));
  EXPECT_EQ(AcceptCommandLine("COM1,9600,c:\\jobs\\r1.txt,0,mikro,1101110"),
            AcceptCommandLine("COM1 9600,c:\\jobs\\r1.txt 0,mikro 1101110"));
}

struct AcceptCase {
  const char* name;
  const char* COMMan;
  bool accepted;
};

class AcceptRule : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptRule, UsableOnlyWithFiveSeparatorsAndSevenOptions) {
  EXPECT_EQ(AcceptCommandLine(GetParam().COMMan).has_value(), GetParam().accepted);
}

// The length is taken over the whole sixth field, blanks included: "11 0 1110" has nine characters
// and passes, "1 0" has three and does not. An empty baud is no obstacle. Five spaces are five
// separators, but leave no options behind them.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptRule,
    ::testing::Values(AcceptCase{"SevenOptions", "COM1,9600,r1.txt,0,mikro,1101110", true},
                      AcceptCase{"SixOptions", "COM1,9600,r1.txt,0,mikro,110111", false},
                      AcceptCase{"FourSeparators", "COM1,9600,r1.txt,0,mikro1101110", false},
                      AcceptCase{"EmptyBaud", "COM1,,r1.txt,0,mikro,1101110", true},
                      AcceptCase{"MoreWordsAfterTheFifth", "COM1,9600,r1.txt,0,mikro,11 0 1110", true},
                      AcceptCase{"ShortSixthFieldWithWords", "COM1,9600,r1.txt,0,mikro,1 0", false},
                      AcceptCase{"OnlySpaces", "     ", false}),
    [](const ::testing::TestParamInfo<AcceptCase>& row) { return std::string(row.param.name); });

TEST(AcceptCommandLine, EmptyBaudBecomesE) {
  std::optional<Parameters> settings = AcceptCommandLine("COM1,,r1.txt,0,mikro,1101110");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->Baud, "e");
}

struct OptionCase {
  const char* name;
  const char* options;
  const char* CODEPR;
  const char* descpr;
  const char* comment;
  const char* curr;
  const char* keyboff;
  const char* ddep;
  const char* qua;
};

class OptionCharacters : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionCharacters, SetTheirFields) {
  const OptionCase& c = GetParam();
  std::optional<Parameters> s = AcceptCommandLine(std::string("com1,9600,job,0,vorav,") + c.options);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->CODEPR, c.CODEPR);
  EXPECT_EQ(s->descpr, c.descpr);
  EXPECT_EQ(s->comment, c.comment);
  EXPECT_EQ(s->curr, c.curr);
  EXPECT_EQ(s->keyboff, c.keyboff);
  EXPECT_EQ(s->ddep, c.ddep);
  EXPECT_EQ(s->qua, c.qua);
  // The options have no say in these last four, so the expected values are the same for every row.
  EXPECT_EQ(s->multi, "fals");
  EXPECT_EQ(s->location, "");
  EXPECT_EQ(s->defacto, "");
  EXPECT_EQ(s->convert2, "");
}

// What a 2 does depends on its place: "true A" in the first, itself in the fourth, "fals" in the
// others. A 3 in the first leaves CODEPR empty, yet the line is accepted. Characters after the
// seventh are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionCharacters,
    ::testing::Values(
        OptionCase{"AllZero", "0000000", "fals", "fals", "fals", "0", "fals", "fals", "fals"},
        OptionCase{"AllOne", "1111111", "true N", "true", "true", "1", "true", "true", "true"},
        OptionCase{"AsciiCodes", "2202222", "true A", "fals", "fals", "2", "fals", "fals", "fals"},
        OptionCase{"UnknownCodeLeavesItEmpty", "3111111", "", "true", "true", "1", "true", "true",
                   "true"},
        OptionCase{"OnlySevenCount", "01111110000", "fals", "true", "true", "1", "true", "true",
                   "true"}),
    [](const ::testing::TestParamInfo<OptionCase>& row) { return std::string(row.param.name); });

TEST(EndsWithBacktick, LooksAtTheLastCharacterOfTheWholeLine) {
  EXPECT_TRUE(EndsWithBacktick("com1,9600,job,0,vorav,1101110`"));
  EXPECT_TRUE(EndsWithBacktick("com1,9600,job,0,vorav,1101110 extra`"));
  EXPECT_FALSE(EndsWithBacktick("com1,9600,job,0,vorav,1101110"));
  EXPECT_FALSE(EndsWithBacktick("`com1,9600,job,0,vorav,1101110"));
  // An empty line has no last character to look at and gives false.
  EXPECT_FALSE(EndsWithBacktick(""));
}

}  // namespace
}  // namespace ermolux
