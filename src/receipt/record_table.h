// The records of a print file: the marker in columns 2-4 (the payment marker
// in columns 2-3) and how its letter case is matched, in the order in which
// every line is tested.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ermolux {

enum class RecordKind {
  None,            // no known marker: the line is skipped
  DailyZ,          // "MKZ"
  Sale,            // "PLU"
  Discount,        // "dis": discount or surcharge by amount on the receipt
  Subtotal,        // "sut"
  Modifier,        // "mod": discount or surcharge on the preceding item
  Payment,         // "to"
  Comment,         // "com"
  Footer,          // "foo"
  Programming,     // "PRG" or "prg"
  ClosingPayment,  // "pay"
};

enum class MarkerCase {
  Any,             // any letter case
  Exact,           // exactly as written
  AllUpperOrLower  // exactly the marker in capitals or in small letters
};

struct RecordMarker {
  std::string_view marker;  // starts at column 2
  MarkerCase match;
  RecordKind kind;
};

inline constexpr std::array<RecordMarker, 10> kRecordTable{{
    {"MKZ", MarkerCase::Any, RecordKind::DailyZ},
    {"PLU", MarkerCase::Any, RecordKind::Sale},
    {"dis", MarkerCase::Exact, RecordKind::Discount},
    {"sut", MarkerCase::Exact, RecordKind::Subtotal},
    {"mod", MarkerCase::Exact, RecordKind::Modifier},
    {"to", MarkerCase::Exact, RecordKind::Payment},
    {"com", MarkerCase::Exact, RecordKind::Comment},
    {"foo", MarkerCase::Exact, RecordKind::Footer},
    {"PRG", MarkerCase::AllUpperOrLower, RecordKind::Programming},
    {"pay", MarkerCase::Any, RecordKind::ClosingPayment},
}};

// The columns of a field (counted from 1, both included).
struct FieldColumns {
  std::size_t first;
  std::size_t last;
};

// Where each record's fields stand. A line that ends inside a field gives
// the part present; one that ends before it gives an empty field.
namespace field {
inline constexpr std::size_t kMarkerColumn = 2;
inline constexpr FieldColumns kSaleCode{6, 19};
inline constexpr std::size_t kSaleDescriptionFirst = 20;  // to the family's last column
inline constexpr FieldColumns kSaleQuantity{48, 54};
inline constexpr FieldColumns kSalePrice{57, 65};
inline constexpr FieldColumns kSaleRate{69, 73};
inline constexpr FieldColumns kSaleDepartment{74, 76};
inline constexpr FieldColumns kDiscountAmount{7, 14};
inline constexpr FieldColumns kSubtotalValue{7, 16};
inline constexpr FieldColumns kModifierValue{7, 15};
inline constexpr FieldColumns kModifierText{17, 40};
inline constexpr FieldColumns kPaymentKey{8, 8};
inline constexpr FieldColumns kPaymentAmount{11, 19};
inline constexpr std::size_t kCommentTextFirst = 7;  // to the family's or the edition's last column
inline constexpr FieldColumns kFooterText{7, 24};
inline constexpr FieldColumns kProgrammingCommand{6, 95};
inline constexpr FieldColumns kClosingKey{7, 7};
}  // namespace field

// The characters of `line` at `columns`: the part present when the line
// ends inside them, empty when it ends before.
constexpr std::string_view FieldOf(std::string_view line, FieldColumns columns) {
  if (columns.first > line.size()) return {};
  return line.substr(columns.first - 1, columns.last - columns.first + 1);
}

// The record a line holds (column 1 is never read). The markers are such that
// at most one matches, so the first match of the table is the record.
RecordKind ClassifyRecord(std::string_view line);

}  // namespace ermolux
