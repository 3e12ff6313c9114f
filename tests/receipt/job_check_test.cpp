// Damaged print files: each row is a job whose second line carries one
// damaged field (or damaged text), run through the translator. A refused job
// gives no plan, so nothing of it is sent, not even the sound sale line
// before the damage, and the failure names the line, the column, the field
// and its text. Damage in texts and in fields that are read as numbers
// reaches the register as the rows show.
#include "receipt/job_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/receipt/translator_fixture.h"

namespace ermolux::testing {
namespace {

using Commands = std::vector<std::string>;

// Takes the size explicitly because building a string from a bare char pointer stops at the first
// NUL. The size counts the embedded NUL but not the literal's terminator: Bytes("10\0%", 4) gives
// '1', '0', NUL, '%'. A size larger than the literal would read past its end.
std::string Bytes(const char* text, std::size_t size) { return std::string(text, size); }

// Written as Windows-1253 bytes, one per letter, because print files have fixed columns counted in
// bytes. The UTF-8 spelling would take eight bytes instead of four and is not what the register
// text is compared with.
const std::string kGala = "\xC3\xC1\xCB\xC1";  // ΓΑΛΑ
// The sound first line of every job and what it sends.
const std::string kSale = SaleLine(kGala, "1.000", "1.50", "23");
// The price 1.50 is expected as 150, without its point, and the quantity 1.000 leaves no trace in
// the command. Rows that are sent usually begin with this string, which shows that damage on the
// second line did not disturb the first.
const std::string kSaleSent = "KX150R1" + P(Pad(kGala, 24), true);

// These names are part of each expected problem and also appear in parentheses in the refusal
// message, so their wording has to match the checker's exactly. The quantity is reported at column
// 48 with its seven columns, leading blanks included: "ab.500" comes back as " ab.500".
const char* const kQuantity = "ποσότητα";
// Refused only where the quantity is blank: "1a5" without a quantity is a problem at column 57,
// while "abc" beside the quantity 1.000 is sent as KX0R1. The reported text is nine columns wide,
// so "1a5" has six blanks in front.
const char* const kPrice = "τιμή";
// Checked at column 74, and only when department mode is on; the same "X9" is refused under
// Departments() and ignored under Settings().
const char* const kDepartment = "τμήμα";
// Reported at column 6 with trailing blanks, so "12AB" is expected as fourteen characters.
const char* const kItemCode = "κωδικός είδους";
const char* const kReceiptAmount = "ποσό έκπτωσης ή επιβάρυνσης";
// Unlike the receipt amount, this field may end in a percent sign. The mark has to be single and
// last: "10%%" and "10%5" are both refused.
const char* const kItemValue = "έκπτωση ή επιβάρυνση είδους";
// Sits at column 8 in a "to" record but at column 7 in a "pay" record, so the expected column
// depends on the record kind.
const char* const kPaymentKey = "πλήκτρο πληρωμής";
const char* const kPaymentAmount = "ποσό πληρωμής";

// The baseline for the rows. Each helper below starts from a fresh copy of the same example and
// changes one parameter, so a different outcome for the same damaged field comes from that
// parameter alone.
Parameters Settings() { return ExampleSettings(); }
// Makes the department column of a sale line count, so that damage in it is refused.
Parameters Departments() {
  Parameters p = ExampleSettings();
  p.ddep = "true";
  return p;
}
// With this set, the damaged quantity "ab.500" no longer stops the job: sales are expected as
// "KX1PL" followed by a "KX150AC" command, and the quantity text is not keyed.
Parameters KeyboardOff() {
  Parameters p = ExampleSettings();
  p.keyboff = "true";
  return p;
}
// Makes the item code a field that must be numeric, which is what turns "12AB" into a refusal.
Parameters NumericCodes() {
  Parameters p = ExampleSettings();
  p.CODEPR = "true N";
  return p;
}
// The mode decides whether a payment's fields are read at all. In mode "1" the amount "1a" is
// still refused; in mode "2" both the key "x" and the amount "1OOO" pass, and the job's two
// payment lines give a single KXST and a single KXT2.
Parameters PaymentMode(const char* curr) {
  Parameters p = ExampleSettings();
  p.curr = curr;
  return p;
}

// An aggregate filled by position, so reordering the members would change the meaning of the table
// rows. A refused row normally stops after the problem; the Vanta row has to write an explicit {}
// for the commands in order to reach the edition.
struct DamagedJob {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // The whole print file, not just the damaged line. It is a std::string because it may contain
  // NUL bytes.
  std::string bytes;
  Parameters settings;
  // Refused: the problem found. Printed: what reached the register.
  std::optional<JobFieldProblem> refused;
  // Compared only when no refusal is expected. Empty then means that the job is accepted and sends
  // nothing, as for the empty file and the binary junk.
  Commands sent = {};
  Edition edition = Edition::General;
};

// The sound sale, then `damaged`, then a cash payment.
std::string Job(const std::string& damaged) {
  return PrintFile({kSale, damaged, Line().At(1, " ").At(2, "to").At(8, "1").At(11, "1.50")});
}

// Fixes the line number at 2 to match Job(). The text must be the raw field as cut from the line,
// with its padding and control bytes, not a trimmed or readable form.
JobFieldProblem At(std::size_t column, const char* field, std::string text) {
  return JobFieldProblem{2, column, field, std::move(text)};
}

// Builds the same bytes on each run, so a failure can be reproduced.
std::string Binary() {
  std::string bytes;
  // Because 73 is odd, each run of 256 steps produces every byte value exactly once, and 4096
  // bytes repeat that cycle sixteen times. The sequence starts 11, 84, 157 and therefore includes
  // NULs, line breaks and high bytes.
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 73 + 11) & 0xFF));
  return bytes;
}

