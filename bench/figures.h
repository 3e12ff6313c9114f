// The figures the benchmarks print from their samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ermolux::bench {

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

}  // namespace ermolux::bench
