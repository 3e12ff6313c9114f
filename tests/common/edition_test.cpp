// The edition and register-family tables.
#include "common/edition.h"

#include <gtest/gtest.h>

#include <string>

namespace ermolux {
namespace {

// The expected rows are written out again here, so a change to the edition table has to be made in
// both places.
TEST(EditionRows, EachEditionHasItsOwnRow) {
  struct Case {
    Edition edition;
    const char* program;
    const char* version;
    SaleForm sale_form;
    bool vat_key_last_letter;
    const char* department15;
  } cases[] = {
      {Edition::General, "ermolux", "Version 6.0.0", SaleForm::General, false, "E"},
      {Edition::Vanta, "ermolux4vanta", "Version 1.0.0", SaleForm::CodeLine, false, "G"},
      {Edition::Vanta1, "ermolux4vanta1", "Version 1.1.0", SaleForm::CodeLine, true, "G"},
  };
  for (const auto& c : cases) {
    const EditionRow& row = EditionRowOf(c.edition);
    // Shows that the lookup found the row of the edition asked for, and not a neighbour with
    // similar values.
    EXPECT_EQ(row.edition, c.edition);
    // STREQ compares the characters; EXPECT_EQ on two `const char*` would compare addresses.
    EXPECT_STREQ(row.program, c.program);
    EXPECT_EQ(EditionVersionText(c.edition), c.version);
    EXPECT_EQ(row.sale_form, c.sale_form);
    EXPECT_EQ(row.vat_key_last_letter, c.vat_key_last_letter);
    EXPECT_STREQ(row.department15, c.department15);
  }
}

TEST(RegisterFamilyRows, NamesAreComparedExactlyAndAnyOtherGetsTheLastRow) {
  EXPECT_EQ(RegisterFamilyOf("vorav").quantity, QuantityInText::CutTo24);
  EXPECT_EQ(RegisterFamilyOf("pos21").quantity, QuantityInText::Prefix);
  EXPECT_EQ(RegisterFamilyOf("pos21").comment_last_column, 26);
  // Near misses on purpose: another case and a trailing space must not match, and the empty name
  // must not fail. Each gets a row with a null `ecrt` and no quantity in the text.
  for (const char* other : {"", "VORAV", "pos21 ", "sam4s"}) {
    const RegisterFamilyRow& row = RegisterFamilyOf(other);
    EXPECT_EQ(row.ecrt, nullptr) << other;
    EXPECT_EQ(row.quantity, QuantityInText::None) << other;
    EXPECT_EQ(row.description_last_column, 0) << other;
  }
}

}  // namespace
}  // namespace ermolux
