#pragma once
// Pairs a benchmark with the baseline it is judged against (for example a
// plain read of the same bytes). After the run, bench_main prints every
// pair with the ratio of their times.

#include <map>
#include <string>

namespace dravo::bench {

// benchmark name -> baseline name, both as Google Benchmark reports them.
std::map<std::string, std::string>& baselines();

struct BaselineRegistration {
  BaselineRegistration(const char* name, const char* baseline) { baselines()[name] = baseline; }
};

}  // namespace dravo::bench

#define DRAVO_BENCH_CAT2(a, b) a##b
#define DRAVO_BENCH_CAT(a, b) DRAVO_BENCH_CAT2(a, b)
#define DRAVO_BASELINE(name, baseline) \
  static ::dravo::bench::BaselineRegistration DRAVO_BENCH_CAT(dravo_baseline_, __LINE__)(name, baseline)
