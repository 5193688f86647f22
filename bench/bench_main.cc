// Runs every benchmark, then prints each figure beside its baseline from
// the same run: the ratio is what counts, not the machine's speed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "baseline.h"

namespace dravo::bench {

// Static registrations in the benchmark files fill one shared table before main runs; the
// function-local static is built on first use, so their order across files doesn't matter. During
// the run the reporter collects times in seconds by benchmark name, and once all have finished it
// joins them with the table to print ratios.
std::multimap<std::string, std::string>& baselines() {
  static std::multimap<std::string, std::string> pairs;
  return pairs;
}

BaselineRegistration::BaselineRegistration(const char* name, const char* baseline) {
  baselines().emplace(name, baseline);
}

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregates and failed runs are left out; repetitions share a name, so the last one's time
      // stands.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // Converts to seconds so benchmarks with different units compare: 250 in milliseconds
        // becomes 250 / 1e3 = 0.25, printed later as 250.000 ms.
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / time_scale(run.time_unit);
        // Counters are stored unscaled, so one used as a baseline must already be in seconds.
        for (const auto& [counter, value] : run.counters) seconds_[run.benchmark_name() + ":" + counter] = value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const auto& [name, baseline] : baselines()) {
      auto it = seconds_.find(name);
      auto base = seconds_.find(baseline);
      // A pair is skipped when either side was filtered out or failed.
      if (it == seconds_.end() || base == seconds_.end()) continue;
      if (!header) {
        std::printf("\n%-58s %12s %12s %8s\n", "figure (against its baseline)", "time ms", "baseline ms", "ratio");
        header = true;
      }
      std::printf("%-58s %12.3f %12.3f %8.2f\n", name.c_str(), it->second * 1e3, base->second * 1e3,
                  it->second / base->second);
      std::printf("  baseline: %s\n", baseline.c_str());
    }
    std::fflush(stdout);
  }

 private:
  static double time_scale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e9;
      case benchmark::kMicrosecond: return 1e6;
      case benchmark::kMillisecond: return 1e3;
      case benchmark::kSecond: return 1;
    }
    return 1e9;
  }

  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace dravo::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  dravo::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
