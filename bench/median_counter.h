#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace lirra::bench {

// The median of per-iteration times, beside the mean Google Benchmark reports.
inline void report_median_us(benchmark::State& state, std::vector<double> samples_us) {
  if (samples_us.empty()) return;
  std::sort(samples_us.begin(), samples_us.end());
  state.counters["median_us"] = samples_us[samples_us.size() / 2];
}

}  // namespace lirra::bench
