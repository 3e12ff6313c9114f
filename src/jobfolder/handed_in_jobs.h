// What the polling loop tells whoever hands jobs into the job folder on a
// caller's behalf (the intake's desk): where jobs go, which job file carries
// a caller's id, and how that job stands before and after its run.
#pragma once

#include <string>

#include "ledger/ledger.h"
#include "settings/parameters.h"
#include "station/station_activity.h"

namespace ermolux {

class HandedInJobs {
 public:
  virtual ~HandedInJobs() = default;
  virtual void SetActivity(StationActivity activity) = 0;
  virtual void SetCounter(const std::string& counter) = 0;
  // Print-manager mode's settings of the latest tick: where jobs go.
  virtual void SetJobFolder(const Parameters& settings) = 0;
  // The caller's id of the job file at `path` ("" for a job that no caller
  // handed in, or one whose bytes have changed since).
  virtual std::string JobIdFor(const std::string& path) = 0;
  virtual void JobStarted(const std::string& id) = 0;
  // The ledger's record of the job after its run; a job that did not end
  // (its file stays for the next tick) keeps waiting.
  virtual void JobEnded(const std::string& id, const LedgerJob& job) = 0;
};

}  // namespace ermolux
