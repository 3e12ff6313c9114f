// The metrics sink: where a round trip falls in the histogram, jobs counted
// by source and outcome, and calls from several threads at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/station_metrics.h"

namespace ermolux {
namespace {

using namespace std::chrono_literals;

// A bound belongs to its own bucket: 5ms still falls in bucket 0, while 5001us falls in bucket 1.
// The last bucket, 11, takes whatever is longer than 10s, so 10001ms and 1h land together.
TEST(StationMetrics, ARoundTripFallsInTheFirstBucketWhoseBoundHoldsIt) {
  struct Case {
    std::chrono::nanoseconds round_trip;
    std::size_t bucket;
  };
  const std::vector<Case> cases = {
      {0ns, 0}, {5ms, 0}, {5001us, 1}, {40ms, 3}, {1s, 7}, {10s, 10}, {10001ms, 11}, {1h, 11},
  };
  for (const Case& c : cases) {
    // A new sink for each case, so that exactly one bucket holds 1.
    StationMetrics metrics;
    metrics.CommandDone(CommandResult::kAcknowledged, c.round_trip);
    const auto data = metrics.Read();
    // The buckets are not cumulative: those above the matching one must stay at 0 too.
    for (std::size_t i = 0; i < data.round_trip_buckets.size(); ++i)
      EXPECT_EQ(data.round_trip_buckets[i], i == c.bucket ? 1u : 0u)
          << c.round_trip.count() << "ns, bucket " << i;
    // The sum is kept in seconds: 5001us adds 0.005001.
    EXPECT_DOUBLE_EQ(data.round_trip_sum, std::chrono::duration<double>(c.round_trip).count());
  }
}

TEST(StationMetrics, CountsJobsBySourceAndOutcomeAndCommandsByResult) {
  // A fixed start time keeps the expected times independent of the clock.
  const auto start = std::chrono::system_clock::time_point(1000s);
  StationMetrics metrics(start);
  // The ends are told out of order, 5s, 3s and 4s after the start, so keeping merely the last one
  // told would give 4s.
  metrics.JobEnded(StationMetrics::Source::kIntake, "printed", start + 5s);
  metrics.JobEnded(StationMetrics::Source::kIntake, "printed", start + 3s);
  metrics.JobEnded(StationMetrics::Source::kFolder, "set aside", start + 4s);
  metrics.CommandDone(CommandResult::kRefused, 10ms);
  metrics.CommandDone(CommandResult::kUnanswered, 2s);
  metrics.CommandDone(CommandResult::kUnanswered, 2s);
  metrics.SetReceiptOpen(true);
  const auto data = metrics.Read();
  EXPECT_EQ(data.jobs.at("intake").at("printed"), 2u);
  EXPECT_EQ(data.jobs.at("folder").at("set aside"), 1u);
  EXPECT_EQ(data.commands[static_cast<std::size_t>(CommandResult::kAcknowledged)], 0u);
  EXPECT_EQ(data.commands[static_cast<std::size_t>(CommandResult::kRefused)], 1u);
  EXPECT_EQ(data.commands[static_cast<std::size_t>(CommandResult::kUnanswered)], 2u);
  // Refused and unanswered commands count as round trips as well: 1 + 2 = 3.
  EXPECT_EQ(data.round_trips, 3u);
  EXPECT_TRUE(data.receipt_open);
  EXPECT_EQ(data.last_job, start + 5s);  // the latest, whatever the order told
  EXPECT_EQ(data.up_since, start);
  EXPECT_STREQ(CommandResultName(CommandResult::kUnanswered), "unanswered");
}

// Writers and readers overlap on one sink, so a lost update shows up as a total that is too small.
TEST(StationMetrics, CallsFromSeveralThreadsAreAllCounted) {
  StationMetrics metrics;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        metrics.CommandDone(CommandResult::kAcknowledged, 1ms);
        // True for 10 of the 1000 rounds, so the 4 threads report 40 jobs in all.
        if (i % 100 == 0)
          metrics.JobEnded(StationMetrics::Source::kFolder, "printed", std::chrono::system_clock::now());
        (void)metrics.Read();
      }
    });
  }
  // All threads must be joined before the totals are read, and before `metrics`, which they hold
  // by reference, goes away.
  for (std::thread& thread : threads) thread.join();
  const auto data = metrics.Read();
  EXPECT_EQ(data.round_trips, 4000u);
  EXPECT_EQ(data.round_trip_buckets[0], 4000u);
  EXPECT_EQ(data.jobs.at("folder").at("printed"), 40u);
}

}  // namespace
}  // namespace ermolux
