// What monitoring is told about the station, fed from the threads that know
// it (the station's thread for jobs and commands, the intake's desk for jobs
// handed in by callers) and read by the HTTP intake's `/metrics`. Every call
// takes one lock and does no I/O, so the station may call it between two
// commands.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ermolux {

// How one exchange with the register ended.
enum class CommandResult { kAcknowledged, kRefused, kUnanswered };

// "acknowledged", "refused", "unanswered".
const char* CommandResultName(CommandResult result);

class StationMetrics {
 public:
  // Upper bounds (seconds) of the round-trip histogram's buckets; one more
  // bucket takes everything above the last.
  static constexpr std::array<double, 11> kRoundTripBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                              0.5,   1.0,  2.5,   5.0,  10.0};

  // Where a job came from: a caller of the intake, or a file a host
  // application dropped into the job folder.
  enum class Source { kIntake, kFolder };

  struct Snapshot {
    // By source ("intake", "folder"), then by outcome as the intake reports
    // it ("printed", "printed with failures", "set aside", "refused",
    // "interrupted").
    std::map<std::string, std::map<std::string, std::uint64_t>> jobs;
    std::array<std::uint64_t, 3> commands{};  // by CommandResult
    // Round trips: counts per bucket (not cumulative; the last is above every
    // bound), their sum in seconds and their number.
    std::array<std::uint64_t, kRoundTripBounds.size() + 1> round_trip_buckets{};
    double round_trip_sum = 0;
    std::uint64_t round_trips = 0;
    bool receipt_open = false;
    std::chrono::system_clock::time_point last_job{};  // epoch: no job yet
    std::chrono::system_clock::time_point up_since{};
  };

  explicit StationMetrics(
      std::chrono::system_clock::time_point up_since = std::chrono::system_clock::now());
  StationMetrics(const StationMetrics&) = delete;
  StationMetrics& operator=(const StationMetrics&) = delete;

  // A job's end, with the outcome named as above, at `when`.
  void JobEnded(Source source, const std::string& outcome, std::chrono::system_clock::time_point when);
  // One exchange with the register: its end and how long from the first
  // byte sent to the answer (or to giving up).
  void CommandDone(CommandResult result, std::chrono::nanoseconds round_trip);
  void SetReceiptOpen(bool open);

  Snapshot Read() const;

 private:
  mutable std::mutex mutex_;
  Snapshot data_;
};

}  // namespace ermolux