class DamagedJobs : public ::testing::TestWithParam<DamagedJob> {};

// A row takes one of two paths, chosen by whether it names a problem: either the run must throw
// JobRefused, or the commands must match the row exactly, in number and order.
TEST_P(DamagedJobs, RefusedWholeOrPlannedAsShown) {
  const DamagedJob& c = GetParam();
  // A new rig for each row, built for the row's edition, so no state carries over from one job to
  // the next.
  TranslatorRig rig(c.edition);
  if (c.refused) {
    try {
      rig.RunBytes(c.bytes, c.settings);
      // Without this line a job that ran through without throwing would pass the test silently. An
      // exception of another type is not caught below and is left for the framework to report.
      ADD_FAILURE() << "the job was not refused";
    } catch (const JobRefused& refused) {
      EXPECT_EQ(refused.problem(), *c.refused);
      EXPECT_EQ(refused.number(), kBadJobField);
      // The expected text is built from the row's problem, not from the caught one, so a wrong
      // problem cannot confirm its own message.
      EXPECT_EQ(refused.description(), JobRefusalMessage(*c.refused));
    }
  } else {
    EXPECT_EQ(CommandsOf(rig.RunBytes(c.bytes, c.settings)), c.sent);
  }
}

// The amount 1.50 as 150, then payment key 1. It stands last in most accepted rows, but the footer
// row expects the footer's lines after it.
const std::string kCash = "KX150T1";

