// The simulator's rendering of what the register prints, with the register's
// character codes turned back into Greek letters.
#include "receipt_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/code_page.h"

namespace ecrsim {
namespace {

// A printed row: the left text, blanks, the right text, 40 characters in all.
std::string Row(const std::string& left, const std::string& right) {
  // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are skipped.
  // ΓAΛA is six bytes but four columns.
  auto columns = [](const std::string& s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  };
  // The two texts together must fit in 40 characters. The subtraction is unsigned, so a longer
  // pair would wrap round to a huge count of blanks.
  return left + std::string(40 - columns(left) - columns(right), ' ') + right;
}

// Letters that look alike in both alphabets are sent as Latin ASCII, the others as codes of the
// register. Rendering therefore gives Γ and Λ in Greek but a Latin A, and the expected lines below
// are spelled with that mixture.
const std::string kGala = "\x85\x41\x88\x41";                 // ΓΑΛΑ in register codes
const std::string kEkptosi = "\x45\x4B\x8A\x54\x8D\x66\x48";  // ΕΚΠΤΩΣΗ
const std::string kThanks = "\x45\x59\x58\x41\x50\x49\x66\x54\x4F\x59\x4D\x45";  // ΕΥΧΑΡΙΣΤΟΥΜΕ

TEST(RegisterText, TurnsTheRegistersCodesBackIntoGreekLetters) {
  EXPECT_EQ(RegisterTextToUtf8("\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x66"), "ΓΔΘΛΞΠΦΨΩΣ");
  EXPECT_EQ(RegisterTextToUtf8(
                "\xD6\xD7\xD8\xDD\xDE\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE"
                "\xF2\xF3\xF4\xF5\xFA"),
            "αβγδεζηθικλμνξοπρσςτυφχψω");
  EXPECT_EQ(RegisterTextToUtf8("\x9B\x9D\x9E\x9F\xA2\xA3\xFB"), "άέήίόύϋ");
  EXPECT_EQ(RegisterTextToUtf8("ABEZHIKMNOPTYX 0-9 .,%"), "ABEZHIKMNOPTYX 0-9 .,%");
  // Byte 0x81 has a letter neither in the register's codes nor in Windows-1253, so it turns into a
  // question mark.
  EXPECT_EQ(RegisterTextToUtf8("\xC1\xDA\x81"), "ΑΪ?");  // Windows-1253 where the register has no code
}

// The lines are the complete output, in order, so an extra line fails the case as surely as a
// missing one. Amounts are keyed without a decimal point, the last two digits being cents: KX150R1
// sells at 1.50.
struct RenderCase {
  const char* name;
  std::vector<std::string> commands;
  std::vector<std::string> lines;
};

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, PrintsTheReceipt) {
  // A new renderer for each case starts the totals and the numbering afresh, which is why each
  // receipt here is number 1. Within a case the state carries over: KX2* prints nothing by itself,
  // but the sale after it becomes 2 x 1.20 = 2.40.
  ReceiptRenderer renderer;
  for (const auto& command : GetParam().commands) renderer.Command(command);
  EXPECT_EQ(renderer.Lines(), GetParam().lines);
}

// These are the frame lines of the first receipt. A sale opens the receipt by itself, and the
// closing line comes when the payments cover the total.
const std::string kOpen = "======== ΑΠΟΔΕΙΞΗ 1 ========";
const std::string kClose = "======== ΤΕΛΟΣ ΑΠΟΔΕΙΞΗΣ 1 ========";

// KX- turns the next entry negative: 1000% is 10.00%, so on an item of 10.00 it takes off 1.00.
// After KXST an amount keyed with GE applies to the whole receipt instead of the last item, and a
// second KXST in a row prints no second subtotal. A payment without an amount takes what is still
// due, 10.00 - 4.00 = 6.00, and 20.00 paid on 10.00 gives 10.00 back. X reports leave the totals
// alone; after the first Z report the next one shows 0 receipts and 0.00.
INSTANTIATE_TEST_SUITE_P(
    Receipts, RenderTest,
    ::testing::Values(
        RenderCase{"sale_with_quantity_and_greek_description",
                   {"KX2* ", "KX120R2" + kGala + "                    "},
                   {kOpen, "  2.000 x 1.20", Row("ΓAΛA", "2.40 Β")}},
        RenderCase{"sale_of_one_piece", {"KX150R1" + kGala}, {kOpen, Row("ΓAΛA", "1.50 Α")}},
        RenderCase{"decimal_quantity",
                   {"KX0. ", "KX750* ", "KX200R3\x8A\x8D"},
                   {kOpen, "  0.750 x 2.00", Row("ΠΩ", "1.50 Γ")}},
        RenderCase{"returned_item", {"KX- ", "KX150R5\x87"}, {kOpen, Row("Θ", "-1.50 Ε")}},
        RenderCase{"department_key", {"KX150R0" + kGala}, {kOpen, Row("ΓAΛA", "1.50 T0")}},
        RenderCase{"keyboard_off_sale", {"KX1PL", "KX150AC" + kGala}, {kOpen, Row("ΓAΛA", "1.50 Α")}},
        RenderCase{"percent_discount_on_item_greek",
                   {"KX1000R1" + kGala, "KX- ", "KX1000% " + kEkptosi},
                   {kOpen, Row("ΓAΛA", "10.00 Α"), Row("ΕΚΠΤΩΣΗ -10.00% EKΠTΩΣH", "-1.00")}},
        RenderCase{"percent_surcharge_on_item",
                   {"KX1000R1" + kGala, "KX500% "},
                   {kOpen, Row("ΓAΛA", "10.00 Α"), Row("ΕΠΙΒΑΡΥΝΣΗ 5.00%", "0.50")}},
        RenderCase{"amount_discount_on_item_greek",
                   {"KX1000R1" + kGala, "KX- ", "KX50GE" + kEkptosi},
                   {kOpen, Row("ΓAΛA", "10.00 Α"), Row("ΕΚΠΤΩΣΗ EKΠTΩΣH", "-0.50")}},
        RenderCase{"receipt_discount_after_subtotal",
                   {"KX1000R1" + kGala, "KXST", "KXST", "KX- ", "KX150GE"},
                   {kOpen, Row("ΓAΛA", "10.00 Α"), Row("ΜΕΡΙΚΟ ΣΥΝΟΛΟ", "10.00"),
                    Row("ΕΚΠΤΩΣΗ ΣΥΝΟΛΟΥ", "-1.50")}},
        RenderCase{"receipt_surcharge_after_subtotal",
                   {"KX1000R1" + kGala, "KXST", "KX150GE"},
                   {kOpen, Row("ΓAΛA", "10.00 Α"), Row("ΜΕΡΙΚΟ ΣΥΝΟΛΟ", "10.00"),
                    Row("ΕΠΙΒΑΡΥΝΣΗ ΣΥΝΟΛΟΥ", "1.50")}},
        RenderCase{"payment_with_change",
                   {"KX1000R1" + kGala, "KX2000T1"},
                   {kOpen, Row("ΓAΛA", "10.00 Α"), Row("ΣΥΝΟΛΟ", "10.00"), Row("ΠΛΗΡΩΜΗ 1", "20.00"),
                    Row("ΡΕΣΤΑ", "10.00"), kClose}},
        RenderCase{"two_payments_the_second_without_amount",
                   {"KX1000R1" + kGala, "KX400T1", "KXT3"},
                   {kOpen, Row("ΓAΛA", "10.00 Α"), Row("ΣΥΝΟΛΟ", "10.00"), Row("ΠΛΗΡΩΜΗ 1", "4.00"),
                    Row("ΠΛΗΡΩΜΗ 3", "6.00"), kClose}},
        RenderCase{"payment_mode_2_after_subtotal",
                   {"KX1000R1" + kGala, "KXST", "KXT2"},
                   {kOpen, Row("ΓAΛA", "10.00 Α"), Row("ΜΕΡΙΚΟ ΣΥΝΟΛΟ", "10.00"), Row("ΣΥΝΟΛΟ", "10.00"),
                    Row("ΠΛΗΡΩΜΗ 2", "10.00"), kClose}},
        RenderCase{"comments_and_greek_footer",
                   {"KXCO " + kGala + " 1", "KX100R1" + kGala, "KXT1", "KXCO ------------------",
                    "KXCO " + kThanks + "      ", "KXCO", "KXCO"},
                   {"ΓAΛA 1", kOpen, Row("ΓAΛA", "1.00 Α"), Row("ΣΥΝΟΛΟ", "1.00"),
                    Row("ΠΛΗΡΩΜΗ 1", "1.00"), kClose, "------------------", "EYXAPIΣTOYME", "", ""}},
        RenderCase{"item_code_lines",
                   {"KX10PLK\x8D\x86:ABC123", "KX150R1" + kGala,
                    "KXCI " + ermolux::Utf8ToCp1253("ΚΩΔ: [") + "00012345]", "KX00012345AC"},
                   {"KΩΔ:ABC123", kOpen, Row("ΓAΛA", "1.50 Α"), "ΚΩΔ: [00012345]", "ΚΩΔ: 00012345"}},
        RenderCase{"x_and_z_reports",
                   {"KX0T1", "KX250R1" + kGala, "KXT1", "KX5T1", "KX021T1", "KX521T1"},
                   {"******** ΑΝΑΦΟΡΑ X (ΟΙΚΟΝΟΜΙΚΗ) ********", Row("ΑΠΟΔΕΙΞΕΙΣ", "0"),
                    Row("ΣΥΝΟΛΟ", "0.00"), kOpen, Row("ΓAΛA", "2.50 Α"), Row("ΣΥΝΟΛΟ", "2.50"),
                    Row("ΠΛΗΡΩΜΗ 1", "2.50"), kClose, "******** ΑΝΑΦΟΡΑ X (ΠΕΡΙΟΔΟΥ) ********",
                    Row("ΑΠΟΔΕΙΞΕΙΣ", "1"), Row("ΣΥΝΟΛΟ", "2.50"),
                    "******** ΑΝΑΦΟΡΑ Z (ΗΜΕΡΗΣΙΑ) ********", "Z ΑΡ. 1", Row("ΑΠΟΔΕΙΞΕΙΣ", "1"),
                    Row("ΣΥΝΟΛΟ", "2.50"), "******** ΑΝΑΦΟΡΑ Z (ΠΕΡΙΟΔΟΥ) ********",
                    Row("ΑΠΟΔΕΙΞΕΙΣ", "0"), Row("ΣΥΝΟΛΟ", "0.00")}},
        RenderCase{"clear_and_leave_print_nothing", {"KXCL", "KX794ST"}, {}},
        RenderCase{"clear_forgets_a_keyed_quantity",
                   {"KX3* ", "KXCL", "KX100R1" + kGala},
                   {kOpen, Row("ΓAΛA", "1.00 Α")}},
        RenderCase{"programming_and_unknown",
                   {"KPABC\x8A", "XYZ", "KX?"},
                   {"ΠΡΟΓΡΑΜΜΑΤΙΣΜΟΣ KPABCΠ", "?? XYZ", "?? KX?"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Render, RowsAreFortyCharactersWide) {
  ReceiptRenderer renderer;
  renderer.Command("KX120R2" + kGala);
  // The first line is the opening of the receipt and the second is the sale; stopping here keeps
  // the index below within range.
  ASSERT_EQ(renderer.Lines().size(), 2u);
  // Written out in full instead of through Row, so the width is checked without relying on that
  // helper: 4 characters, 30 blanks and 6 characters make 40.
  EXPECT_EQ(renderer.Lines()[1], "ΓAΛA                              1.20 Β");
  // Text ends every line with a newline, the last one included.
  EXPECT_EQ(renderer.Text(), kOpen + "\n" + renderer.Lines()[1] + "\n");
}

}  // namespace
}  // namespace ecrsim
