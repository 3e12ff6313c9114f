// The figures the benchmarks print from their samples.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace ermolux::bench {

// A duration in milliseconds, as the figures are printed.
template <typename Duration>
double Ms(Duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The middle sample (the mean of the two middle ones for an even count); 0
// without samples.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The sample at fraction `p` (0 to 1) of the sorted samples; 0 without samples.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Milliseconds of `count` writes of `bytes` into a new file in `folder`,
// each followed by its fsync: what syncing a job of that size costs there.
inline std::vector<double> FsyncTimes(const std::filesystem::path& folder, const std::string& bytes,
                                      int count) {
  using Clock = std::chrono::steady_clock;
  const std::filesystem::path probe = folder / ".sync-probe";
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), bytes.size());
      ::fsync(fd);
      ::close(fd);
    }
    times.push_back(Ms(Clock::now() - start));
  }
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return times;
}

}  // namespace ermolux::bench