// Literals are split after an escape where the next character would be absorbed: "\0" followed by
// "50" would otherwise be read as the octal escape \050, and \x01 would swallow the digits after
// it. The two megabyte rows show that fields are cut to their columns: of 1,048,576 ones in the
// discount, eight reach the register as KX11111111GE. The naming function at the end uses each
// row's name in place of an index.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedJobs,
    ::testing::Values(
        // Receipt discount or surcharge: "KX", amount, "GE".
        DamagedJob{"dis_letters", Job(Record("dis", 7, "1a5b")), Settings(),
                   At(7, kReceiptAmount, "1a5b")},
        DamagedJob{"dis_second_sign", Job(Record("dis", 7, "--1.50")), Settings(),
                   At(7, kReceiptAmount, "--1.50")},
        DamagedJob{"dis_sign_inside", Job(Record("dis", 7, "1-50")), Settings(),
                   At(7, kReceiptAmount, "1-50")},
        DamagedJob{"dis_second_point", Job(Record("dis", 7, "1.5.0")), Settings(),
                   At(7, kReceiptAmount, "1.5.0")},
        DamagedJob{"dis_point_and_comma", Job(Record("dis", 7, "1,5.0")), Settings(),
                   At(7, kReceiptAmount, "1,5.0")},
        DamagedJob{"dis_nul",
                   Job(Record("dis", 7,
                              Bytes("1\0"
                                    "50",
                                    4))),
                   Settings(),
                   At(7, kReceiptAmount,
                      Bytes("1\0"
                            "50",
                            4))},
        DamagedJob{"dis_control",
                   Job(Record("dis", 7,
                              "1\x01"
                              "50")),
                   Settings(),
                   At(7, kReceiptAmount,
                      "1\x01"
                      "50")},
        DamagedJob{"dis_exponent", Job(Record("dis", 7, "1e308")), Settings(),
                   At(7, kReceiptAmount, "1e308")},
        // Item discount or surcharge: "KX", value, "GE" or "% ".
        DamagedJob{"mod_letters", Job(Record("mod", 7, "1O.00%")), Settings(),
                   At(7, kItemValue, "1O.00%")},
        DamagedJob{"mod_mark_inside", Job(Record("mod", 7, "10%5")), Settings(),
                   At(7, kItemValue, "10%5")},
        DamagedJob{"mod_second_mark", Job(Record("mod", 7, "10%%")), Settings(),
                   At(7, kItemValue, "10%%")},
        DamagedJob{"mod_second_sign", Job(Record("mod", 7, "-+10%")), Settings(),
                   At(7, kItemValue, "-+10%")},
        DamagedJob{"mod_second_point", Job(Record("mod", 7, "1.0.0%")), Settings(),
                   At(7, kItemValue, "1.0.0%")},
        DamagedJob{"mod_nul", Job(Record("mod", 7, Bytes("10\0%", 4))), Settings(),
                   At(7, kItemValue, Bytes("10\0%", 4))},
        DamagedJob{"mod_tab", Job(Record("mod", 7, "-\t10%")), Settings(), At(7, kItemValue, "-\t10%")},
        DamagedJob{"mod_exponent", Job(Record("mod", 7, "-1e308")), Settings(),
                   At(7, kItemValue, "-1e308")},
        // Payment: "KX", amount, "T", key.
        DamagedJob{"to_amount_letter_o", Job(Record("to", 8, "1").At(11, "1OOO")), Settings(),
                   At(11, kPaymentAmount, "1OOO")},
        DamagedJob{"to_amount_exponent", Job(Record("to", 8, "1").At(11, "1e308")), Settings(),
                   At(11, kPaymentAmount, "1e308")},
        DamagedJob{"to_amount_second_sign", Job(Record("to", 8, "1").At(11, "+-5")), Settings(),
                   At(11, kPaymentAmount, "+-5")},
        DamagedJob{"to_amount_second_point", Job(Record("to", 8, "1").At(11, "1..0")), Settings(),
                   At(11, kPaymentAmount, "1..0")},
        DamagedJob{"to_amount_nul",
                   Job(Record("to", 8, "1")
                           .At(11, Bytes("10\0"
                                         "0",
                                         4))),
                   Settings(),
                   At(11, kPaymentAmount,
                      Bytes("10\0"
                            "0",
                            4))},
        DamagedJob{"to_amount_escape",
                   Job(Record("to", 8, "1")
                           .At(11,
                               "1\x1B"
                               "00")),
                   Settings(),
                   At(11, kPaymentAmount,
                      "1\x1B"
                      "00")},
        DamagedJob{"to_amount_mode_1", Job(Record("to", 8, "1").At(11, "1a")), PaymentMode("1"),
                   At(11, kPaymentAmount, "1a")},
        DamagedJob{"to_key_letter", Job(Record("to", 8, "x").At(11, "1.50")), Settings(),
                   At(8, kPaymentKey, "x")},
        DamagedJob{"to_key_nul", Job(Record("to", 8, Bytes("\0", 1)).At(11, "1.50")), Settings(),
                   At(8, kPaymentKey, Bytes("\0", 1))},
        // Closing payment: "KXT", key.
        DamagedJob{"pay_key_letter", Job(Record("pay", 7, "a")), Settings(), At(7, kPaymentKey, "a")},
        DamagedJob{"pay_key_sign", Job(Record("pay", 7, "-")), Settings(), At(7, kPaymentKey, "-")},
        // Sale line: the quantity's pieces, the price without a quantity, the
        // department, the general edition's numeric item code.
        DamagedJob{"quantity_letters", Job(SaleLine(kGala, "ab.500", "1.50", "23")), Settings(),
                   At(48, kQuantity, " ab.500")},
        DamagedJob{"quantity_second_sign", Job(SaleLine(kGala, "--2.000", "1.50", "23")), Settings(),
                   At(48, kQuantity, "--2.000")},
        DamagedJob{"quantity_second_point", Job(SaleLine(kGala, "2.0.00", "1.50", "23")), Settings(),
                   At(48, kQuantity, " 2.0.00")},
        DamagedJob{"quantity_nul", Job(SaleLine(kGala, Bytes("2\0.000", 6), "1.50", "23")), Settings(),
                   At(48, kQuantity, Bytes(" 2\0.000", 7))},
        DamagedJob{"quantity_control",
                   Job(SaleLine(kGala,
                                "2.0\x03"
                                "0",
                                "1.50", "23")),
                   Settings(),
                   At(48, kQuantity,
                      "  2.0\x03"
                      "0")},
        DamagedJob{"quantity_vanta",
                   Job(SaleLine(kGala, "ab.500", "1.50", "23")),
                   Settings(),
                   At(48, kQuantity, " ab.500"),
                   {},
                   Edition::Vanta},
        DamagedJob{"price_without_quantity", Job(SaleLine(kGala, "", "1a5", "23")), Settings(),
                   At(57, kPrice, "      1a5")},
        DamagedJob{"department_letter", Job(SaleLine(kGala, "1.000", "1.50", "23", "X9")), Departments(),
                   At(74, kDepartment, "X9")},
        DamagedJob{"department_nul", Job(SaleLine(kGala, "1.000", "1.50", "23", Bytes("1\0", 2))),
                   Departments(), At(74, kDepartment, Bytes("1\0", 2))},
        DamagedJob{"department_point", Job(SaleLine(kGala, "1.000", "1.50", "23", "1.5")), Departments(),
                   At(74, kDepartment, "1.5")},
        DamagedJob{"numeric_code_letters", Job(SaleLine(kGala, "1.000", "1.50", "23", "", "12AB")),
                   NumericCodes(), At(6, kItemCode, "12AB          ")},
        // Read as numbers, or not read at all: these are sent.
        DamagedJob{"price_exponent_keyed_by_its_leading_number",
                   Job(SaleLine(kGala, "1.000", "1e308", "23")),
                   Settings(),
                   std::nullopt,
                   {kSaleSent, "KX1R1" + P(Pad(kGala, 24), true), kCash}},
        DamagedJob{"price_letters_read_as_zero",
                   Job(SaleLine(kGala, "1.000", "abc", "23")),
                   Settings(),
                   std::nullopt,
                   {kSaleSent, "KX0R1" + P(Pad(kGala, 24), true), kCash}},
        DamagedJob{"quantity_not_keyed_with_keyboard_off",
                   Job(SaleLine(kGala, "ab.500", "1.50", "23")),
                   KeyboardOff(),
                   std::nullopt,
                   {"KX1PL", "KX150AC" + P(Pad(kGala, 24), true), "KX1PL",
                    "KX150AC" + P(Pad(kGala, 24), true), kCash}},
        DamagedJob{"department_ignored_without_department_mode",
                   Job(SaleLine(kGala, "1.000", "1.50", "23", "X9")),
                   Settings(),
                   std::nullopt,
                   {kSaleSent, kSaleSent, kCash}},
        DamagedJob{"payment_amount_not_read_in_mode_2",
                   Job(Record("to", 8, "x").At(11, "1OOO")),
                   PaymentMode("2"),
                   std::nullopt,
                   {kSaleSent, "KXST", "KXT2"}},
        DamagedJob{"subtotal_is_never_keyed",
                   Job(Record("sut", 7, "1a5b")),
                   Settings(),
                   std::nullopt,
                   {kSaleSent, kCash}},
        // Control bytes in texts become blanks, one for one.
        DamagedJob{"comment_control_bytes_blanked",
                   Job(Record("com", 7,
                              Bytes("AB\x01"
                                    "C\0D",
                                    6))),
                   Settings(),
                   std::nullopt,
                   {kSaleSent, "KXCO " + P("AB C D"), "KXCO " + std::string(20, '-'), kCash}},
        DamagedJob{"description_nul_blanked",
                   Job(SaleLine(Bytes("AB\0CD", 5), "1.000", "1.50", "23")),
                   Settings(),
                   std::nullopt,
                   {kSaleSent, "KX150R1" + P(Pad("AB CD", 24), true), kCash}},
        DamagedJob{"item_text_control_blanked",
                   Job(Record("mod", 7, "-1.00")
                           .At(17,
                               "A\x02"
                               "B")),
                   Settings(),
                   std::nullopt,
                   {kSaleSent, "KX- ", "KX100GE" + P("A B"), kCash}},
        DamagedJob{"footer_control_blanked",
                   Job(Record("foo", 7,
                              "X\x1F"
                              "Y")),
                   Settings(),
                   std::nullopt,
                   {kSaleSent, kCash, "KXCO " + std::string(18, '-'), "KXCO " + F("X Y") + "\r\n",
                    "KXCO", "KXCO", "KXCO", "KXCO", "KXCO"}},
        DamagedJob{"programming_control_blanked",
                   Job(Record("PRG", 6,
                              "KY1\x07"
                              "2")),
                   Settings(),
                   std::nullopt,
                   {kSaleSent, P("KY1 2"), kCash}},
        // Whole files.
        DamagedJob{"empty_file", "", Settings(), std::nullopt, {}},
        DamagedJob{"megabyte_line_keeps_its_leading_columns",
                   Job(SaleLine(kGala, "1.000", "1.50", "23", "   ") + std::string(1 << 20, 'x')),
                   Settings(),
                   std::nullopt,
                   {kSaleSent, kSaleSent, kCash}},
        DamagedJob{"megabyte_amount_cut_to_its_columns",
                   Job(Record("dis", 7, std::string(1 << 20, '1'))),
                   Settings(),
                   std::nullopt,
                   {kSaleSent, "KXST", "KXST", "KX- ", "KX11111111GE", kCash}},
        DamagedJob{"binary_junk", Binary(), Settings(), std::nullopt, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// Calls the message builder directly with problems made by hand, so the wording is pinned
// independently of the checker that finds them.
TEST(JobRefusalMessage, NamesLineColumnFieldAndText) {
  // The braces fill line, column, field and text in that order. In the second case the NUL is
  // expected as the four visible characters \x00, hence the doubled backslash, and the byte C1 as
  // the Greek capital alpha.
  EXPECT_EQ(JobRefusalMessage({12, 7, kReceiptAmount, "1a5b"}),
            "Λάθος στο αρχείο εκτύπωσης: γραμμή 12, στήλη 7 (ποσό έκπτωσης ή επιβάρυνσης): "
            "«1a5b». Η απόδειξη δεν στάλθηκε στην ταμειακή.");
  // Control bytes written out, Windows-1253 shown as Greek.
  EXPECT_EQ(JobRefusalMessage({3, 11, kPaymentAmount, Bytes("1\0\xC1", 3)}),
            "Λάθος στο αρχείο εκτύπωσης: γραμμή 3, στήλη 11 (ποσό πληρωμής): «1\\x00Α». "
            "Η απόδειξη δεν στάλθηκε στην ταμειακή.");
}

TEST(CheckJobLines, FirstProblemOfTheJob) {
  const std::vector<std::string> lines = {kSale, Record("dis", 7, "1.50"), Record("dis", 7, "x"),
                                          Record("pay", 7, "y")};
  // The extra parentheses around the expected problem are needed because the preprocessor would
  // otherwise split the macro's arguments at the commas inside the braces.
  EXPECT_EQ(CheckJobLines(lines, JobSettingsFrom(Settings()), Edition::General),
            (JobFieldProblem{3, 7, kReceiptAmount, "x"}));
  // Blanks around the sign and a decimal comma are accepted, so " - 1,50 " is no problem, whereas
  // the table refuses "1,5.0" for its two separators.
  EXPECT_EQ(CheckJobLines({kSale, Record("dis", 7, " - 1,50 ")}, JobSettingsFrom(Settings()),
                          Edition::General),
            std::nullopt);
}

// Amounts as hosts write them pass: signs in front, blanks anywhere, one
// separator, the percentage's mark last.
TEST(CheckJobLine, SoundFieldsPass) {
  // Empty fields count as sound here: a blank discount, a blank payment key and a sale without a
  // quantity all pass. The PRG line passes with free text because its content is not a checked
  // number.
  for (const std::string& line :
       std::vector<std::string>{Record("dis", 7, "-1.50"), Record("dis", 7, "+ 1,50"),
                                Record("dis", 7, ""), Record("mod", 7, "-10.00%"),
                                Record("mod", 7, "10,00 %"), Record("mod", 7, "-2.50"),
                                Record("to", 8, "3").At(11, "  12.50"), Record("pay", 7, "1"),
                                Record("pay", 6, ""), SaleLine(kGala, "-2.000", "-1,50", "23", "16"),
                                SaleLine(kGala, "", "150", "23"), std::string(" PRG anything at all")}) {
    // Uses the department settings so that the "16" in the first sale line is really checked, not
    // skipped. The line is streamed into the failure because the loop would otherwise not show
    // which entry failed.
    EXPECT_EQ(CheckJobLine(line, 1, JobSettingsFrom(Departments()), Edition::General), std::nullopt)
        << line;
  }
}

}  // namespace
}  // namespace ermolux::testing
