/*
 * Finds the record kind of a print line by trying the table's markers in order, each compared from
 * column 2 under its own letter-case rule; the first match decides, and a line matching none gives
 * None.
 */
#include "receipt/record_table.h"

#include <algorithm>

namespace ermolux {

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

template <typename Map>
bool EqualMapped(std::string_view text, std::string_view marker, Map map) {
  if (text.size() != marker.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (map(text[i]) != map(marker[i])) return false;
  return true;
}

bool Matches(std::string_view line, const RecordMarker& record) {
  constexpr std::size_t kMarkerColumn = 1;  // column 2, counted from 0
  // The line must reach the marker's last column: " to" with 3 characters is just long enough for
  // "to" (1 + 2), while "MKZ" needs 4. Without this test `substr` would throw on an empty line.
  if (line.size() < kMarkerColumn + record.marker.size()) return false;
  std::string_view text = line.substr(kMarkerColumn, record.marker.size());
  switch (record.match) {
    case MarkerCase::Any:
      return EqualMapped(text, record.marker, AsciiLower);
    case MarkerCase::Exact:
      return text == record.marker;
    case MarkerCase::AllUpperOrLower:
      // Either every letter in capitals or every letter small, never mixed.
      return EqualMapped(text, record.marker, AsciiLower) &&
             (std::all_of(text.begin(), text.end(), [](char c) { return AsciiUpper(c) == c; }) ||
              std::all_of(text.begin(), text.end(), [](char c) { return AsciiLower(c) == c; }));
  }
  return false;
}

}  // namespace

RecordKind ClassifyRecord(std::string_view line) {
  for (const RecordMarker& record : kRecordTable)
    if (Matches(line, record)) return record.kind;
  return RecordKind::None;
}

}  // namespace ermolux
