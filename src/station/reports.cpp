/*
 * Keeps the report commands in one static table whose row order matters: DailyZReport() takes
 * index 2, so a row inserted before "zrep021" would change the daily Z command.
 */
#include "station/reports.h"

#include "common/state_texts.h"

namespace ermolux {

const std::array<ReportEntry, 4>& ReportEntries() {
  static const std::array<ReportEntry, 4> entries{{
      {"xrep0", "KX0T1", texts::kStatusReportFirstX},
      {"xrep5", "KX5T1", texts::kStatusReport},
      {"zrep021", "KX021T1", texts::kStatusReport},
      {"zrep521", "KX521T1", texts::kStatusReport},
  }};
  return entries;
}

const ReportEntry& DailyZReport() { return ReportEntries()[2]; }

}  // namespace ermolux
