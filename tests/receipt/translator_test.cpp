// The translator on print files built in memory: the commands it plans, with
// their kinds, lines, columns and `Silent` flags, and what the operator is
// shown between them.
#include "receipt/translator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "common/failure.h"
#include "receipt/job_check.h"
#include "receipt/record_table.h"
#include "receipt/vat_category.h"
#include "tests/receipt/translator_fixture.h"
#include "text/code_page.h"

namespace ermolux::testing {
namespace {

using Commands = std::vector<std::string>;

// Greek words in Windows-1253.
const std::string kGala = "\xC3\xC1\xCB\xC1";                                 // ΓΑΛΑ
const std::string kGalaFresko = "\xC3\xC1\xCB\xC1 \xD6\xD1\xC5\xD3\xCA\xCF";  // ΓΑΛΑ ΦΡΕΣΚΟ
const std::string kEkptosi = "\xC5\xCA\xD0\xD4\xD9\xD3\xC7";                  // ΕΚΠΤΩΣΗ
const std::string kEfcharistoume = "\xC5\xD5\xD7\xC1\xD1\xC9\xD3\xD4\xCF\xD5\xCC\xC5";  // ΕΥΧΑΡΙΣΤΟΥΜΕ
// Small letters with an accent on the second one, for the tests that need to see upper-casing.
// Byte 0xDC becomes 0xA2, the accented capital, so the expected texts spell the result as C3 A2 CB
// C1 and not as the bytes of `kGala`.
const std::string kGalaSmall = "\xE3\xDC\xEB\xE1";                                      // γάλα

// ---------------------------------------------------------------------------
// Record recognition and letter case

struct RecognitionCase {
  // Becomes the suffix of the generated test name. GoogleTest accepts letters, digits and
  // underscores there and wants each name once per suite, which is why the rows use names such as
  // `to_followed_by_anything`.
  const char* name;
  std::string line;
  RecordKind kind;
};

// One row per marker spelling. `ClassifyRecord` is called on the bare line, so neither settings
// nor edition can influence the result.
class Recognition : public ::testing::TestWithParam<RecognitionCase> {};

TEST_P(Recognition, MarkerAndLetterCase) { EXPECT_EQ(ClassifyRecord(GetParam().line), GetParam().kind); }

// Letter case is judged per marker. MKZ, PLU and pay are taken in mixed case too, PRG in all
// capitals or all small letters, and dis, sut, mod, to, com and foo in small letters. The marker
// has to start in column 2: "PLU " in column 1 is no record, while column 1 itself may hold even
// byte 0xFF. Text directly after the marker does no harm, so " tox" is still a payment.
INSTANTIATE_TEST_SUITE_P(
    Table, Recognition,
    ::testing::Values(RecognitionCase{"MKZ", " MKZ", RecordKind::DailyZ},
                      RecognitionCase{"mkz", " mkz", RecordKind::DailyZ},
                      RecognitionCase{"mKz", " mKz", RecordKind::DailyZ},
                      RecognitionCase{"PLU", " PLU", RecordKind::Sale},
                      RecognitionCase{"plu", " plu", RecordKind::Sale},
                      RecognitionCase{"Plu", " Plu  x", RecordKind::Sale},
                      RecognitionCase{"dis", " dis", RecordKind::Discount},
                      RecognitionCase{"Dis", " Dis", RecordKind::None},
                      RecognitionCase{"DIS", " DIS", RecordKind::None},
                      RecognitionCase{"sut", " sut", RecordKind::Subtotal},
                      RecognitionCase{"SUT", " SUT", RecordKind::None},
                      RecognitionCase{"mod", " mod", RecordKind::Modifier},
                      RecognitionCase{"Mod", " Mod", RecordKind::None},
                      RecognitionCase{"to", " to", RecordKind::Payment},
                      RecognitionCase{"to_followed_by_anything", " tox", RecordKind::Payment},
                      RecognitionCase{"TO", " TO", RecordKind::None},
                      RecognitionCase{"To", " To", RecordKind::None},
                      RecognitionCase{"com", " com", RecordKind::Comment},
                      RecognitionCase{"COM", " COM", RecordKind::None},
                      RecognitionCase{"foo", " foo", RecordKind::Footer},
                      RecognitionCase{"Foo", " Foo", RecordKind::None},
                      RecognitionCase{"PRG", " PRG", RecordKind::Programming},
                      RecognitionCase{"prg", " prg", RecordKind::Programming},
                      RecognitionCase{"Prg", " Prg", RecordKind::None},
                      RecognitionCase{"pRG", " pRG", RecordKind::None},
                      RecognitionCase{"pay", " pay", RecordKind::ClosingPayment},
                      RecognitionCase{"PAY", " PAY", RecordKind::ClosingPayment},
                      RecognitionCase{"pAy", " pAy", RecordKind::ClosingPayment},
                      RecognitionCase{"marker_in_column_1", "PLU ", RecordKind::None},
                      RecognitionCase{"marker_cut_short", " PL", RecordKind::None},
                      RecognitionCase{"blank", "     ", RecordKind::None},
                      RecognitionCase{"empty", "", RecordKind::None},
                      RecognitionCase{"column_1_any_byte", "\xFFPLU", RecordKind::Sale},
                      RecognitionCase{"greek_look_alike", " \xD1LU", RecordKind::None}),
    [](const auto& row) { return std::string(row.param.name); });

// Carries the case rules from the classifier through to the plan: a record whose marker is written
// in the wrong case disappears without a command and without an error.
TEST(TranslatorRecognition, LetterCaseDecidesWhatIsPlanned) {
  TranslatorRig rig;
  // Eight lines, three of which plan something: mkz gives KX021T1, "Pay  1" gives KXT1 and KXCL,
  // "PAY  2" gives KXT2 and KXCL. Dis, DIS, Prg, TO and Mod are not recognised, although their
  // fields would be valid.
  const Plan plan = rig.Run({" mkz", " Pay  1", " PAY  2", " Dis  1.50", " DIS  1.50", " Prg KY1",
                             " TO 1  1.00", " Mod  -1.00"});
  EXPECT_EQ(CommandsOf(plan), (Commands{"KX021T1", "KXT1", "KXCL", "KXT2", "KXCL"}));
  EXPECT_EQ(plan.commands[0].kind, CommandKind::kDailyZ);
}

// ---------------------------------------------------------------------------
// The worked example, with every command's kind, origin and `Silent` flag

TEST(TranslatorExample, WorkedExamplePlansItsCommandStream) {
  TranslatorRig rig;
  const Plan plan =
      rig.Run({SaleLine(kGala, "2.000", "1.20", "13.00"), Record("mod", 7, "-10.00%").At(17, kEkptosi),
               Record("sut", 7, "1.08"), Record("to", 8, "1").At(11, "     1.08"),
               Record("foo", 7, kEfcharistoume)});
  // The description field is 24 columns wide, so the four letters of the word are followed by 20
  // blanks in the command. The discount text below is trimmed and gets no such padding.
  const std::string description = Pad(kGala, 24);
  Commands expected{"KX2* ",
                    "KX120R2" + P(description, true),
                    "KX- ",
                    "KX1000% " + P(kEkptosi),
                    "KX108T1",
                    "KXCO ------------------",
                    "KXCO " + F(kEfcharistoume) + "\r\n",
                    "KXCO",
                    "KXCO",
                    "KXCO",
                    "KXCO",
                    "KXCO"};
  EXPECT_EQ(CommandsOf(plan), expected);
  // Literal register bytes: Γ=0x85, Λ=0x88, Π=0x8A, Ω=0x8D, Σ=f.
  EXPECT_EQ(plan.commands[1].bytes,
            "KX120R2\x85"
            "A\x88"
            "A" +
                std::string(20, ' '));
  // The literal is split before "fH" because a hex escape takes in every hex digit that follows:
  // "\x8DfH" would read the f as part of the escape. Here f is the register's Σ, so joining the
  // two pieces would change the expected bytes.
  EXPECT_EQ(plan.commands[3].bytes,
            "KX1000% EK\x8AT\x8D"
            "fH");
  // The CR LF belongs to the planned bytes of a footer text; the dash line before it and the bare
  // KXCO lines after it carry none. Letters with a Latin look-alike come out as that Latin letter,
  // and Σ again as f.
  EXPECT_EQ(plan.commands[6].bytes, "KXCO EYXAPIfTOYME\r\n");

  // The single -1 is the dash line that opens the footer block. The footer text and the five empty
  // lines after it go out shown, like the sale and the payment.
  EXPECT_EQ(SilentOf(plan), (std::vector<std::int16_t>{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0}));
  using K = CommandKind;
  // Both commands of a sale, quantity and price, share the kind of their record, and so do the
  // sign and the value of a discount. The dash line and the trailer count as footer although no
  // record line produced them.
  EXPECT_EQ(KindsOf(plan),
            (std::vector<K>{K::kSale, K::kSale, K::kModifier, K::kModifier, K::kPayment, K::kFooter,
                            K::kFooter, K::kFooter, K::kFooter, K::kFooter, K::kFooter, K::kFooter}));
  // Each command's line and the column of the field that decided it; the
  // footer block's dash line and trailer come from no single line.
  std::vector<std::pair<std::int64_t, int>> origins;
  for (const PlannedCommand& command : plan.commands) origins.emplace_back(command.line, command.column);
  EXPECT_EQ(origins, (std::vector<std::pair<std::int64_t, int>>{{1, 48},
                                                                {1, 57},
                                                                {2, 7},
                                                                {2, 7},
                                                                {4, 11},
                                                                {0, 0},
                                                                {5, 7},
                                                                {0, 0},
                                                                {0, 0},
                                                                {0, 0},
                                                                {0, 0},
                                                                {0, 0}}));
  // What the operator sees, at the moment a runner reaches it.
  EXPECT_EQ(Sequence(plan),
            (Commands{"max:5",     "value:1",    "status",    expected[0], expected[1], "value:2",
                      "status",    expected[2],  expected[3], "value:3",   "value:4",   "status",
                      expected[4], "value:5",    expected[5], expected[6], expected[7], expected[8],
                      expected[9], expected[10], expected[11]}));
  // Counts the lines read, not the commands planned, so the subtotal is included.
  EXPECT_EQ(plan.lines, 5);
}

// Progress depends on lines, not on what they contain: unrecognised records and the blank line
// each advance the value by one, so the display reaches its maximum even when there is nothing to
// send.
TEST(TranslatorExample, ProgressMaximumFirstThenAValuePerLine) {
  TranslatorRig rig;
  const Plan plan = rig.Run({" xx", " yy", "", " zz"});
  EXPECT_TRUE(plan.commands.empty());
  EXPECT_EQ(plan.events, (std::vector<PlanEvent>{{0, PlanEventKind::kProgressMaximum, 4, 0},
                                                 {0, PlanEventKind::kProgressValue, 1, 1},
                                                 {0, PlanEventKind::kProgressValue, 2, 2},
                                                 {0, PlanEventKind::kProgressValue, 3, 3},
                                                 {0, PlanEventKind::kProgressValue, 4, 4}}));
  EXPECT_EQ(plan.lines, 4);
}

// With no lines there is no event at all. A maximum of 0 is not planned either, so a runner that
// follows the events leaves its progress display as it was.
TEST(TranslatorExample, EmptyFilePlansNothingAndKeepsTheProgressMaximum) {
  TranslatorRig rig;
  const Plan plan = rig.RunBytes("");
  EXPECT_TRUE(plan.commands.empty());
  EXPECT_TRUE(plan.events.empty());
  EXPECT_EQ(plan.lines, 0);
}

// Nothing of one job reaches the next: a footer read by an earlier job is not
// printed on the next customer's receipt, and the zero-subtotal flag starts
// true again.
TEST(TranslatorExample, NothingOfAnEarlierJobCarriesOver) {
  TranslatorRig rig;
  // Run for what it could leave behind: a stored footer text and a subtotal of 1.00. The same rig
  // then translates the next job, so anything kept in the rig or its text preparation would show
  // up there.
  const Plan plan = rig.Run(
      {Record("foo", 7, "thanks"), Record("sut", 7, "1.00"), SaleLine(kGala, "1.000", "1.20", "13")});
  // A payment of 0.00 is a sensitive probe, since it is keyed while the subtotal counts as zero.
  // With 1.00 left over from the first job, KX000T1 would be missing.
  const Plan next = rig.Run({Record("to", 8, "1").At(11, "     0.00"), " pay  1"});
  // A leftover footer would add the dash line, "thanks" and the trailer after KXCL.
  EXPECT_EQ(CommandsOf(next), (Commands{"KX000T1", "KXT1", "KXCL"}));
}

// ---------------------------------------------------------------------------
// Line ends

struct LineEndCase {
  const char* name;
  std::string bytes;
  // Number of lines the translator must count, including those that plan nothing.
  std::int64_t lines;
  Commands commands;
};

// Uses raw bytes through `RunBytes`, since `Run` would add CR LF to each line and hide the
// differences under test.
class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

// Line count and commands are both checked: a wrong cut can leave the commands right and still put
// every later line number and progress value out.
TEST_P(LineEnds, CarriageReturnEndsALineLineFeedAloneDoesNot) {
  TranslatorRig rig;
  const Plan plan = rig.RunBytes(GetParam().bytes);
  EXPECT_EQ(plan.lines, GetParam().lines);
  EXPECT_EQ(CommandsOf(plan), GetParam().commands);
}

// A line feed is swallowed when it follows a carriage return; elsewhere it stays as a character.
// In " pay  1\n pay  2" the second payment is therefore just text behind the first one's key, and
// a leading line feed occupies column 1 and pushes "pay" to column 3, where no marker is looked
// for. CR CR LF makes an empty line in between, which gives 3 lines with the two payments around
// it. A last line without an end still counts.
INSTANTIATE_TEST_SUITE_P(
    Table, LineEnds,
    ::testing::Values(
        LineEndCase{"crlf", " pay  1\r\n pay  2\r\n", 2, {"KXT1", "KXCL", "KXT2", "KXCL"}},
        LineEndCase{"cr_alone", " pay  1\r pay  2\r", 2, {"KXT1", "KXCL", "KXT2", "KXCL"}},
        LineEndCase{"last_line_without_end", " pay  1\r\n pay  2", 2, {"KXT1", "KXCL", "KXT2", "KXCL"}},
        LineEndCase{"line_feed_alone_stays_in_the_line", " pay  1\n pay  2\r\n", 1, {"KXT1", "KXCL"}},
        LineEndCase{"line_feed_first_shifts_the_columns", "\n pay  1\r\n", 1, {}},
        LineEndCase{
            "cr_cr_lf_is_two_lines", " pay  1\r\r\n pay  2", 3, {"KXT1", "KXCL", "KXT2", "KXCL"}},
        LineEndCase{"only_line_ends", "\r\n\r\n\r", 3, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// A Linux host's print file: LF line ends and UTF-8 text, turned into
// Windows-1253 before the columns are cut, so the fields stand where they
// stand in characters.
TEST(TranslatorEncoding, Utf8WithLineFeedsReadsAsTheWindowsFile) {
  const std::string kPsomi = "\xF8\xF9\xEC\xDF";  // ψωμί
  // Written in Windows-1253 first, so that columns are placed with one byte per character; the
  // conversion to UTF-8 comes afterwards and makes the Greek letters two bytes each.
  const std::vector<std::string> lines = {SaleLine(kGala, "2.000", "1.20", "13"),
                                          Record("com", 7, kPsomi), " pay  1"};
  std::string linux_file;
  // A bare line feed and no carriage return anywhere in the file, unlike the line-end table, where
  // a line feed alone stays inside its line because the file also has carriage returns.
  for (const std::string& line : lines) linux_file += Cp1253ToUtf8(line) + "\n";
  // Makes sure the input really is UTF-8. If the helper returned its bytes unchanged, the checks
  // below would no longer exercise the conversion.
  ASSERT_NE(linux_file.find("ΓΑΛΑ"), std::string::npos);
  TranslatorRig rig;
  const Plan plan = rig.RunBytes(linux_file);
  // Cutting the columns before converting would go wrong on the first line: ΓΑΛΑ takes eight bytes
  // in UTF-8, which would move quantity, price and rate four columns to the right. The comment
  // text arrives upper-cased, with ί as the accented capital 0xBA.
  EXPECT_EQ(CommandsOf(plan),
            (Commands{"KX2* ", "KX120R2" + P(Pad(kGala, 24), true), "KXCO " + P("\xD8\xD9\xCC\xBA"),
                      "KXCO " + std::string(20, '-'), "KXT1", "KXCL"}));
  EXPECT_EQ(plan.lines, 3);
  // Zero shows that each character found its Windows-1253 byte; a lossy conversion would be
  // counted here.
  EXPECT_EQ(plan.unconvertible, 0u);
}

TEST(TranslatorEncoding, CharactersWindows1253LacksAreCounted) {
  TranslatorRig rig;
  // Two characters that the code page has no byte for, one of two bytes in UTF-8 and one of three.
  // Each must turn into one question mark, whatever its length, or the columns after it would
  // shift.
  const Plan plan = rig.RunBytes(Record("com", 7, "ΓΑΛΑ ж 漢").str() + "\n");
  EXPECT_EQ(CommandsOf(plan)[0], "KXCO " + P("\xC3\xC1\xCB\xC1 ? ?"));
  // The count is the plan's own report of the loss. The job is still translated, so a caller has
  // to look here to learn of it.
  EXPECT_EQ(plan.unconvertible, 2u);
}

// "ΞΈ" in Windows-1253 reads as the UTF-8 of "θ"; the forced encoding keeps it.
TEST(TranslatorEncoding, TheEncodingCanBeForced) {
  TranslatorRig rig;
  const std::string bytes = Record("com", 7, "\xCE\xB8").str() + "\r\n";
  // Read as UTF-8 the two bytes are one small letter, which upper-casing turns into Θ, 0xC8.
  EXPECT_EQ(CommandsOf(rig.RunBytes(bytes, ExampleSettings(), PrintEncoding::Auto))[0],
            "KXCO " + P("\xC8"));
  // Forced to Windows-1253 the same bytes are two characters. Both are capitals already and pass
  // unchanged.
  EXPECT_EQ(CommandsOf(rig.RunBytes(bytes, ExampleSettings(), PrintEncoding::Cp1253))[0],
            "KXCO " + P("\xCE\xB8"));
  // 0xC8 opens a two-byte sequence in UTF-8 and nothing follows it, so the forced reading replaces
  // it by a question mark instead of falling back to Windows-1253.
  EXPECT_EQ(CommandsOf(
                rig.RunBytes(Record("com", 7, "\xC8").str(), ExampleSettings(), PrintEncoding::Utf8))[0],
            "KXCO " + P("?"));
}

// ---------------------------------------------------------------------------
// VAT categories and departments

struct VatCase {
  const char* name;
  // Rates of categories 1 to 5 in this order; the position, counted from 1, is the digit after R
  // in the sale command.
  VatRates rates;
  std::string rate_field;
  // Decides whether the department field is looked at: "true" turns it on, "fals" off.
  std::string ddep;
  std::string department;
  Edition edition;
  // What must follow R in the command: a category digit or a department's key.
  std::string vat;  // empty: the line is refused
};

// Each row is a sale line and a closing payment. The payment shows that a refused sale line does
// not stop the lines behind it.
class VatCategories : public ::testing::TestWithParam<VatCase> {};

TEST_P(VatCategories, CategoryOrDepartmentKeyed) {
  const VatCase& c = GetParam();
  TranslatorRig rig(c.edition);
  rig.rates = c.rates;
  Parameters settings = ExampleSettings();
  settings.ddep = c.ddep;
  const Plan plan =
      rig.Run({SaleLine(kGala, "1.000", "1.20", c.rate_field, c.department), " pay  1"}, settings);
  const auto warnings = EventsOf(plan, PlanEventKind::kUnknownVatCategory);
  if (c.vat.empty()) {
    // The warning, then nothing of the line: not even the printing status.
    EXPECT_EQ(CommandsOf(plan), (Commands{"KXT1", "KXCL"}));
    EXPECT_EQ(warnings, (std::vector<PlanEvent>{{0, PlanEventKind::kUnknownVatCategory, 0, 1}}));
    EXPECT_TRUE(EventsOf(plan, PlanEventKind::kPrintingStatus).empty());
    EXPECT_EQ(std::string(kUnknownVatCategoryWarning), "Ανύπαρκτη κατηγορία ΦΠΑ ");
  } else {
    EXPECT_TRUE(warnings.empty());
    // No quantity command comes first: a quantity of 1.000 is left out, where 2.000 would add
    // KX2*.
    EXPECT_EQ(CommandsOf(plan), (Commands{"KX120R" + c.vat + P(Pad(kGala, 24), true), "KXT1", "KXCL"}));
  }
}

constexpr VatRates kRates{23.0, 13.0, 6.5, 0.0, 0.0};

// Rates are compared after rounding to two decimals: 6.125 in the table matches 6.13 on the line
// and the reverse. When several categories match, the highest wins, so 13 with {23, 13, 13, 24, 0}
// gives 3, and a blank rate gives 5 whatever category 5 holds. With departments on, a filled field
// replaces the lookup, so rate 24 with department 3 passes. Departments 10 to 14 are keyed 0, A,
// B, C, D; 15 and 16 are E and F in the General edition, while Vanta keys them G and H.
INSTANTIATE_TEST_SUITE_P(
    Table, VatCategories,
    ::testing::Values(
        VatCase{"whole_number", kRates, "23", "fals", "", Edition::General, "1"},
        VatCase{"two_decimals", kRates, "13.00", "fals", "", Edition::General, "2"},
        VatCase{"decimal_comma", kRates, "6,5", "fals", "", Edition::General, "3"},
        VatCase{"decimal_point", kRates, "6.50", "fals", "", Edition::General, "3"},
        VatCase{"padded", kRates, " 23  ", "fals", "", Edition::General, "1"},
        VatCase{"zero_matches_the_higher_zero_category", kRates, "0.00", "fals", "", Edition::General,
                "5"},
        VatCase{"same_rate_twice_higher_category_wins",
                {23, 13, 13, 24, 0},
                "13",
                "fals",
                "",
                Edition::General,
                "3"},
        VatCase{"blank_rate_gives_5", kRates, "", "fals", "", Edition::General, "5"},
        VatCase{"blank_rate_gives_5_without_zero_category",
                {23, 13, 6.5, 9, 24},
                "",
                "fals",
                "",
                Edition::General,
                "5"},
        VatCase{"third_decimal_rounded_alike",
                {6.125, 1, 2, 3, 4},
                "6.13",
                "fals",
                "",
                Edition::General,
                "1"},
        VatCase{
            "third_decimal_on_the_line", {6.13, 1, 2, 3, 4}, "6.125", "fals", "", Edition::General, "1"},
        VatCase{"negative_rate", {-5, 1, 2, 3, 4}, "-5", "fals", "", Edition::General, "1"},
        VatCase{"no_category", kRates, "24", "fals", "", Edition::General, ""},
        VatCase{"not_a_number", kRates, "abc", "fals", "", Edition::General, ""},
        VatCase{"two_separators", kRates, "6.5.0", "fals", "", Edition::General, ""},
        VatCase{"department_plain", kRates, "24", "true", "3", Edition::General, "3"},
        VatCase{"department_trimmed", kRates, "24", "true", " 7 ", Edition::General, "7"},
        VatCase{"department_10", kRates, "23", "true", "10", Edition::General, "0"},
        VatCase{"department_11", kRates, "23", "true", "11", Edition::Vanta, "A"},
        VatCase{"department_12", kRates, "23", "true", "12", Edition::General, "B"},
        VatCase{"department_13", kRates, "23", "true", "13", Edition::General, "C"},
        VatCase{"department_14", kRates, "23", "true", "14", Edition::General, "D"},
        VatCase{"department_15_ermolux", kRates, "23", "true", "15", Edition::General, "E"},
        VatCase{"department_16_ermolux", kRates, "23", "true", "16", Edition::General, "F"},
        VatCase{"department_15_vanta", kRates, "23", "true", "15", Edition::Vanta, "G"},
        VatCase{"department_16_vanta", kRates, "23", "true", "16", Edition::Vanta, "H"},
        VatCase{"department_15_vanta1", kRates, "23", "true", "15", Edition::Vanta1, "G"},
        // A department number outside the key table is keyed as written (a
        // department with other characters refuses the job: job_check_test).
        VatCase{"department_other_number_passes", kRates, "23", "true", "17", Edition::General, "17"},
        VatCase{"department_blank_keeps_category", kRates, "13", "true", "   ", Edition::General, "2"},
        VatCase{"department_blank_no_category", kRates, "24", "true", "", Edition::General, ""},
        VatCase{"department_ignored_when_off", kRates, "13", "fals", "15", Edition::General, "2"}),
    [](const auto& row) { return std::string(row.param.name); });

// The rates are the job's: read once by the caller, the same for every line.
TEST(TranslatorVat, EveryLineUsesTheJobsRates) {
  TranslatorRig rig;
  rig.rates = {0, 0, 0, 0, 0};  // as a missing vats.dat reads
  // With five zero rates, "0" matches all of them and takes the highest, 5. The 23 matches none
  // and costs its line one warning.
  Plan plan = rig.Run({SaleLine(kGala, "1.000", "1.20", "0"), SaleLine(kGala, "1.000", "1.20", "23")});
  EXPECT_EQ(CommandsOf(plan), (Commands{"KX120R5" + P(Pad(kGala, 24), true)}));
  EXPECT_EQ(EventsOf(plan, PlanEventKind::kUnknownVatCategory).size(), 1u);
  // The same rig gets new rates between two runs. Results remembered from the first run would
  // refuse 24 here.
  rig.rates = {24, 13, 6.5, 0, 0};
  plan = rig.Run({SaleLine(kGala, "1.000", "1.20", "24"), SaleLine(kGala, "1.000", "1.20", "24")});
  EXPECT_EQ(CommandsOf(plan),
            (Commands{"KX120R1" + P(Pad(kGala, 24), true), "KX120R1" + P(Pad(kGala, 24), true)}));
}

// A job has few rates, but many may follow each other: every one is looked up.
TEST(TranslatorVat, ManyDistinctRatesInOneJob) {
  TranslatorRig rig;
  rig.rates = {1, 2, 3, 4, 5};
  std::vector<std::string> lines;
  Commands expected;
  // Three rounds repeat the same twelve rates, so each is looked up again after eleven others. Any
  // store of earlier results must neither mix up rates nor forget that one was unknown.
  for (int round = 0; round < 3; ++round) {
    for (int rate = 1; rate <= 12; ++rate) {
      lines.push_back(SaleLine(kGala, "1.000", "1.20", std::to_string(rate) + ".00"));
      if (rate <= 5) expected.push_back("KX120R" + std::to_string(rate) + P(Pad(kGala, 24), true));
    }
  }
  const Plan plan = rig.Run(lines);
  EXPECT_EQ(CommandsOf(plan), expected);
  // Rates 6 to 12 have no category: 7 a round, 21 over three rounds. Repeated failures are
  // reported line by line, not once per rate.
  EXPECT_EQ(EventsOf(plan, PlanEventKind::kUnknownVatCategory).size(), 21u);
}

TEST(TranslatorVat, RatesWithTwoDecimals) {
  // These texts are what rates are compared by, so both sides must come out in the same form.
  // Halves in the third decimal move away from zero, as 6.125 to 6.13, and may carry, as 9.995 to
  // 10.00.
  EXPECT_EQ(RateWithTwoDecimals(23), "23.00");
  EXPECT_EQ(RateWithTwoDecimals(6.5), "6.50");
  EXPECT_EQ(RateWithTwoDecimals(6.125), "6.13");
  EXPECT_EQ(RateWithTwoDecimals(6.135), "6.14");
  EXPECT_EQ(RateWithTwoDecimals(9.995), "10.00");
  EXPECT_EQ(RateWithTwoDecimals(0.1 + 0.2), "0.30");
  // A small negative rate rounds to zero without its minus sign; "-0.00" would fail to match
  // "0.00".
  EXPECT_EQ(RateWithTwoDecimals(-0.001), "0.00");
  EXPECT_EQ(RateWithTwoDecimals(-6.5), "-6.50");
  // A rate that is not a number is written as zero, so the lookup still has a text to compare.
  EXPECT_EQ(RateWithTwoDecimals(std::nan("")), "0.00");
  // Just the leading digits are compared: the full text has about 300 digits. The point is that so
  // large a value neither fails nor overruns a buffer.
  EXPECT_EQ(RateWithTwoDecimals(1e300).substr(0, 2), "10");
  // Comma and point are both decimal separators on the line, and a missing whole part is filled
  // in, ",5" to "0.50".
  EXPECT_EQ(LineRateWithTwoDecimals("6,5"), "6.50");
  EXPECT_EQ(LineRateWithTwoDecimals("13.00"), "13.00");
  EXPECT_EQ(LineRateWithTwoDecimals(",5"), "0.50");
  // Blank stays blank and does not become "0.00", which keeps a missing rate apart from a rate of
  // zero.
  EXPECT_EQ(LineRateWithTwoDecimals(""), "");
  // A text that is no number is handed back, with its points as commas. It cannot equal a
  // formatted rate such as "1.20", so the line ends up without a category.
  EXPECT_EQ(LineRateWithTwoDecimals("1.2.3"), "1,2,3");
  EXPECT_EQ(LineRateWithTwoDecimals("-"), "-");
}

// ---------------------------------------------------------------------------
// Sale descriptions per family, quantity in the description, codes

struct DescriptionCase {
  const char* name;
  std::string ecrt;
  std::string descpr;
  std::string qua;
  std::string quantity;
  // The test passes this through `P` itself, so rows give readable text and need not know the
  // register's bytes.
  std::string expected_text;  // before preparation
};

class Descriptions : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(Descriptions, TextOfTheSaleCommand) {
  const DescriptionCase& c = GetParam();
  TranslatorRig rig;
  Parameters settings = ExampleSettings();
  settings.ecrt = c.ecrt;
  settings.descpr = c.descpr;
  settings.qua = c.qua;
  // 27 characters, three more than the widest description field, so that the cut shows in both
  // families. It ends in column 46 and leaves the quantity field, from column 48, untouched.
  const std::string description = "\xC3\xC1\xCB\xC1 \xD6\xD1\xC5\xD3\xCA\xCF 123456789ABCDEF";
  const Plan plan = rig.Run({SaleLine(description, c.quantity, "1.20", "13")}, settings);
  // `back()` on an empty vector is undefined, so a sale that planned nothing must stop the test
  // here.
  ASSERT_FALSE(plan.commands.empty());
  // The last command is taken because a quantity other than 1.000 is keyed in a command of its own
  // before the price.
  EXPECT_EQ(CommandsOf(plan).back(), "KX120R2" + P(c.expected_text, true));
}

const std::string kField24 = "\xC3\xC1\xCB\xC1 \xD6\xD1\xC5\xD3\xCA\xCF 123456789ABC";  // columns 20-43
const std::string kField20 = kField24.substr(0, 20);                                    // columns 20-39

// The vorav family takes 24 columns and pos21 takes 20; any other family, here TECFP, gets an
// empty text. The quantity prefix shows for pos21 and shortens the description: "2* " leaves 17
// characters and "12* " 16, together 20, while "0,500* " leaves 12, together 19. One piece has no
// prefix, nor has a quantity without decimals such as "5". "TRUE" switches the description on but
// not the prefix, which wants "true" in small letters.
INSTANTIATE_TEST_SUITE_P(
    Table, Descriptions,
    ::testing::Values(
        DescriptionCase{"vorav", "vorav", "true", "fals", "2.000", kField24},
        DescriptionCase{"vorav_quantity_cut_to_24", "vorav", "true", "true", "2.000", kField24},
        DescriptionCase{"pos21", "pos21", "true", "fals", "2.000", kField20},
        DescriptionCase{"pos21_whole_quantity", "pos21", "true", "true", "2.000",
                        "2* " + kField24.substr(0, 17)},
        DescriptionCase{"pos21_quantity_with_decimals", "pos21", "true", "true", "0.500",
                        "0,500* " + kField24.substr(0, 12)},
        DescriptionCase{"pos21_two_digit_quantity", "pos21", "true", "true", "12.000",
                        "12* " + kField24.substr(0, 16)},
        DescriptionCase{"pos21_three_digit_decimals", "pos21", "true", "true", "123.250",
                        "123,250* " + kField24.substr(0, 10)},
        DescriptionCase{"pos21_returned_quantity", "pos21", "true", "true", "-2.000",
                        "-2* " + kField24.substr(0, 16)},
        DescriptionCase{"pos21_one_piece_no_prefix", "pos21", "true", "true", "1.000", kField20},
        DescriptionCase{"pos21_short_quantity_no_prefix", "pos21", "true", "true", "5", kField20},
        DescriptionCase{"pos21_prefix_needs_descpr_true", "pos21", "TRUE", "true", "2.000", kField20},
        DescriptionCase{"other_family_no_text", "TECFP", "true", "true", "2.000", ""},
        DescriptionCase{"descpr_fals_no_text", "vorav", "fals", "true", "2.000", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TranslatorSale, DescriptionUpperCasedBeforePreparation) {
  TranslatorRig rig;
  const Plan plan = rig.Run({SaleLine(kGalaSmall + " milk", "1.000", "1.20", "13")});
  // γάλα becomes ΓΆΛΑ: the accented capital, not the Latin A of the accent replacement.
  EXPECT_EQ(CommandsOf(plan), (Commands{"KX120R2" + P(Pad("\xC3\xA2\xCB\xC1 MILK", 24), true)}));
}

TEST(TranslatorSale, DescprFalsGivesEmptyTextWhateverCameBefore) {
  TranslatorRig rig;
  Parameters settings = ExampleSettings();
  settings.descpr = "fals";
  // The discount line comes first so that a text has been prepared before the sale. A sale that
  // merely skipped its preparation could then pick up that text instead of an empty one.
  const Plan plan =
      rig.Run({Record("mod", 7, "1.00").At(17, kEkptosi), SaleLine(kGala, "1.000", "1.20", "13")},
              settings);
  // The setting concerns sale descriptions: the modifier keeps its text.
  EXPECT_EQ(CommandsOf(plan), (Commands{"KX100GE" + P(kEkptosi), "KX120R2" + P("", true)}));
}

TEST(TranslatorSale, PriceFieldOfSixSpacesIsOneAndPriceIsTrimmed) {
  TranslatorRig rig;
  // The line stops at column 62, after exactly six blanks in the price field, so neither the rest
  // of the price field nor the rate exists.
  std::string six_spaces = Line().At(1, " PLU").At(20, kGala).EndingAt(54, "1.000").At(57, "      ");
  const Plan plan = rig.Run({six_spaces, SaleLine(kGala, "1.000", "2.50", "")});
  // A blank rate field gives category 5, and the first line ends before the rate.
  EXPECT_EQ(CommandsOf(plan),
            (Commands{"KX1R5" + P(Pad(kGala, 24), true), "KX250R5" + P(Pad(kGala, 24), true)}));
}

TEST(TranslatorSale, ItemCodeNumericAndAlphanumeric) {
  // N and A stand for the two accepted kinds of code. They must give the same code line, so both
  // are run against the same checks.
  for (const std::string mode : {"true N", "true A"}) {
    TranslatorRig rig(Edition::Vanta);
    Parameters settings = ExampleSettings();
    // The blanks after the letter must not keep the mode from being recognised.
    settings.CODEPR = mode + "  ";
    // The code has 14 digits and fills columns 6 to 19 completely, leading zeros included; they
    // must survive into the brackets.
    const Plan plan = rig.Run({SaleLine(kGala, "1.000", "1.20", "13", "", "00000000012345")}, settings);
    // The code line after the sale: the code, its kind letter dropped, in brackets.
    ASSERT_EQ(plan.commands.size(), 2u) << mode;
    EXPECT_EQ(CommandsOf(plan)[0], "KX120R2" + P(Pad(kGala, 24), true)) << mode;
    EXPECT_TRUE(CommandsOf(plan)[1].starts_with("KXCI ")) << mode;
    EXPECT_TRUE(CommandsOf(plan)[1].ends_with(": [00000000012345]")) << mode;
  }
  TranslatorRig rig(Edition::Vanta);
  Parameters settings = ExampleSettings();
  // With a letter other than N or A, the setting starts with "true" and still produces no code
  // line.
  settings.CODEPR = "true X";
  const Plan plan = rig.Run({SaleLine(kGala, "1.000", "1.20", "13", "", "00000000012345")}, settings);
  EXPECT_EQ(CommandsOf(plan), (Commands{"KX120R2" + P(Pad(kGala, 24), true)}));
}

// ---------------------------------------------------------------------------
// Discounts, surcharges and subtotals

struct ModifierCase {
  const char* name;
  std::string record;
  std::string ecrt;
  Commands commands;
};

// Each row runs a single record without a sale before it: the commands depend on the record and
// the family, and no order of records is enforced.
class Modifiers : public ::testing::TestWithParam<ModifierCase> {};

TEST_P(Modifiers, ComposerCommands) {
  TranslatorRig rig;
  Parameters settings = ExampleSettings();
  settings.ecrt = GetParam().ecrt;
  const Plan plan = rig.Run({GetParam().record}, settings);
  EXPECT_EQ(CommandsOf(plan), GetParam().commands);
}

// A minus sign means opposite things in the two records. In "mod" it is a discount: -2.50 gives
// KX- and then KX250GE. In "dis" a positive value is the discount: 1.50 gives KXST twice, KX- and
// KX150GE, while -1.50 gives KXST once and KX150GE as a surcharge. A percentage of zero sends
// nothing, not even the sign, since a lone KX- would act on whatever is keyed next. pos21 sends
// the amount without its text.
INSTANTIATE_TEST_SUITE_P(
    Table, Modifiers,
    ::testing::Values(
        ModifierCase{"percent_surcharge",
                     Record("mod", 7, "10.00%").At(17, kEkptosi),
                     "vorav",
                     {"KX1000% " + P(kEkptosi)}},
        ModifierCase{"percent_discount",
                     Record("mod", 7, "-10.00%").At(17, kEkptosi),
                     "vorav",
                     {"KX- ", "KX1000% " + P(kEkptosi)}},
        ModifierCase{"amount_discount",
                     Record("mod", 7, "-2.50").At(17, kEkptosi),
                     "vorav",
                     {"KX- ", "KX250GE" + P(kEkptosi)}},
        ModifierCase{"amount_surcharge",
                     Record("mod", 7, "2,50").At(17, kEkptosi),
                     "vorav",
                     {"KX250GE" + P(kEkptosi)}},
        ModifierCase{"right_aligned_value",
                     Record("mod", 7, "  -2.50").At(17, kEkptosi),
                     "vorav",
                     {"KX- ", "KX250GE" + P(kEkptosi)}},
        ModifierCase{
            "text_trimmed", Record("mod", 7, "2.50").At(19, "ab  "), "TECFP", {"KX250GE" + P("ab")}},
        ModifierCase{"pos21_has_no_text",
                     Record("mod", 7, "2.50").At(17, kEkptosi),
                     "pos21",
                     {"KX250GE" + P("")}},
        ModifierCase{"percent_zero_discount_not_sent", Record("mod", 7, "-0.00%"), "vorav", {}},
        ModifierCase{"percent_zero_surcharge_not_sent", Record("mod", 7, "0%"), "vorav", {}},
        ModifierCase{"percent_sign_alone_not_sent", Record("mod", 7, "%"), "vorav", {}},
        ModifierCase{
            "receipt_discount", Record("dis", 7, "1.50"), "vorav", {"KXST", "KXST", "KX- ", "KX150GE"}},
        ModifierCase{"receipt_surcharge", Record("dis", 7, "-1.50"), "vorav", {"KXST", "KX150GE"}},
        ModifierCase{"receipt_discount_right_aligned",
                     Record("dis", 7, "   12.50"),
                     "vorav",
                     {"KXST", "KXST", "KX- ", "KX1250GE"}},
        ModifierCase{"receipt_discount_blank", Record("dis", 7, "        "), "vorav", {}}),
    [](const auto& row) { return std::string(row.param.name); });

// Subtotals plan no command here; they leave behind whether the receipt stands at zero, and the
// next payments depend on that.
TEST(TranslatorSubtotal, ZeroSubtotalDecidesWhetherAZeroPaymentIsKeyed) {
  TranslatorRig rig;
  auto pay_zero = Record("to", 8, "1").At(11, "     0.00");
  // Six payments of 0.00, each after a different state: before any subtotal, then after 12.50,
  // "0", "abc", "0,00" and a blank one. Three of them are keyed.
  const Plan plan = rig.Run({pay_zero, Record("sut", 7, "12.50"), pay_zero, Record("sut", 7, "0"),
                             pay_zero, Record("sut", 7, "abc"), pay_zero, Record("sut", 7, "0,00"),
                             pay_zero, Record("sut", 7, ""), pay_zero});
  EXPECT_EQ(CommandsOf(plan), (Commands{"KX000T1", "KX000T1", "KX000T1"}));
}

// ---------------------------------------------------------------------------
// Payments

struct PaymentCase {
  const char* name;
  Edition edition;
  // The payment mode, as a text. It decides whether record amounts are keyed one by one and on
  // which key.
  std::string curr;
  std::vector<std::string> lines;
  Commands commands;
};

class Payments : public ::testing::TestWithParam<PaymentCase> {};

TEST_P(Payments, ComposerCommands) {
  TranslatorRig rig(GetParam().edition);
  Parameters settings = ExampleSettings();
  settings.curr = GetParam().curr;
  const Plan plan = rig.Run(GetParam().lines, settings);
  EXPECT_EQ(CommandsOf(plan), GetParam().commands);
}

// The amount is right-aligned in nine columns, 11 to 19, and column 8 holds the payment key.
// Without its separator 12.50 is keyed as 1250.
const std::string kPay1 = Record("to", 8, "1").At(11, "    12.50");
const std::string kPay3 = Record("to", 8, "3").At(11, "     1.00");
// Nine blanks: the amount field is there but empty. Editions differ on this record.
const std::string kPayBlank = Record("to", 8, "1").At(11, "         ");
// The line ends after one blank in column 11, which is treated differently from the full blank
// field above.
const std::string kPayOneSpace = Record("to", 8, "1").At(11, " ");
// Ends at column 3, well before the key in column 8, so reading the key must allow for a line that
// short.
const std::string kPayNoKey = Line().At(1, " to");

// Mode 0 keys each amount on the record's own key; mode 3 moves key 1 to key 3. Mode 2 ignores
// amounts and keys KXST and KXT2 once for the job, even when the first record has neither key nor
// amount, but nothing after a subtotal of 1.00. A full blank amount field gives KXT1 without an
// amount in General and Vanta, while Vanta1 skips the record. A single blank is skipped by General
// as well as Vanta1.
INSTANTIATE_TEST_SUITE_P(
    Table, Payments,
    ::testing::Values(
        PaymentCase{"amount_and_key", Edition::General, "0", {kPay1}, {"KX1250T1"}},
        PaymentCase{"three_payments_mode_0",
                    Edition::General,
                    "0",
                    {kPay1, kPay3, kPay1},
                    {"KX1250T1", "KX100T3", "KX1250T1"}},
        PaymentCase{"mode_1", Edition::General, "1", {kPay1}, {"KX1250T1"}},
        PaymentCase{"mode_3", Edition::Vanta, "3", {kPay1}, {"KX1250T3"}},
        PaymentCase{"mode_2_three_payments_once",
                    Edition::General,
                    "2",
                    {kPay1, kPay3, kPay1},
                    {"KXST", "KXT2"}},
        PaymentCase{"mode_2_blank_records_too",
                    Edition::Vanta1,
                    "2",
                    {kPayNoKey, kPay3, kPayBlank},
                    {"KXST", "KXT2"}},
        PaymentCase{"mode_2_after_non_zero_subtotal",
                    Edition::General,
                    "2",
                    {Record("sut", 7, "1.00"), kPay1},
                    {}},
        PaymentCase{"no_key_column", Edition::General, "0", {kPayNoKey, kPay1}, {"KX1250T1"}},
        PaymentCase{"no_amount_column", Edition::General, "0", {Record("to", 8, "1")}, {}},
        PaymentCase{"one_space_amount", Edition::General, "0", {kPayOneSpace}, {}},
        PaymentCase{"one_space_amount_vanta1", Edition::Vanta1, "0", {kPayOneSpace}, {}},
        PaymentCase{"blank_amount_ermolux_goes_on", Edition::General, "0", {kPayBlank}, {"KXT1"}},
        PaymentCase{"blank_amount_vanta_goes_on", Edition::Vanta, "0", {kPayBlank}, {"KXT1"}},
        PaymentCase{"blank_amount_vanta1_skipped", Edition::Vanta1, "0", {kPayBlank}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TranslatorPayment, ClosingPaymentSendsSilently) {
  TranslatorRig rig;
  // The second line has no key, so the command is a bare KXT. It is still sent and still followed
  // by KXCL.
  const Plan plan = rig.Run({" pay  3", " pay"});
  EXPECT_EQ(CommandsOf(plan), (Commands{"KXT3", "KXCL", "KXT", "KXCL"}));
  EXPECT_EQ(SilentOf(plan), (std::vector<std::int16_t>{-1, -1, -1, -1}));
  EXPECT_EQ(KindsOf(plan), std::vector<CommandKind>(4, CommandKind::kPayment));
}

// ---------------------------------------------------------------------------
// Comments and the footer per edition

struct CommentCase {
  const char* name;
  Edition edition;
  std::string ecrt;
  std::string comment;
  std::string text;  // from column 7
  Commands commands;
};

// One comment record per row. The expected texts are given in capitals because comments are
// upper-cased before they are prepared.
class Comments : public ::testing::TestWithParam<CommentCase> {};

TEST_P(Comments, CommandsAndSilentFlag) {
  const CommentCase& c = GetParam();
  TranslatorRig rig(c.edition);
  Parameters settings = ExampleSettings();
  settings.ecrt = c.ecrt;
  settings.comment = c.comment;
  const Plan plan = rig.Run({Record("com", 7, c.text)}, settings);
  EXPECT_EQ(CommandsOf(plan), c.commands);
  // Goes for the dash line too: it inherits kind and column from its comment and is shown. The
  // dash line of the footer block differs, being silent and without a source column.
  for (const PlannedCommand& command : plan.commands) {
    EXPECT_FALSE(command.silent) << command.bytes;
    EXPECT_EQ(command.kind, CommandKind::kComment) << command.bytes;
    EXPECT_EQ(command.column, 7) << command.bytes;
  }
}

// 48 characters from column 7: ten digits, then letters, so each cut shows.
const std::string kCommentText = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";
const std::string kDashes20(20, '-');

// Vanta and Vanta1 print 40 characters, or 20 for pos21, and no dash line. General prints 20 for
// vorav and pos21 alike and adds a line of 20 dashes. Blanks at the end of the text are kept, so
// "ab  " stays four characters long. "true" and "TRUE" switch comments on; "True" does not.
INSTANTIATE_TEST_SUITE_P(
    Table, Comments,
    ::testing::Values(
        CommentCase{"vanta_vorav_40",
                    Edition::Vanta,
                    "vorav",
                    "true",
                    kCommentText,
                    {"KXCO " + P("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZABCD")}},
        CommentCase{"vanta1_other_family_40",
                    Edition::Vanta1,
                    "TECFP",
                    "TRUE",
                    kCommentText,
                    {"KXCO " + P("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZABCD")}},
        CommentCase{"vanta_pos21_20",
                    Edition::Vanta,
                    "pos21",
                    "true",
                    kCommentText,
                    {"KXCO " + P("0123456789ABCDEFGHIJ")}},
        CommentCase{"vanta_short_text_spaces_kept",
                    Edition::Vanta,
                    "vorav",
                    "true",
                    "ab  ",
                    {"KXCO " + P("AB  ")}},
        CommentCase{"ermolux_vorav_20_and_dashes",
                    Edition::General,
                    "vorav",
                    "true",
                    kCommentText,
                    {"KXCO " + P("0123456789ABCDEFGHIJ"), "KXCO " + kDashes20}},
        CommentCase{"ermolux_pos21_20_and_dashes",
                    Edition::General,
                    "pos21",
                    "true",
                    kCommentText,
                    {"KXCO " + P("0123456789ABCDEFGHIJ"), "KXCO " + kDashes20}},
        CommentCase{"ermolux_greek_upper_cased",
                    Edition::General,
                    "vorav",
                    "true",
                    kGalaSmall,
                    {"KXCO " + P("\xC3\xA2\xCB\xC1"), "KXCO " + kDashes20}},
        CommentCase{"comments_off", Edition::Vanta, "vorav", "fals", kCommentText, {}},
        CommentCase{"comments_mixed_case_is_off", Edition::General, "vorav", "True", kCommentText, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TranslatorFooter, TwoFooterLinesGiveTheFooterBlockAtTheEnd) {
  for (Edition edition : {Edition::General, Edition::Vanta, Edition::Vanta1}) {
    TranslatorRig rig(edition);
    // The two footer records surround a payment to show that their texts are collected and sent
    // after everything else. The first text has 20 characters and is cut to 18, which drops its
    // "89".
    const Plan plan =
        rig.Run({Record("foo", 7, "first line 123456789"), " pay  1", Record("foo", 7, kGalaSmall)});
    EXPECT_EQ(CommandsOf(plan),
              (Commands{"KXT1", "KXCL", "KXCO ------------------",
                        "KXCO " + F("first line 1234567") + "\r\n", "KXCO " + F(kGalaSmall) + "\r\n",
                        "KXCO", "KXCO", "KXCO", "KXCO", "KXCO"}));
    // Of the three silent commands two belong to the closing payment, and the third is the dash
    // line.
    EXPECT_EQ(SilentOf(plan), (std::vector<std::int16_t>{-1, -1, -1, 0, 0, 0, 0, 0, 0, 0}));
    // The footer texts come from their lines; the dash line and the trailer
    // from none.
    std::vector<std::int64_t> lines;
    for (const PlannedCommand& command : plan.commands) lines.push_back(command.line);
    EXPECT_EQ(lines, (std::vector<std::int64_t>{2, 2, 0, 1, 3, 0, 0, 0, 0, 0}));
  }
}

TEST(TranslatorFooter, CommentsOffOrNoFooterRecordSendsNoFooterBlock) {
  TranslatorRig off;
  Parameters settings = ExampleSettings();
  settings.comment = "fals";
  // The setting for comments also governs the footer: the whole block is dropped, not just the
  // text.
  const Plan off_plan = off.Run({Record("foo", 7, "thanks"), " pay  1"}, settings);
  EXPECT_EQ(CommandsOf(off_plan), (Commands{"KXT1", "KXCL"}));

  TranslatorRig none;
  // Without a footer record there is no empty block either, so neither the dash line nor the five
  // blank lines are sent.
  const Plan none_plan = none.Run({" pay  1"});
  EXPECT_EQ(CommandsOf(none_plan), (Commands{"KXT1", "KXCL"}));
}

// ---------------------------------------------------------------------------
// Programming commands and the daily Z report

struct ProgrammingCase {
  const char* name;
  std::string line;
  Commands commands;
};

// The expected text goes through `P` as a whole, prefix included, as the translator prepares the
// complete command.
class Programming : public ::testing::TestWithParam<ProgrammingCase> {};

TEST_P(Programming, PrefixAndLetterCase) {
  TranslatorRig rig;
  const Plan plan = rig.Run({GetParam().line});
  EXPECT_EQ(CommandsOf(plan), GetParam().commands);
}

// The text is read from column 6 to 95. In " PRGKY12" the K stands in column 5 and is lost; what
// remains, "Y12", does not start with KY and gets KP in front. In the last row 89 ones fill
// columns 6 to 94, the 2 stands in column 95 and the 3 is cut off. A record without text still
// plans a bare KP.
INSTANTIATE_TEST_SUITE_P(
    Table, Programming,
    ::testing::Values(
        ProgrammingCase{"ky_kept", " PRG KY1234  ", {P("KY1234")}},
        ProgrammingCase{"ky_small_letters_kept", " prg   ky12ab", {P("KY12AB")}},
        ProgrammingCase{"other_gets_kp", " PRG 12X3", {P("KP12X3")}},
        ProgrammingCase{"kp_text_starts_at_column_6", " PRGKY12", {P("KPY12")}},
        ProgrammingCase{"blank_gets_kp", " PRG", {P("KP")}},
        ProgrammingCase{"greek_upper_cased", " PRG " + kGalaSmall, {P("KP\xC3\xA2\xCB\xC1")}},
        ProgrammingCase{"cut_at_column_95",
                        " PRG " + std::string(89, '1') + "23",
                        {P("KP" + std::string(89, '1') + "2")}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TranslatorDailyZ, PlansTheReportInFileOrder) {
  TranslatorRig rig;
  // The report stands between two payments, and must stay there: moved to the front or the end it
  // would close the day with a different set of receipts.
  const Plan plan = rig.Run({" pay  1", " Mkz", " pay  2"});
  EXPECT_EQ(CommandsOf(plan), (Commands{"KXT1", "KXCL", "KX021T1", "KXT2", "KXCL"}));
  const PlannedCommand& report = plan.commands[2];
  EXPECT_EQ(report.bytes, kDailyZCommand);
  EXPECT_EQ(report.kind, CommandKind::kDailyZ);
  EXPECT_EQ(report.line, 2);
  // The record has no field that decides anything, so the column is that of the marker itself.
  EXPECT_EQ(report.column, 2);
  // Shown, unlike the closing payments on either side of it.
  EXPECT_FALSE(report.silent);
}

TEST(CommandKindName, NamesEveryKind) {
  // These are texts that others may read or store, so they are written out and not derived from
  // the enumerators: `kDailyZ` is "daily-z", with a hyphen.
  const std::vector<std::pair<CommandKind, std::string>> names = {
      {CommandKind::kSale, "sale"},         {CommandKind::kModifier, "modifier"},
      {CommandKind::kSubtotal, "subtotal"}, {CommandKind::kPayment, "payment"},
      {CommandKind::kComment, "comment"},   {CommandKind::kFooter, "footer"},
      {CommandKind::kDailyZ, "daily-z"},    {CommandKind::kProgramming, "programming"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(CommandKindName(kind), name);
}

TEST(TranslatorProgramming, KindAndColumn) {
  TranslatorRig rig;
  const Plan plan = rig.Run({" pay  1", " PRG KY1234"});
  // Stops before the index below could reach past the end.
  ASSERT_EQ(plan.commands.size(), 3u);
  EXPECT_EQ(plan.commands[2].kind, CommandKind::kProgramming);
  EXPECT_EQ(plan.commands[2].line, 2);
  EXPECT_EQ(plan.commands[2].column, 6);
  // The printing status comes before the programming command but not before the closing payment,
  // which is sent silently.
  EXPECT_EQ(Sequence(plan),
            (Commands{"max:2", "value:1", "KXT1", "KXCL", "value:2", "status", P("KY1234")}));
}

// ---------------------------------------------------------------------------
// Refused jobs

// A converter that fails on its n-th text.
class FailingConverter : public CodePageConverter {
 public:
  // `fail_at` counts from 1: with 1 the very first text fails.
  explicit FailingConverter(int fail_at) : fail_at_(fail_at) {}
  // Counts before it stores, so a failing call leaves the previous text in place. The second
  // argument has no bearing on the result.
  void SetInput(const std::string& text, std::int16_t) override {
    if (++count_ == fail_at_) throw Failure(57, "converter failed");
    text_ = text;
  }
  // Hands the text back unconverted; these tests look at the failure and not at the bytes.
  std::string Output() override { return text_; }

 private:
  int fail_at_;
  // Kept per converter, so a fail on the second text can come about only while one instance serves
  // several texts of a job.
  int count_ = 0;
  std::string text_;
};

// The text of the second sale line cannot be prepared: the whole job is
// refused, the lines before it included, so nothing of it is sent.
TEST(TranslatorFailure, APreparationFailureRefusesTheWholeJob) {
  // A factory and not a converter is passed in, because the text preparation creates its converter
  // itself.
  TranslatorRig rig(Edition::General, [] { return std::make_unique<FailingConverter>(2); });
  try {
    // Payments stand before and after the text that fails. `Run` has to throw rather than return a
    // plan with the commands collected so far.
    rig.Run({SaleLine(kGala, "1.000", "1.20", "13"), " pay  1",
             Record("mod", 7, "1.00").At(17, kEkptosi), " pay  2", Record("foo", 7, "x")});
    FAIL() << "no failure";
  } catch (const JobRefused&) {
    // Handlers are tried in order. This one stands first so that a refusal for a damaged field is
    // not taken for the converter's failure.
    FAIL() << "refused as a damaged field";
  } catch (const Failure& failure) {
    // Number and description must arrive as the converter threw them, since they are what the
    // caller can report.
    EXPECT_EQ(failure.number(), 57);
    EXPECT_EQ(failure.description(), "converter failed");
  }
}

// Every line is checked, also after the text preparation failed: a damaged
// field later in the job refuses it as such.
TEST(TranslatorFailure, ADamagedFieldAfterAPreparationFailureRefusesTheJobAsDamaged) {
  TranslatorRig rig(Edition::General, [] { return std::make_unique<FailingConverter>(1); });
  try {
    rig.Run({SaleLine(kGala, "1.000", "1.20", "13"), " pay  1", Record("dis", 7, "1a5b")});
    FAIL() << "no failure";
  } catch (const JobRefused& refused) {
    // Line and column lead to the damaged field itself: the amount of the third record, starting
    // in column 7.
    EXPECT_EQ(refused.problem().line, 3);
    EXPECT_EQ(refused.problem().column, 7u);
  }
}

TEST(TranslatorFailure, AConverterThatCannotBeCreatedRefusesTheJob) {
  // The factory succeeds but returns an empty pointer. This must become a numbered failure before
  // the pointer is used.
  TranslatorRig rig(Edition::Vanta, [] { return std::unique_ptr<CodePageConverter>(); });
  try {
    rig.Run({" pay  1", " com hello"});
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), 429);
  }
  // A job without texts to prepare needs no converter.
  EXPECT_EQ(CommandsOf(rig.Run({" pay  1"})), (Commands{"KXT1", "KXCL"}));
}

// ---------------------------------------------------------------------------
// Bad input never crashes or hangs

struct BadInputCase {
  const char* name;
  std::string bytes;
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// Damaged input is interpreted, or refused whole by the job check before
// anything is sent; no other failure comes out.
TEST_P(BadInput, TranslatedWithoutFailure) {
  for (Edition edition : {Edition::General, Edition::Vanta, Edition::Vanta1}) {
    // Two families with text handling of their own and one other; with the three editions this
    // makes nine runs per input.
    for (const char* ecrt : {"vorav", "pos21", "TECFP"}) {
      TranslatorRig rig(edition);
      Parameters settings = ExampleSettings();
      settings.ecrt = ecrt;
      // Quantity prefix, departments and item codes are switched on together, so that as many
      // fields as possible are read from the damaged lines.
      settings.qua = "true";
      settings.ddep = "true";
      settings.CODEPR = "true A";
      try {
        const Plan plan = rig.RunBytes(GetParam().bytes, settings);
        // Planned bytes may hold CR and LF but no other control byte, as the register would take
        // it for part of a command. The cast matters where `char` is signed: a Greek byte would be
        // negative there and count as below 32.
        for (const PlannedCommand& command : plan.commands)
          for (char c : command.bytes)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n')
                << ecrt << ": " << command.bytes;
      } catch (const JobRefused&) {
      } catch (const std::exception& error) {
        // Reached by exceptions other than a refusal, for instance a number conversion that
        // overflows or a position past the end of a line.
        ADD_FAILURE() << ecrt << ": " << error.what();
      }
    }
  }
}

std::string Binary() {
  std::string bytes;
  // 73 is odd, so 256 steps visit each byte value once, and 4096 bytes repeat that cycle 16 times.
  // CR, LF and NUL are among them. The bytes are the same in every run, so a failure can be
  // repeated.
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 73 + 11) & 0xFF));
  return bytes;
}

// The explicit length 7 keeps the three NUL bytes, which a plain literal would end at. The long
// lines go far past the last column that is read, and the marker-only records have no field at
// all. Among the damaged numbers, "1e999" is beyond the range of a double and "-" or "--,--"
// contain no digit.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadInputCase{"binary_bytes", Binary()},
        BadInputCase{"nul_bytes", std::string(" PLU\0\0\0", 7) + "\r\n" + std::string(300, '\0')},
        BadInputCase{"long_lines",
                     PrintFile({" PLU" + std::string(100000, '9'), " PRG" + std::string(100000, 'k'),
                                " com" + std::string(100000, '\xE1'),
                                " foo" + std::string(100000, ' ')})},
        BadInputCase{"no_line_end", " PLU" + std::string(200000, '.')},
        BadInputCase{
            "fields_not_numbers",
            PrintFile({SaleLine("x", "a.bcd", "1.2.3", "x,y", "zz"), SaleLine("x", "-", "-", "-", "-"),
                       SaleLine("x", "-.---", "--,--", ".", "1"),
                       SaleLine("x", "1e999", "1e999", "1e99", "999"),
                       Record("mod", 7, "--%%--%"), Record("mod", 7, "-"), Record("dis", 7, "-"),
                       Record("dis", 7, "--------"), Record("sut", 7, "+-,.."),
                       Record("to", 8, "x").At(11, "-,-.-"), Record("mod", 7, "-99999999%")})},
        BadInputCase{"only_markers", PrintFile({" PLU", " dis", " sut", " mod", " to", " com", " foo",
                                                " PRG", " pay", " MKZ"})}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TranslatorBadInput, LongLineKeepsOnlyItsLeadingColumns) {
  TranslatorRig rig;
  // The three blanks fill the department field, columns 74 to 76, so the x characters start right
  // behind the last field of a sale. With fewer blanks they would run into it.
  std::string line = SaleLine(kGala, "1.000", "1.20", "13.00", "   ") + std::string(100000, 'x');
  // A bare carriage return separates the lines and the second has no end, so both ways of closing
  // a very long line are covered.
  const Plan plan = rig.RunBytes(line + "\r" + line);
  EXPECT_EQ(CommandsOf(plan),
            (Commands{"KX120R2" + P(Pad(kGala, 24), true), "KX120R2" + P(Pad(kGala, 24), true)}));
}

}  // namespace
}  // namespace ermolux::testing
