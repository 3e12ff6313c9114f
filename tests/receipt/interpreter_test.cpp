// The print-file interpreter on real files in a temporary folder, with a real
// vats.dat, a recording link and a recording view.
#include "receipt/interpreter.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include <stdexcept>

#include "common/failure.h"
#include "receipt/job_check.h"
#include "receipt/record_table.h"
#include "tests/receipt/interpreter_fixture.h"

namespace ermolux::testing {
namespace {

using Commands = std::vector<std::string>;


// Greek words in Windows-1253.
const std::string kGala = "\xC3\xC1\xCB\xC1";                  // ΓΑΛΑ
// Two words with a blank between them, 11 bytes in all, so a description built from it fits a
// 24-character or a 20-character field without being cut.
const std::string kGalaFresko = "\xC3\xC1\xCB\xC1 \xD6\xD1\xC5\xD3\xCA\xCF";  // ΓΑΛΑ ΦΡΕΣΚΟ
// Text of the discount records, put in column 17. It holds letters with a Latin look-alike and
// letters without one, so both kinds of conversion show in the register bytes checked by the
// worked example.
const std::string kEkptosi = "\xC5\xCA\xD0\xD4\xD9\xD3\xC7";   // ΕΚΠΤΩΣΗ
const std::string kEfcharistoume =
    "\xC5\xD5\xD7\xC1\xD1\xC9\xD3\xD4\xCF\xD5\xCC\xC5";        // ΕΥΧΑΡΙΣΤΟΥΜΕ
// The second letter carries an accent (0xDC). Upper-casing turns it into the accented capital 0xA2
// and not into the plain 0xC1, which is what the expected texts below spell out.
const std::string kGalaSmall = "\xE3\xDC\xEB\xE1";             // γάλα


// ---------------------------------------------------------------------------
// Record recognition and letter case

struct RecognitionCase {
  // Becomes the last part of the test's name, so it must be unique within its table, where letter
  // case counts, and hold only letters, digits and underscores; GoogleTest rejects other names at
  // start-up.
  const char* name;
  std::string line;
  RecordKind kind;
};

// Empty because the fixture has nothing to set up: it just carries the parameter, and each test
// body builds what it needs. The other parameterized fixtures in this file work the same way.
class Recognition : public ::testing::TestWithParam<RecognitionCase> {};

// Calls the classifier directly on the text, without a rig, so a wrong row points at the marker
// table and not at the handling of the record that follows.
TEST_P(Recognition, MarkerAndLetterCase) {
  EXPECT_EQ(ClassifyRecord(GetParam().line), GetParam().kind);
}

// The letter case rule differs by marker. MKZ, PLU and pay are taken in each case mix listed; dis,
// sut, mod, to, com and foo in small letters; PRG in all capitals or all small letters but not
// mixed. Column 1 is not compared: "\xFFPLU" is a sale, while "PLU " fails because its columns 2
// to 4 read "LU ". The payment marker is two letters, so " tox" still counts. The look-alike row
// puts a Greek capital Rho where the Latin P belongs.
INSTANTIATE_TEST_SUITE_P(
    Table, Recognition,
    ::testing::Values(
        RecognitionCase{"MKZ", " MKZ", RecordKind::DailyZ},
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

// Takes the same rule through a whole job. Of the eight lines, the first runs the daily Z callback
// and the next two close a receipt with the key in column 7; the other five have a letter case
// that their marker does not accept and must leave no trace on the link.
TEST(InterpreterRecognition, LetterCaseDecidesWhatIsSent) {
  InterpreterRig rig;
  rig.Run({" mkz", " Pay  1", " PAY  2", " Dis  1.50", " DIS  1.50", " Prg KY1", " TO 1  1.00",
           " Mod  -1.00"});
  EXPECT_EQ(rig.daily_z_runs, 1);
  // The daily Z run adds no command here because the rig's callback only counts it unless a test
  // sets on_daily_z.
  EXPECT_EQ(rig.link.Commands(), (Commands{"KXT1", "KXCL", "KXT2", "KXCL"}));
}

// ---------------------------------------------------------------------------
// The worked example, with every send's `Silent` flag

TEST(InterpreterExample, WorkedExampleSendsItsCommandStream) {
  // The default rig has 23, 13 and 6.5 as its first three VAT rates, so the 13.00 on the sale line
  // must come out as category 2.
  InterpreterRig rig;
  rig.Run({SaleLine(kGala, "2.000", "1.20", "13.00"), Record("mod", 7, "-10.00%").At(17, kEkptosi),
           Record("sut", 7, "1.08"), Record("to", 8, "1").At(11, "     1.08"),
           Record("foo", 7, kEfcharistoume)});
  // The description field is columns 20 to 43. The sale line runs on to the rate in column 73, so
  // the field is full width and its 20 trailing blanks are sent along with the four letters.
  const std::string description = Pad(kGala, 24);
  // Quantity 2.000 is keyed first as "2* ", then price 1.20 as 120 hundredths with R2. The minus
  // of -10.00% becomes its own "KX- " before 1000%. The subtotal record sends nothing, the payment
  // gives 108 with key 1, and the footer comes last: a line of dashes, the text with its own CR
  // LF, then five empty comment lines.
  Commands expected{"KX2* ", "KX120R2" + P(description, true), "KX- ", "KX1000% " + P(kEkptosi),
                    "KX108T1", "KXCO ------------------", "KXCO " + F(kEfcharistoume) + "\r\n",
                    "KXCO", "KXCO", "KXCO", "KXCO", "KXCO"};
  // P and F run the interpreter's own text preparation, so this comparison would still hold if
  // that preparation changed its output. The literal bytes checked next are what pins the
  // conversion itself.
  EXPECT_EQ(rig.link.Commands(), expected);
  // Literal register bytes: Γ=0x85, Λ=0x88, Π=0x8A, Ω=0x8D, Σ=f.
  EXPECT_EQ(rig.link.Commands()[1], "KX120R2\x85" "A\x88" "A" + std::string(20, ' '));
  // The literal is split before "fH" because a hex escape swallows each hex digit that follows it,
  // and f is one; joined, the compiler would read a single oversized escape.
  EXPECT_EQ(rig.link.Commands()[3], "KX1000% EK\x8AT\x8D" "fH");
  // Each of these twelve capitals except the sigma has a Latin twin, so the footer reads as plain
  // Latin letters with f for the sigma.
  EXPECT_EQ(rig.link.Commands()[6], "KXCO EYXAPIfTOYME\r\n");

  // One flag for each of the twelve commands, in sending order. The single -1 is the sixth, the
  // line of dashes that opens the footer; the footer texts and empty lines after it are sent with
  // 0 again.
  std::vector<std::int16_t> silent;
  for (const auto& sent : rig.link.sent) silent.push_back(sent.silent);
  EXPECT_EQ(silent, (std::vector<std::int16_t>{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0}));
  // The footer record raised this flag during the job. It has to be down again once the block is
  // out, since the same variable outlives the job and the next one would start with it.
  EXPECT_EQ(rig.FooterPending, 0);
}

// The file is gone through twice: one pass counts the lines and lets events through at each, then
// the maximum is set once and the second pass moves the progress value from 1 to the count.
// Setting the maximum before the first value keeps the value within range.
TEST(InterpreterExample, CountsLinesLettingEventsThroughThenAdvancesProgress) {
  InterpreterRig rig;
  // No line here is a record, so what reaches the view is progress alone. The empty third line is
  // counted too, which gives 4 and not 3.
  rig.Run({" xx", " yy", "", " zz"});
  std::vector<std::string> kinds;
  std::vector<int> numbers;
  // Keeps the three kinds of call under test and drops others, so the check is about their order
  // relative to each other and not about the full list of view calls.
  for (const auto& call : rig.view.calls) {
    if (call.kind == "events" || call.kind == "max" || call.kind == "value") {
      kinds.push_back(call.kind);
      numbers.push_back(call.number);
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"events", "events", "events", "events", "max", "value",
                                             "value", "value", "value"}));
  // The four zeros belong to the events calls, which carry no number of their own; 4 is the
  // maximum, and 1 to 4 are the values after each line.
  EXPECT_EQ(numbers, (std::vector<int>{0, 0, 0, 0, 4, 1, 2, 3, 4}));
  EXPECT_EQ(rig.interpreter.LineCount(), 4);
}

// With no lines there is neither an events call nor a maximum of 0: the view is not touched at
// all, so the progress display stays as the previous job left it.
TEST(InterpreterExample, EmptyFileSendsNothingAndKeepsTheProgressMaximum) {
  InterpreterRig rig;
  rig.RunBytes("");
  EXPECT_TRUE(rig.link.sent.empty());
  EXPECT_TRUE(rig.view.calls.empty());
  EXPECT_EQ(rig.interpreter.LineCount(), 0);
}

// ---------------------------------------------------------------------------
// Line ends

struct LineEndCase {
  // Also states the rule or the odd input of the row, since the bytes alone are hard to read in a
  // failure message.
  const char* name;
  std::string bytes;
  // Same type as the interpreter's line count. It is checked apart from the commands because a
  // line can be counted and still send nothing.
  std::int64_t lines;
  Commands commands;
};

class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

// Line count and commands are both needed: a wrong split may leave the count right and shift the
// columns, or the other way round.
TEST_P(LineEnds, CarriageReturnEndsALineLineFeedAloneDoesNot) {
  InterpreterRig rig;
  rig.RunBytes(GetParam().bytes);
  EXPECT_EQ(rig.interpreter.LineCount(), GetParam().lines);
  EXPECT_EQ(rig.link.Commands(), GetParam().commands);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineEnds,
    ::testing::Values(
        LineEndCase{"crlf", " pay  1\r\n pay  2\r\n", 2, {"KXT1", "KXCL", "KXT2", "KXCL"}},
        LineEndCase{"cr_alone", " pay  1\r pay  2\r", 2, {"KXT1", "KXCL", "KXT2", "KXCL"}},
        LineEndCase{"last_line_without_end", " pay  1\r\n pay  2", 2, {"KXT1", "KXCL", "KXT2", "KXCL"}},
        LineEndCase{"line_feed_alone_stays_in_the_line", " pay  1\n pay  2\r\n", 1, {"KXT1", "KXCL"}},
        LineEndCase{"line_feed_first_shifts_the_columns", "\n pay  1\r\n", 1, {}},
        LineEndCase{"cr_cr_lf_is_two_lines", " pay  1\r\r\n pay  2", 3, {"KXT1", "KXCL", "KXT2", "KXCL"}},
        LineEndCase{"only_line_ends", "\r\n\r\n\r", 3, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// VAT categories and departments

struct VatCase {
  const char* name;
  // Position is meaning: the first rate is category 1 and the fifth is category 5, and that number
  // is what follows R in the sale command.
  std::array<double, 5> rates;
  std::string rate_field;
  // "true" lets the department column take the place of the VAT category; "fals" leaves that
  // column unused.
  std::string ddep;
  std::string department;
  Edition edition;
  std::string vat;  // empty: the line is refused
};

class VatCategories : public ::testing::TestWithParam<VatCase> {};

// Each row is one sale of quantity 1.000, which keys no quantity command, so an accepted line
// gives exactly one command and a refused one gives none.
TEST_P(VatCategories, CategoryOrDepartmentKeyed) {
  const VatCase& c = GetParam();
  InterpreterRig rig(c.edition);
  // Replaces the file that the rig's constructor wrote. It must come before Run, because the rates
  // are read while the job is interpreted.
  rig.folder.WriteVats(c.rates);
  Parameters settings = ExampleSettings();
  settings.ddep = c.ddep;
  rig.Run({SaleLine(kGala, "1.000", "1.20", c.rate_field, c.department)}, settings);
  if (c.vat.empty()) {
    EXPECT_TRUE(rig.link.sent.empty());
    auto boxes = rig.view.Boxes();
    // Has to be an ASSERT: with an EXPECT the test would go on to index an empty list when no box
    // was shown.
    ASSERT_EQ(boxes.size(), 1u);
    // Compared byte for byte, including the blank at the end.
    EXPECT_EQ(boxes[0].text, "Ανύπαρκτη κατηγορία ΦΠΑ ");
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_EQ(boxes[0].icon, BoxIcon::Exclamation);
    EXPECT_EQ(boxes[0].buttons, BoxButtons::Ok);
  } else {
    EXPECT_TRUE(rig.view.Boxes().empty());
    // The description is the full 24-column field, as the line continues past it to the rate even
    // when that rate is blank.
    EXPECT_EQ(rig.link.Commands(), (Commands{"KX120R" + c.vat + P(Pad(kGala, 24), true)}));
  }
}

// Zero stands in both category 4 and category 5, which lets the table show which of two equal
// rates is taken.
constexpr std::array<double, 5> kRates{23.0, 13.0, 6.5, 0.0, 0.0};

// Both sides are brought to two decimals before they are compared, so 6.125 in the file equals
// 6.13 on the line and the reverse. Of equal rates the higher category wins: 13 in categories 2
// and 3 gives 3. A blank rate gives 5 whatever category 5 holds. With departments on, a filled
// department replaces the category even if the rate matches none, as rate 24 with department 3
// gives R3. Ten is keyed as 0, 11 to 14 as A to D, and 15 and 16 depend on the edition: E and F,
// or G and H.
INSTANTIATE_TEST_SUITE_P(
    Table, VatCategories,
    ::testing::Values(
        VatCase{"whole_number", kRates, "23", "fals", "", Edition::General, "1"},
        VatCase{"two_decimals", kRates, "13.00", "fals", "", Edition::General, "2"},
        VatCase{"decimal_comma", kRates, "6,5", "fals", "", Edition::General, "3"},
        VatCase{"decimal_point", kRates, "6.50", "fals", "", Edition::General, "3"},
        VatCase{"padded", kRates, " 23  ", "fals", "", Edition::General, "1"},
        VatCase{"zero_matches_the_higher_zero_category", kRates, "0.00", "fals", "",
                Edition::General, "5"},
        VatCase{"same_rate_twice_higher_category_wins", {23, 13, 13, 24, 0}, "13", "fals", "",
                Edition::General, "3"},
        VatCase{"blank_rate_gives_5", kRates, "", "fals", "", Edition::General, "5"},
        VatCase{"blank_rate_gives_5_without_zero_category", {23, 13, 6.5, 9, 24}, "", "fals", "",
                Edition::General, "5"},
        VatCase{"third_decimal_rounded_alike", {6.125, 1, 2, 3, 4}, "6.13", "fals", "",
                Edition::General, "1"},
        VatCase{"third_decimal_on_the_line", {6.13, 1, 2, 3, 4}, "6.125", "fals", "",
                Edition::General, "1"},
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
        VatCase{"department_blank_keeps_category", kRates, "13", "true", "   ", Edition::General,
                "2"},
        VatCase{"department_blank_no_category", kRates, "24", "true", "", Edition::General, ""},
        VatCase{"department_ignored_when_off", kRates, "13", "fals", "15", Edition::General, "2"}),
    [](const auto& row) { return std::string(row.param.name); });

// The file is removed after the rig was built, since the constructor writes it. With five zero
// rates the 0 on the first line takes the highest match, category 5, while 23 matches nothing and
// is refused with a box; the job itself goes on.
TEST(InterpreterVat, MissingVatFileReadsEveryCategoryAsZero) {
  InterpreterRig rig;
  std::filesystem::remove(rig.folder.File("vats.dat"));
  rig.Run({SaleLine(kGala, "1.000", "1.20", "0"), SaleLine(kGala, "1.000", "1.20", "23")});
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX120R5" + P(Pad(kGala, 24), true)}));
  EXPECT_EQ(rig.view.Boxes().size(), 1u);
}

// Uses the daily Z callback as a hook in the middle of one job. Rate 23 is category 1 for the
// first sale; the MKZ line then changes that rate to 24, so the same sale line afterwards has no
// category and ends in a box.
TEST(InterpreterVat, EveryLineSeesVatFileAsItIsNow) {
  InterpreterRig rig;
  rig.on_daily_z = [&] { rig.folder.WriteVats({24, 13, 6.5, 0, 0}); };
  rig.Run({SaleLine(kGala, "1.000", "1.20", "23"), " MKZ", SaleLine(kGala, "1.000", "1.20", "23")});
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX120R1" + P(Pad(kGala, 24), true)}));
  EXPECT_EQ(rig.view.Boxes().size(), 1u);
}

// vats.dat is not read for every sale line, but an edit between two sale
// lines is seen by the second, however it was made.
struct VatEditCase {
  const char* name;
  // Runs while the MKZ line is handled, between two sales of the same job, on the folder that
  // holds the vats.dat in use.
  std::function<void(const JobFolder&)> edit;
  // Empty means that the edit leaves 24 in no category, so the second such line is refused like
  // the first.
  std::string second_category;  // of the second sale line, rate 24
};

class InterpreterVatEdit : public ::testing::TestWithParam<VatEditCase> {};

// The sales before the edit make sure the file has already been read: 24 is refused and 13 gives
// R2. After the edit, 24 is tried again, and the result tells whether old rates were still in use.
TEST_P(InterpreterVatEdit, TheNextSaleLineSeesTheEdit) {
  InterpreterRig rig;
  rig.on_daily_z = [&] { GetParam().edit(rig.folder); };
  rig.Run({SaleLine(kGala, "1.000", "1.20", "24"), SaleLine(kGala, "1.000", "1.20", "13"), " MKZ",
           SaleLine(kGala, "1.000", "1.20", "24")});
  Commands expected{"KX120R2" + P(Pad(kGala, 24), true)};
  // A refused line sends nothing, so for the shortened and removed files the 13% sale remains the
  // one command expected.
  if (!GetParam().second_category.empty())
    expected.push_back("KX120R" + GetParam().second_category + P(Pad(kGala, 24), true));
  // The first line's rate is in no category: it is refused with a message.
  EXPECT_EQ(rig.link.Commands(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, InterpreterVatEdit,
    ::testing::Values(
        // In place, the same 40 bytes, the modification time put back.
        VatEditCase{"same_size_in_place",
                    [](const JobFolder& folder) {
                      const std::string path = folder.File("vats.dat");
                      // The word struct is required, since stat is the name of a function as well
                      // as of the type. The time is taken before the write so that it can be put
                      // back afterwards.
                      struct stat before {};
                      ASSERT_EQ(::stat(path.c_str(), &before), 0);
                      // Puts 24 in category 4 and keeps the length at five doubles, so the size
                      // gives no hint of the edit.
                      folder.WriteVats({23, 13, 6.5, 24, 0});
                      // The first entry is the access time and the second the modification time;
                      // both get the old modification time.
                      const struct timespec times[2] = {before.st_mtim, before.st_mtim};
                      // After this, size and modification time are what they were, so a check on
                      // those two alone would miss the edit. The inode's change time cannot be set
                      // this way and does move.
                      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                    },
                    "4"},
        VatEditCase{"replaced_by_rename",
                    [](const JobFolder& folder) {
                      // Written under another name and then renamed over the old file, so vats.dat
                      // becomes a different file at the same path. Something that kept the old
                      // file open would go on seeing the old rates.
                      folder.WriteVats({24, 13, 6.5, 0, 0}, "vats.new");
                      ASSERT_EQ(std::rename(folder.File("vats.new").c_str(), folder.File("vats.dat").c_str()), 0);
                    },
                    "1"},
        VatEditCase{"shortened", [](const JobFolder& folder) { folder.Write("vats.dat", std::string(8, '\0')); },
                    ""},
        VatEditCase{"removed",
                    [](const JobFolder& folder) { std::filesystem::remove(folder.File("vats.dat")); }, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// These texts are what the category search compares, so the rate in the file and the rate on the
// line must round and print alike.
TEST(InterpreterVat, RatesWithTwoDecimals) {
  EXPECT_EQ(RateWithTwoDecimals(23), "23.00");
  EXPECT_EQ(RateWithTwoDecimals(6.5), "6.50");
  // An exact tie in binary, so rounding half to even would give 6.12. The half goes up instead, as
  // the VAT table expects when it matches 6.125 with 6.13.
  EXPECT_EQ(RateWithTwoDecimals(6.125), "6.13");
  EXPECT_EQ(RateWithTwoDecimals(6.135), "6.14");
  // The carry runs through to the whole part and adds a digit.
  EXPECT_EQ(RateWithTwoDecimals(9.995), "10.00");
  EXPECT_EQ(RateWithTwoDecimals(0.1 + 0.2), "0.30");
  // A value that rounds to zero loses its minus sign; "-0.00" would be a different text from the
  // "0.00" of a zero rate.
  EXPECT_EQ(RateWithTwoDecimals(-0.001), "0.00");
  EXPECT_EQ(RateWithTwoDecimals(-6.5), "-6.50");
  // A file can hold bit patterns that are no number. They read as a zero rate and do not end the
  // job.
  EXPECT_EQ(RateWithTwoDecimals(std::nan("")), "0.00");
  // Checks just the leading digits: the point is that a huge value is written out without failing,
  // not what its hundreds of digits are.
  EXPECT_EQ(RateWithTwoDecimals(1e300).substr(0, 2), "10");
  // The line's side of the comparison takes a comma or a point as the decimal separator and gives
  // the same form as the file's side.
  EXPECT_EQ(LineRateWithTwoDecimals("6,5"), "6.50");
  EXPECT_EQ(LineRateWithTwoDecimals("13.00"), "13.00");
  EXPECT_EQ(LineRateWithTwoDecimals(",5"), "0.50");
  // A blank stays blank and does not turn into "0.00", which keeps the blank rate, always category
  // 5 in the table above, apart from a written zero.
  EXPECT_EQ(LineRateWithTwoDecimals(""), "");
  // Text that is no number comes back as text, here with its points turned to commas, so it equals
  // no rate and the line is refused.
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
  // Given as it stands before preparation and passed through P in the test, so a row shows the cut
  // and the prefix without register bytes.
  std::string expected_text;  // before preparation
};

class Descriptions : public ::testing::TestWithParam<DescriptionCase> {};

// Runs one long description through each family and setting, to show which columns are taken and
// whether the quantity is put in front.
TEST_P(Descriptions, TextOfTheSaleCommand) {
  const DescriptionCase& c = GetParam();
  InterpreterRig rig;
  Parameters settings = ExampleSettings();
  settings.ecrt = c.ecrt;
  settings.descpr = c.descpr;
  settings.qua = c.qua;
  // 27 characters, filling columns 20 to 46. That is longer than the 24 and 20 columns taken, so
  // each cut shows, and it still ends before the longest quantity, which starts in column 48.
  const std::string description = "\xC3\xC1\xCB\xC1 \xD6\xD1\xC5\xD3\xCA\xCF 123456789ABCDEF";
  rig.Run({SaleLine(description, c.quantity, "1.20", "13")}, settings);
  // Stops here when nothing was sent, because taking the last element of an empty list is
  // undefined.
  ASSERT_FALSE(rig.link.sent.empty());
  // The last command is the sale. Quantities other than one key their own command before it, which
  // these rows do not check.
  EXPECT_EQ(rig.link.Commands().back(), "KX120R2" + P(c.expected_text, true));
}

const std::string kField24 = "\xC3\xC1\xCB\xC1 \xD6\xD1\xC5\xD3\xCA\xCF 123456789ABC";  // columns 20-43
// Built from the constant above, which works because constants in one source file are initialized
// in the order they are written.
const std::string kField20 = kField24.substr(0, 20);                                      // columns 20-39

// With pos21 the prefix takes room from the description. "2* " leaves 17 characters and "12* " or
// "-2* " leaves 16, 20 in total; with decimals the total is 19, as "0,500* " leaves 12 and
// "123,250* " leaves 10. One piece, or a quantity without its decimals such as "5", gets no
// prefix. Spelling matters: descpr "TRUE" still sends the text but no prefix. The vorav rows show
// the plain 24 columns whatever qua says, and other families send an empty text.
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
        DescriptionCase{"pos21_prefix_needs_descpr_true", "pos21", "TRUE", "true", "2.000",
                        kField20},
        DescriptionCase{"other_family_no_text", "TECFP", "true", "true", "2.000", ""},
        DescriptionCase{"descpr_fals_no_text", "vorav", "fals", "true", "2.000", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(InterpreterSale, DescriptionUpperCasedBeforePreparation) {
  InterpreterRig rig;
  rig.Run({SaleLine(kGalaSmall + " milk", "1.000", "1.20", "13")});
  // γάλα becomes ΓΆΛΑ: the accented capital, not the Latin A of the accent replacement.
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX120R2" + P(Pad("\xC3\xA2\xCB\xC1 MILK", 24), true)}));
}

// The discount record comes first so that there is a previous text to leak. With descriptions off
// the sale must carry the empty text and not that discount's.
TEST(InterpreterSale, DescprFalsGivesEmptyTextWhateverCameBefore) {
  InterpreterRig rig;
  Parameters settings = ExampleSettings();
  settings.descpr = "fals";
  rig.Run({Record("mod", 7, "1.00").At(17, kEkptosi), SaleLine(kGala, "1.000", "1.20", "13")},
          settings);
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX100GE" + P(kEkptosi), "KX120R2" + P("", true)}));
}

TEST(InterpreterSale, PriceFieldOfSixSpacesIsOneAndPriceIsTrimmed) {
  InterpreterRig rig;
  // Built by hand because the line has to stop right after the blanks, which fill columns 57 to
  // 62. The price is then exactly six blanks and counts as a bare 1, giving KX1 and not 100
  // hundredths.
  std::string six_spaces = Line().At(1, " PLU").At(20, kGala).EndingAt(54, "1.000").At(57, "      ");
  rig.Run({six_spaces, SaleLine(kGala, "1.000", "2.50", "")});
  // A blank rate field gives category 5, and the first line ends before the rate.
  EXPECT_EQ(rig.link.Commands(),
            (Commands{"KX1R5" + P(Pad(kGala, 24), true), "KX250R5" + P(Pad(kGala, 24), true)}));
}

// The letter after "true" selects the kind of code. N and A both print the code after the sale; X,
// tried last, prints none and leaves the sale as it is.
TEST(InterpreterSale, ItemCodeNumericAndAlphanumeric) {
  for (const std::string mode : {"true N", "true A"}) {
    InterpreterRig rig(Edition::Vanta);
    Parameters settings = ExampleSettings();
    // Blanks are added after the letter to show that the setting is accepted with trailing
    // padding.
    settings.CODEPR = mode + "  ";
    rig.Run({SaleLine(kGala, "1.000", "1.20", "13", "", "00000000012345")}, settings);
    // The code line after the sale: the code, its kind letter dropped, in brackets.
    ASSERT_EQ(rig.link.sent.size(), 2u) << mode;
    EXPECT_EQ(rig.link.Commands()[0], "KX120R2" + P(Pad(kGala, 24), true)) << mode;
    // Just the start and the end of the code line are checked; the wording between them is left
    // open.
    EXPECT_TRUE(rig.link.Commands()[1].starts_with("KXCI ")) << mode;
    EXPECT_TRUE(rig.link.Commands()[1].ends_with(": [00000000012345]")) << mode;
  }
  InterpreterRig rig(Edition::Vanta);
  Parameters settings = ExampleSettings();
  settings.CODEPR = "true X";
  rig.Run({SaleLine(kGala, "1.000", "1.20", "13", "", "00000000012345")}, settings);
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX120R2" + P(Pad(kGala, 24), true)}));
}

// ---------------------------------------------------------------------------
// Discounts, surcharges and subtotals

struct ModifierCase {
  const char* name;
  // One complete record. The value starts in column 7 and, on mod records, the text in column 17.
  std::string record;
  std::string ecrt;
  Commands commands;
};

class Modifiers : public ::testing::TestWithParam<ModifierCase> {};

// Each record stands alone in its job, so no sale, subtotal or payment adds commands to those
// listed.
TEST_P(Modifiers, ComposerCommands) {
  InterpreterRig rig;
  Parameters settings = ExampleSettings();
  settings.ecrt = GetParam().ecrt;
  rig.Run({GetParam().record}, settings);
  EXPECT_EQ(rig.link.Commands(), GetParam().commands);
}

// On a mod record a minus means a discount: "KX- " is sent first and the amount follows without
// its sign, in hundredths, so -2.50 gives 250GE. On a dis record the sign works the other way:
// 1.50 is a discount with two KXST before the minus, and -1.50 is a surcharge with one KXST and no
// minus. A percentage of zero, or a percent sign alone, sends nothing, not even the minus; a blank
// dis value sends nothing either.
INSTANTIATE_TEST_SUITE_P(
    Table, Modifiers,
    ::testing::Values(
        ModifierCase{"percent_surcharge", Record("mod", 7, "10.00%").At(17, kEkptosi), "vorav",
                     {"KX1000% " + P(kEkptosi)}},
        ModifierCase{"percent_discount", Record("mod", 7, "-10.00%").At(17, kEkptosi), "vorav",
                     {"KX- ", "KX1000% " + P(kEkptosi)}},
        ModifierCase{"amount_discount", Record("mod", 7, "-2.50").At(17, kEkptosi), "vorav",
                     {"KX- ", "KX250GE" + P(kEkptosi)}},
        ModifierCase{"amount_surcharge", Record("mod", 7, "2,50").At(17, kEkptosi), "vorav",
                     {"KX250GE" + P(kEkptosi)}},
        ModifierCase{"right_aligned_value", Record("mod", 7, "  -2.50").At(17, kEkptosi), "vorav",
                     {"KX- ", "KX250GE" + P(kEkptosi)}},
        ModifierCase{"text_trimmed", Record("mod", 7, "2.50").At(19, "ab  "), "TECFP",
                     {"KX250GE" + P("ab")}},
        ModifierCase{"pos21_has_no_text", Record("mod", 7, "2.50").At(17, kEkptosi), "pos21",
                     {"KX250GE" + P("")}},
        ModifierCase{"percent_zero_discount_not_sent", Record("mod", 7, "-0.00%"), "vorav", {}},
        ModifierCase{"percent_zero_surcharge_not_sent", Record("mod", 7, "0%"), "vorav", {}},
        ModifierCase{"percent_sign_alone_not_sent", Record("mod", 7, "%"), "vorav", {}},
        ModifierCase{"receipt_discount", Record("dis", 7, "1.50"), "vorav",
                     {"KXST", "KXST", "KX- ", "KX150GE"}},
        ModifierCase{"receipt_surcharge", Record("dis", 7, "-1.50"), "vorav",
                     {"KXST", "KX150GE"}},
        ModifierCase{"receipt_discount_right_aligned", Record("dis", 7, "   12.50"), "vorav",
                     {"KXST", "KXST", "KX- ", "KX1250GE"}},
        ModifierCase{"receipt_discount_blank", Record("dis", 7, "        "), "vorav", {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(InterpreterSubtotal, ZeroSubtotalDecidesWhetherAZeroPaymentIsKeyed) {
  InterpreterRig rig;
  // The amount takes nine columns from 11, right-aligned. When it is keyed, zero keeps all three
  // digits and gives KX000T1.
  auto pay_zero = Record("to", 8, "1").At(11, "     0.00");
  rig.Run({pay_zero, Record("sut", 7, "12.50"), pay_zero, Record("sut", 7, "0"), pay_zero,
           Record("sut", 7, "abc"), pay_zero, Record("sut", 7, "0,00"), pay_zero,
           Record("sut", 7, ""), pay_zero});
  // The keyed payments all look the same, so what this checks is how many of the six are keyed as
  // the remembered subtotal changes, including after a text that is no number and after an empty
  // one.
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX000T1", "KX000T1", "KX000T1"}));
}

// ---------------------------------------------------------------------------
// Payments

struct PaymentCase {
  const char* name;
  Edition edition;
  // The payment mode. It decides whether the key comes from the record, from the mode itself, or
  // whether one fixed closing replaces the single payments.
  std::string curr;
  std::vector<std::string> lines;
  Commands commands;
};

class Payments : public ::testing::TestWithParam<PaymentCase> {};

TEST_P(Payments, ComposerCommands) {
  InterpreterRig rig(GetParam().edition);
  Parameters settings = ExampleSettings();
  settings.curr = GetParam().curr;
  rig.Run(GetParam().lines, settings);
  EXPECT_EQ(rig.link.Commands(), GetParam().commands);
}

// Key in column 8 and a nine-character amount in columns 11 to 19, the layout that the next two
// constants also follow.
const std::string kPay1 = Record("to", 8, "1").At(11, "    12.50");
const std::string kPay3 = Record("to", 8, "3").At(11, "     1.00");
// A full amount field of blanks. The editions disagree on this one, unlike the single blank below.
const std::string kPayBlank = Record("to", 8, "1").At(11, "         ");
// The line ends in column 11 after one blank, so the amount field is present but not full; no
// edition tested sends a command for it.
const std::string kPayOneSpace = Record("to", 8, "1").At(11, " ");
// Ends right after the marker, so neither key nor amount column exists.
const std::string kPayNoKey = Line().At(1, " to");

// Mode 0 takes the key from the record. Mode 3 overrides it, as a record with key 1 gives T3. Mode
// 2 drops the amounts and sends KXST and KXT2 once for the whole receipt, however many payment
// records there are, and nothing after a non-zero subtotal. A full blank amount gives a bare KXT1
// in two editions and is skipped in Vanta1; a record without a key or amount column is skipped
// without stopping the payments after it.
INSTANTIATE_TEST_SUITE_P(
    Table, Payments,
    ::testing::Values(
        PaymentCase{"amount_and_key", Edition::General, "0", {kPay1}, {"KX1250T1"}},
        PaymentCase{"three_payments_mode_0", Edition::General, "0", {kPay1, kPay3, kPay1},
                    {"KX1250T1", "KX100T3", "KX1250T1"}},
        PaymentCase{"mode_1", Edition::General, "1", {kPay1}, {"KX1250T1"}},
        PaymentCase{"mode_3", Edition::Vanta, "3", {kPay1}, {"KX1250T3"}},
        PaymentCase{"mode_2_three_payments_once", Edition::General, "2", {kPay1, kPay3, kPay1},
                    {"KXST", "KXT2"}},
        PaymentCase{"mode_2_blank_records_too", Edition::Vanta1, "2",
                    {kPayNoKey, kPay3, kPayBlank}, {"KXST", "KXT2"}},
        PaymentCase{"mode_2_after_non_zero_subtotal", Edition::General, "2",
                    {Record("sut", 7, "1.00"), kPay1}, {}},
        PaymentCase{"no_key_column", Edition::General, "0", {kPayNoKey, kPay1}, {"KX1250T1"}},
        PaymentCase{"no_amount_column", Edition::General, "0", {Record("to", 8, "1")}, {}},
        PaymentCase{"one_space_amount", Edition::General, "0", {kPayOneSpace}, {}},
        PaymentCase{"one_space_amount_vanta1", Edition::Vanta1, "0", {kPayOneSpace}, {}},
        PaymentCase{"blank_amount_ermolux_goes_on", Edition::General, "0", {kPayBlank}, {"KXT1"}},
        PaymentCase{"blank_amount_vanta_goes_on", Edition::Vanta, "0", {kPayBlank}, {"KXT1"}},
        PaymentCase{"blank_amount_vanta1_skipped", Edition::Vanta1, "0", {kPayBlank}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// A closing payment without a key still sends its two commands, the first with nothing after the
// T. The -1 must be on the KXCL as well as on the payment.
TEST(InterpreterPayment, ClosingPaymentSendsSilently) {
  InterpreterRig rig;
  rig.Run({" pay  3", " pay"});
  EXPECT_EQ(rig.link.Commands(), (Commands{"KXT3", "KXCL", "KXT", "KXCL"}));
  for (const auto& sent : rig.link.sent) EXPECT_EQ(sent.silent, -1) << sent.command;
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

class Comments : public ::testing::TestWithParam<CommentCase> {};

// Silent is 0 on the line of dashes too, unlike the dashes that open the footer, which go out with
// -1.
TEST_P(Comments, CommandsAndSilentFlag) {
  const CommentCase& c = GetParam();
  InterpreterRig rig(c.edition);
  Parameters settings = ExampleSettings();
  settings.ecrt = c.ecrt;
  settings.comment = c.comment;
  rig.Run({Record("com", 7, c.text)}, settings);
  EXPECT_EQ(rig.link.Commands(), c.commands);
  for (const auto& sent : rig.link.sent) EXPECT_EQ(sent.silent, 0) << sent.command;
}

// 48 characters from column 7: ten digits, then letters, so each cut shows.
const std::string kCommentText = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";
// Parentheses matter here: with braces the string would be made of two characters, the one with
// code 20 and a dash.
const std::string kDashes20(20, '-');

// Vanta and Vanta1 take 40 characters, or 20 for pos21, and send one command; the General edition
// takes 20 for both families tested and adds a line of dashes. 40 characters end at the second D:
// ten digits, 26 letters and four more. Trailing blanks are kept, unlike in discount texts. The
// setting counts as on for "true" and "TRUE" but not for "True".
INSTANTIATE_TEST_SUITE_P(
    Table, Comments,
    ::testing::Values(
        CommentCase{"vanta_vorav_40", Edition::Vanta, "vorav", "true", kCommentText,
                    {"KXCO " + P("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZABCD")}},
        CommentCase{"vanta1_other_family_40", Edition::Vanta1, "TECFP", "TRUE", kCommentText,
                    {"KXCO " + P("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZABCD")}},
        CommentCase{"vanta_pos21_20", Edition::Vanta, "pos21", "true", kCommentText,
                    {"KXCO " + P("0123456789ABCDEFGHIJ")}},
        CommentCase{"vanta_short_text_spaces_kept", Edition::Vanta, "vorav", "true", "ab  ",
                    {"KXCO " + P("AB  ")}},
        CommentCase{"ermolux_vorav_20_and_dashes", Edition::General, "vorav", "true", kCommentText,
                    {"KXCO " + P("0123456789ABCDEFGHIJ"), "KXCO " + kDashes20}},
        CommentCase{"ermolux_pos21_20_and_dashes", Edition::General, "pos21", "true", kCommentText,
                    {"KXCO " + P("0123456789ABCDEFGHIJ"), "KXCO " + kDashes20}},
        CommentCase{"ermolux_greek_upper_cased", Edition::General, "vorav", "true", kGalaSmall,
                    {"KXCO " + P("\xC3\xA2\xCB\xC1"), "KXCO " + kDashes20}},
        CommentCase{"comments_off", Edition::Vanta, "vorav", "fals", kCommentText, {}},
        CommentCase{"comments_mixed_case_is_off", Edition::General, "vorav", "True", kCommentText,
                    {}}),
    [](const auto& row) { return std::string(row.param.name); });

// The first footer record stands before the payment, yet its text is sent after it: footer lines
// are held back until the file is done and then go out in file order under one line of dashes.
TEST(InterpreterFooter, TwoFooterLinesGiveTheFooterBlockAtTheEnd) {
  for (Edition edition : {Edition::General, Edition::Vanta, Edition::Vanta1}) {
    InterpreterRig rig(edition);
    rig.Run({Record("foo", 7, "first line 123456789"), " pay  1", Record("foo", 7, kGalaSmall)});
    // The first text has 20 characters and is cut to 18, which drops the final 89. Unlike
    // comments, footer texts are given to the preparation as written, without being upper-cased
    // first.
    EXPECT_EQ(rig.link.Commands(),
              (Commands{"KXT1", "KXCL", "KXCO ------------------",
                        "KXCO " + F("first line 1234567") + "\r\n", "KXCO " + F(kGalaSmall) + "\r\n",
                        "KXCO", "KXCO", "KXCO", "KXCO", "KXCO"}));
    std::vector<std::int16_t> silent;
    for (const auto& sent : rig.link.sent) silent.push_back(sent.silent);
    // The two commands of the closing payment and the dashes are -1; the two footer texts and the
    // five empty lines are 0.
    EXPECT_EQ(silent, (std::vector<std::int16_t>{-1, -1, -1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rig.FooterPending, 0);
  }
}

// Two ways to have no footer: the record is there but comments are off, or comments are on and
// there is no record. In both, the dashes and the empty lines stay away as well, not just the
// text.
TEST(InterpreterFooter, CommentsOffOrNoFooterRecordSendsNoFooterBlock) {
  InterpreterRig off;
  Parameters settings = ExampleSettings();
  settings.comment = "fals";
  off.Run({Record("foo", 7, "thanks"), " pay  1"}, settings);
  EXPECT_EQ(off.link.Commands(), (Commands{"KXT1", "KXCL"}));
  EXPECT_EQ(off.FooterPending, 0);

  InterpreterRig none;
  none.Run({" pay  1"});
  EXPECT_EQ(none.link.Commands(), (Commands{"KXT1", "KXCL"}));
}

// A job that stopped after its footer lines were read (a failure part-way)
// leaves nothing behind: the next customer's receipt gets no footer of its.
TEST(InterpreterFooter, AFooterPendingFromAnEarlierJobIsNotPrintedOnTheNext) {
  InterpreterRig rig;
  // Puts the shared flag in the state such a stopped job leaves. This job has no footer record, so
  // the interpreter has to clear the flag itself before it decides on the footer at the end.
  rig.FooterPending = -1;
  rig.Run({" pay  1"});
  EXPECT_EQ(rig.link.Commands(), (Commands{"KXT1", "KXCL"}));
  EXPECT_EQ(rig.FooterPending, 0);
}

// ---------------------------------------------------------------------------
// Programming commands and the daily Z report

struct ProgrammingCase {
  const char* name;
  std::string line;
  Commands commands;
};

class Programming : public ::testing::TestWithParam<ProgrammingCase> {};

// The commands are the prepared text itself, with no KX in front, so the expected values are whole
// commands.
TEST_P(Programming, PrefixAndLetterCase) {
  InterpreterRig rig;
  rig.Run({GetParam().line});
  EXPECT_EQ(rig.link.Commands(), GetParam().commands);
}

// The text starts in column 6 and is trimmed and upper-cased; one that then begins with KY goes as
// it is, and others get KP in front. In " PRGKY12" the K sits in column 5 and is lost, which
// leaves Y12 and so KPY12. The last row fills columns 6 to 94 with ones, so the 2 in column 95 is
// the last character taken and the 3 is dropped.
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
                        " PRG " + std::string(89, '1') + "23", {P("KP" + std::string(89, '1') + "2")}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(InterpreterDailyZ, RunsTheReportInFileOrder) {
  InterpreterRig rig;
  // Sends on the same link as the interpreter, so the report's command lands in the one list and
  // its place shows that the report ran between the two payments, not before or after the job.
  rig.on_daily_z = [&] { rig.link.SendCommand("KX021T1", rig.LastAnswer, 0); };
  rig.Run({" pay  1", " Mkz", " pay  2"});
  EXPECT_EQ(rig.link.Commands(), (Commands{"KXT1", "KXCL", "KX021T1", "KXT2", "KXCL"}));
}

// ---------------------------------------------------------------------------
// Failures passed to the caller

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// Written with try and catch because EXPECT_THROW would check the type but not the number that
// callers receive.
TEST(InterpreterFailure, MissingFileFailsBeforeAnythingIsSent) {
  InterpreterRig rig;
  try {
    rig.interpreter.getdata(rig.folder.File("absent.1"), ExampleSettings());
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), failure_number::kFileNotFound);
  }
  EXPECT_TRUE(rig.link.sent.empty());
  // No progress call either: opening fails before the counting pass begins.
  EXPECT_TRUE(rig.view.calls.empty());
}

// A directory stands in for an unreadable file: it exists, so the path is found, but its bytes
// cannot be read. That has to surface as a Failure and not be taken for an empty job.
TEST(InterpreterFailure, UnreadableFileIsAFailureWithANumber) {
  InterpreterRig rig;
  std::filesystem::create_directory(rig.folder.File("dir.1"));
  EXPECT_THROW(rig.interpreter.getdata(rig.folder.File("dir.1"), ExampleSettings()), Failure);
  EXPECT_TRUE(rig.link.sent.empty());
}

// A converter that fails on its n-th text.
class FailingConverter : public CodePageConverter {
 public:
  // Counted from 1, over the life of one converter. A new converter starts again at zero, so the
  // failure comes only where the same object is given that many texts.
  explicit FailingConverter(int fail_at) : fail_at_(fail_at) {}
  void SetInput(const std::string& text, std::int16_t) override {
    // Throws before the text is stored, so a failed call leaves the previous text in place.
    if (++count_ == fail_at_) throw Failure(57, "converter failed");
    text_ = text;
  }
  std::string Output() override { return text_; }

 private:
  int fail_at_;
  int count_ = 0;
  std::string text_;
};

// The sale description is the first text and passes; the closing payment has none; the discount
// text is the second and fails. Of the remaining lines nothing is sent, neither the second payment
// nor a footer, while the commands already sent stay sent.
TEST(InterpreterFailure, PreparationFailureEndsTheJobAtThatLine) {
  InterpreterRig rig(Edition::General, [] { return std::make_unique<FailingConverter>(2); });
  // Taken after the rig is built, so its own open files are in both counts and what is compared is
  // the print file opened by the job.
  int before = OpenDescriptors();
  try {
    rig.Run({SaleLine(kGala, "1.000", "1.20", "13"), " pay  1",
             Record("mod", 7, "1.00").At(17, kEkptosi), " pay  2", Record("foo", 7, "x")});
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    // Number and description must arrive unchanged, not wrapped in or replaced by another failure.
    EXPECT_EQ(failure.number(), 57);
    EXPECT_EQ(failure.description(), "converter failed");
  }
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX120R2" + P(Pad(kGala, 24), true), "KXT1", "KXCL"}));
  // The job is left by an exception, and the print file must be closed on that way out too.
  EXPECT_EQ(OpenDescriptors(), before);
}

// A failure inside the callback passes through the interpreter to the caller. The payment before
// the report has been sent; the one after it must not be.
TEST(InterpreterFailure, DailyZFailureEndsTheJob) {
  InterpreterRig rig;
  rig.on_daily_z = [] { throw Failure(75, "report failed"); };
  EXPECT_THROW(rig.Run({" pay  1", " MKZ", " pay  2"}), Failure);
  EXPECT_EQ(rig.link.Commands(), (Commands{"KXT1", "KXCL"}));
}

// ---------------------------------------------------------------------------
// Bad input never crashes or hangs

struct BadInputCase {
  const char* name;
  // Raw bytes and not a list of lines, since several rows are about missing line ends and zero
  // bytes.
  std::string bytes;
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// Damaged input is interpreted, or refused whole by the job check before
// anything is sent; no other failure comes out.
TEST_P(BadInput, InterpretedWithoutFailure) {
  // Nine runs for each input, three editions by three families, because the column cuts and
  // commands differ between them. Each has a new rig, so commands of one run cannot hide in
  // another.
  for (Edition edition : {Edition::General, Edition::Vanta, Edition::Vanta1}) {
    for (const char* ecrt : {"vorav", "pos21", "TECFP"}) {
      InterpreterRig rig(edition);
      Parameters settings = ExampleSettings();
      settings.ecrt = ecrt;
      // Quantity prefix, departments and item codes are switched on together so that the damaged
      // fields reach the code that reads them.
      settings.qua = "true";
      settings.ddep = "true";
      settings.CODEPR = "true A";
      try {
        rig.RunBytes(GetParam().bytes, settings);
      } catch (const JobRefused&) {
        // A refusal is a valid outcome, but only as a whole: commands sent before it would leave
        // half a receipt on the register.
        EXPECT_TRUE(rig.link.sent.empty()) << ecrt;
      } catch (const std::exception& error) {
        // Does not end the test, so the other combinations still run; the family is in the message
        // because the input's name alone would not tell them apart.
        ADD_FAILURE() << ecrt << ": " << error.what();
      }
    }
  }
}

// The step 73 is odd, so 256 steps visit each byte value once and 4096 steps do so 16 times, with
// carriage returns, line feeds and zero bytes among them. The sequence is the same on each run, so
// a failure can be repeated.
std::string Binary() {
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 73 + 11) & 0xFF));
  return bytes;
}

// The zero-byte row gives the length 7 because a string built from the literal alone would end at
// its first zero. The long rows put 100000 characters behind a marker. 1e999 is beyond the range
// of a double, and the signs and separators without digits look like numbers but are not. In the
// last row each line stops right after its marker, so its fields lie past the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadInputCase{"binary_bytes", Binary()},
        BadInputCase{"nul_bytes", std::string(" PLU\0\0\0", 7) + "\r\n" + std::string(300, '\0')},
        BadInputCase{"long_lines", PrintFile({" PLU" + std::string(100000, '9'),
                                              " PRG" + std::string(100000, 'k'),
                                              " com" + std::string(100000, '\xE1'),
                                              " foo" + std::string(100000, ' ')})},
        BadInputCase{"no_line_end", " PLU" + std::string(200000, '.')},
        BadInputCase{"fields_not_numbers",
                     PrintFile({SaleLine("x", "a.bcd", "1.2.3", "x,y", "zz"),
                                SaleLine("x", "-", "-", "-", "-"),
                                SaleLine("x", "-.---", "--,--", ".", "1"),
                                SaleLine("x", "1e999", "1e999", "1e99", "999"),
                                Record("mod", 7, "--%%--%"), Record("mod", 7, "-"),
                                Record("dis", 7, "-"), Record("dis", 7, "--------"),
                                Record("sut", 7, "+-,.."), Record("to", 8, "x").At(11, "-,-.-"),
                                Record("mod", 7, "-99999999%")})},
        BadInputCase{"only_markers", PrintFile({" PLU", " dis", " sut", " mod", " to", " com",
                                                " foo", " PRG", " pay", " MKZ"})}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(InterpreterBadInput, LongLineKeepsOnlyItsLeadingColumns) {
  InterpreterRig rig;
  // The three blanks fill the department columns 74 to 76, so the long tail begins in column 77,
  // behind the last field of a sale record, and cannot be taken for a department.
  std::string line = SaleLine(kGala, "1.000", "1.20", "13.00", "   ") + std::string(100000, 'x');
  // A lone carriage return separates the two, and the second line has no end at all. Both must
  // give the same command, which shows that the cut tail of the first does not run into the
  // second.
  rig.RunBytes(line + "\r" + line);
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX120R2" + P(Pad(kGala, 24), true),
                                           "KX120R2" + P(Pad(kGala, 24), true)}));
}

}  // namespace
}  // namespace ermolux::testing
