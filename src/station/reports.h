// The four X and Z report entries of the menu "Ισοζύγια": each sends one fixed
// command and shows its own waiting text while the register prints.
#pragma once

#include <array>

namespace ermolux {

struct ReportEntry {
  const char* name;     // the menu entry's object name
  const char* command;  // sent as it stands; the exchange adds the carriage return
  const char* waiting;  // status text while the register prints the report
};

// xrep0, xrep5, zrep021, zrep521, in the menu's order.
const std::array<ReportEntry, 4>& ReportEntries();

// The entry `zrep021`, which the interpreter also runs for a daily Z record.
const ReportEntry& DailyZReport();

}  // namespace ermolux
