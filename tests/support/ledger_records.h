// Ledger records written by hand, as the job ledger writes them, for tests
// that start from a ledger of their own choosing: records dated in the past
// or in the clock's future, of this boot or of an earlier one.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "ledger/ledger.h"

namespace ermolux::testing {

// A record's time `days` before now (negative: after), in UTC.
inline std::string StampDaysAgo(int days) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::days(days));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

// A "started" record of `id` with `commands` planned, started in the boot
// `boot`; `extra` holds further fields, each with its leading tab.
inline std::string StartedRecord(const std::string& stamp, const JobIdentity& id, int commands,
                                 const std::string& boot, const std::string& extra = "") {
  char mtime[48];
  std::snprintf(mtime, sizeof mtime, "%lld.%09lld", static_cast<long long>(id.mtime_sec),
                static_cast<long long>(id.mtime_nsec));
  return stamp + "\tstarted\t" + id.Key() + "\tpath=" + id.path + "\tsize=" + std::to_string(id.size) +
         "\tmtime=" + mtime + "\tinode=" + std::to_string(id.inode) + "\tsha256=" + id.sha256 +
         "\tcommands=" + std::to_string(commands) + "\tboot=" + boot + extra + "\n";
}

}  // namespace ermolux::testing
