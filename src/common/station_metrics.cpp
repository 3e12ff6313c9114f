/*
 * Collects the station's figures behind one mutex, so that threads reporting jobs, commands and an
 * open receipt never see each other's half-made changes. Read copies the whole set under the same
 * lock, so the counters in one snapshot belong together.
 */
#include "common/station_metrics.h"

#include <algorithm>

namespace ermolux {

const char* CommandResultName(CommandResult result) {
  switch (result) {
    case CommandResult::kAcknowledged:
      return "acknowledged";
    case CommandResult::kRefused:
      return "refused";
    case CommandResult::kUnanswered:
      return "unanswered";
  }
  return "unknown";
}

StationMetrics::StationMetrics(std::chrono::system_clock::time_point up_since) {
  data_.up_since = up_since;
}

void StationMetrics::JobEnded(Source source, const std::string& outcome,
                              std::chrono::system_clock::time_point when) {
  std::lock_guard lock(mutex_);
  ++data_.jobs[source == Source::kIntake ? "intake" : "folder"][outcome];
  // Ends may arrive out of order from different threads; the maximum keeps an older one from
  // moving the time back.
  data_.last_job = std::max(data_.last_job, when);
}

void StationMetrics::CommandDone(CommandResult result, std::chrono::nanoseconds round_trip) {
  const double seconds = std::chrono::duration<double>(round_trip).count();
  // The first bound not below the time: 0.025 s falls in bucket 2, 12 s in the last, index 11.
  const auto bound = std::lower_bound(kRoundTripBounds.begin(), kRoundTripBounds.end(), seconds);
  std::lock_guard lock(mutex_);
  ++data_.commands[static_cast<std::size_t>(result)];
  ++data_.round_trip_buckets[static_cast<std::size_t>(bound - kRoundTripBounds.begin())];
  data_.round_trip_sum += seconds;
  ++data_.round_trips;
}

void StationMetrics::SetReceiptOpen(bool open) {
  std::lock_guard lock(mutex_);
  data_.receipt_open = open;
}

StationMetrics::Snapshot StationMetrics::Read() const {
  std::lock_guard lock(mutex_);
  return data_;
}

}  // namespace ermolux
