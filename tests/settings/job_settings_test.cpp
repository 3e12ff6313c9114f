// The typed settings read from param.ini's texts: one row per key and text.
#include "settings/job_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ermolux {
namespace {

struct SettingsCase {
  const char* name;
  std::function<void(Parameters&)> set;        // the texts of the row
  std::function<bool(const JobSettings&)> is;  // what they must give
};

class JobSettingsFromTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(JobSettingsFromTest, TypedAsTheConsumersRead) {
  Parameters params;
  GetParam().set(params);
  EXPECT_TRUE(GetParam().is(JobSettingsFrom(params)));
}

#define ROW(name, setting, check)                                                    \
  SettingsCase {                                                                     \
    name, [](Parameters& p) { setting; }, [](const JobSettings& s) { return check; } \
  }

INSTANTIATE_TEST_SUITE_P(
    Keys, JobSettingsFromTest,
    ::testing::Values(
        // multi: exactly "true" or "fals", anything else leaves the loop idle.
        ROW("multi_true", p.multi = "true", s.mode == JobMode::kPrintManager),
        ROW("multi_fals", p.multi = "fals", s.mode == JobMode::kSingleJob),
        ROW("multi_TRUE", p.multi = "TRUE", s.mode == JobMode::kIdle),
        ROW("multi_empty", p.multi = "", s.mode == JobMode::kIdle),
        ROW("multi_false", p.multi = "false", s.mode == JobMode::kIdle),
        // descpr: "fals" off, "true" on with the quantity, anything else on without it.
        ROW("descpr_true", p.descpr = "true", s.descriptions == Descriptions::kOn),
        ROW("descpr_fals", p.descpr = "fals", s.descriptions == Descriptions::kOff),
        ROW("descpr_TRUE", p.descpr = "TRUE", s.descriptions == Descriptions::kWithoutQuantity),
        ROW("descpr_empty", p.descpr = "", s.descriptions == Descriptions::kWithoutQuantity),
        ROW("descpr_other", p.descpr = "yes", s.descriptions == Descriptions::kWithoutQuantity),
        // CODEPR: its first six characters.
        ROW("codepr_true_N", p.CODEPR = "true N", s.item_codes == ItemCodes::kNumeric),
        ROW("codepr_true_A", p.CODEPR = "true A", s.item_codes == ItemCodes::kAlphanumeric),
        ROW("codepr_true_N_longer", p.CODEPR = "true N  x", s.item_codes == ItemCodes::kNumeric),
        ROW("codepr_true", p.CODEPR = "true", s.item_codes == ItemCodes::kNone),
        ROW("codepr_falseN", p.CODEPR = "falseN", s.item_codes == ItemCodes::kNone),
        ROW("codepr_fals", p.CODEPR = "fals", s.item_codes == ItemCodes::kNone),
        ROW("codepr_true_n", p.CODEPR = "true n", s.item_codes == ItemCodes::kNone),
        ROW("codepr_TRUE_A", p.CODEPR = "TRUE A", s.item_codes == ItemCodes::kNone),
        // comment: "true" or "TRUE" on; "fals" off; anything else off too.
        ROW("comment_true", p.comment = "true", s.comments == Comments::kOn && s.comments_on()),
        ROW("comment_TRUE", p.comment = "TRUE", s.comments == Comments::kOn && s.comments_on()),
        ROW("comment_fals", p.comment = "fals", s.comments == Comments::kOff && !s.comments_on()),
        ROW("comment_True", p.comment = "True",
            s.comments == Comments::kOtherwiseOff && !s.comments_on()),
        ROW("comment_empty", p.comment = "", s.comments == Comments::kOtherwiseOff && !s.comments_on()),
        // curr: "0" to "3"; anything else keys no payment.
        ROW("curr_0", p.curr = "0", s.payment == PaymentMode::kMode0),
        ROW("curr_1", p.curr = "1", s.payment == PaymentMode::kMode1),
        ROW("curr_2", p.curr = "2", s.payment == PaymentMode::kMode2),
        ROW("curr_3", p.curr = "3", s.payment == PaymentMode::kMode3),
        ROW("curr_4", p.curr = "4", s.payment == PaymentMode::kNone),
        ROW("curr_empty", p.curr = "", s.payment == PaymentMode::kNone),
        ROW("curr_blank", p.curr = " ", s.payment == PaymentMode::kNone),
        // keyboff, ddep, qua: exactly "true".
        ROW("keyboff_true", p.keyboff = "true", s.keyboard_off),
        ROW("keyboff_fals", p.keyboff = "fals", !s.keyboard_off),
        ROW("keyboff_TRUE", p.keyboff = "TRUE", !s.keyboard_off),
        ROW("ddep_true", p.ddep = "true", s.direct_departments),
        ROW("ddep_fals", p.ddep = "fals", !s.direct_departments),
        ROW("ddep_TRUE", p.ddep = "TRUE", !s.direct_departments),
        ROW("qua_true", p.qua = "true", s.quantity_in_text),
        ROW("qua_fals", p.qua = "fals", !s.quantity_in_text),
        ROW("qua_other", p.qua = "1", !s.quantity_in_text),
        // defacto: anything but exactly "no" is the link being on.
        ROW("defacto_no", p.defacto = "no", !s.defacto_job),
        ROW("defacto_ye", p.defacto = "ye", s.defacto_job),
        ROW("defacto_empty", p.defacto = "", s.defacto_job),
        ROW("defacto_NO", p.defacto = "NO", s.defacto_job),
        // ecrt: the family's row, the name kept as written.
        ROW("ecrt_vorav", p.ecrt = "vorav",
            s.family == &RegisterFamilyOf("vorav") && s.family->description_last_column == 43),
        ROW("ecrt_pos21", p.ecrt = "pos21",
            s.family == &RegisterFamilyOf("pos21") && s.family->description_last_column == 39),
        ROW("ecrt_TECFP", p.ecrt = "TECFP", s.family == &RegisterFamilyOf("") && s.ecrt == "TECFP"),
        ROW("ecrt_VORAV", p.ecrt = "VORAV", s.family->description_last_column == 0),
        // The texts the station passes on as they are.
        ROW("texts_kept",
            (p.Port = "com1", p.Baud = "9600", p.file = "print", p.location = "\\cl\\data\\",
             p.convert2 = "conv", p.DLAY = "0"),
            s.port == "com1" && s.baud == "9600" && s.file == "print" && s.location == "\\cl\\data\\" &&
                s.converter == "conv" && s.delay == "0")),
    [](const auto& row) { return std::string(row.param.name); });

#undef ROW

// A param.ini without any of the keys: every setting at its default, but a
// missing "[Defacto_]" line is the link being on.
TEST(JobSettingsFrom, AnEmptyRecordGivesTheDefaults) {
  JobSettings expected;
  expected.defacto_job = true;
  EXPECT_EQ(JobSettingsFrom(Parameters{}), expected);
}

}  // namespace
}  // namespace ermolux
