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

// The record a line holds (column 1 is never read). The markers are such that
// at most one matches, so the first match of the table is the record.
RecordKind ClassifyRecord(std::string_view line);

}  // namespace ermolux
