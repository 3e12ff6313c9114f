// The three programs share one design; what differs between them is one row
// of the edition table, and what differs between register families is one
// row of the family table. Every module reads its row; none branches on the
// edition or the family name itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ermolux {

// Given by each program's main().
enum class Edition { General, Vanta, Vanta1 };

struct EditionVersion {
  int major;
  int minor;
  int revision;
};

// How a sale line goes to the register.
enum class SaleForm {
  General,   // the general sequence; an alphanumeric item code as "KX10PLK" with ΚΩΔ
  CodeLine,  // one sale command, the item code on a comment line of its own
};

struct EditionRow {
  Edition edition;
  const char* program;     // the program's name (log, single-instance lock)
  EditionVersion version;  // shown in the about window
  SaleForm sale_form;
  bool vat_key_last_letter;  // a sale's VAT key is cut to its last letter
  // Comments: text columns 7-N (families without columns of their own), how
  // many characters of the prepared text are sent, and a dash line after each.
  int comment_last_column;
  std::size_t comment_characters_sent;
  bool comment_dash_line;
  // Key letters of departments 15 and 16 (10-14 are the same everywhere).
  const char* department15;
  const char* department16;
  // A payment is skipped for a price field of one space only (else for any
  // blank price field).
  bool payment_blank_means_one_space;
};

inline constexpr EditionRow kEditionRows[] = {
    {Edition::General, "ermolux", {6, 0, 0}, SaleForm::General, false, 30, 20, true, "E", "F", true},
    {Edition::Vanta,
     "ermolux4vanta",
     {1, 0, 0},
     SaleForm::CodeLine,
     false,
     46,
     40,
     false,
     "G",
     "H",
     true},
    {Edition::Vanta1,
     "ermolux4vanta1",
     {1, 1, 0},
     SaleForm::CodeLine,
     true,
     46,
     40,
     false,
     "G",
     "H",
     false},
};

// The row of `edition` (the general row for a value outside the enum).
constexpr const EditionRow& EditionRowOf(Edition edition) {
  for (const EditionRow& row : kEditionRows)
    if (row.edition == edition) return row;
  return kEditionRows[0];
}

// "Version 6.0.0": the about window's version line.
std::string EditionVersionText(Edition edition);

// How a register family puts an item's quantity into the sale text.
enum class QuantityInText { None, CutTo24, Prefix };

struct RegisterFamilyRow {
  const char* ecrt;             // the family's name in the settings; nullptr: any other
  int description_last_column;  // description columns 20-N; 0: no description
  QuantityInText quantity;
  bool modifier_text;       // a "mod" record carries its text
  int comment_last_column;  // 0: the edition's
};

inline constexpr RegisterFamilyRow kRegisterFamilyRows[] = {
    {"vorav", 43, QuantityInText::CutTo24, true, 0},
    {"pos21", 39, QuantityInText::Prefix, false, 26},
    {nullptr, 0, QuantityInText::None, true, 0},
};

// The row of the family named `ecrt` (compared exactly), or the row for any other.
const RegisterFamilyRow& RegisterFamilyOf(std::string_view ecrt);

}  // namespace ermolux
