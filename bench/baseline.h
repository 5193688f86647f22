#pragma once
// Pairs a benchmark with the baseline it is judged against (for example a
// plain read of the same bytes). After the run, bench_main prints every
// pair with the ratio of their times.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dravo::bench {

// benchmark name -> baseline name, both as Google Benchmark reports them.
std::map<std::string, std::string>& baselines();

struct BaselineRegistration {
  BaselineRegistration(const char* name, const char* baseline) { baselines()[name] = baseline; }
};

// The plainest sequential read: the whole file through `buffer`, as cat
// does. The byte count, or nothing when the file cannot be opened.
inline std::optional<uint64_t> read_whole_file(const char* path, std::vector<char>& buffer) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint64_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<uint64_t>(n);
  ::close(fd);
  return total;
}

}  // namespace dravo::bench

#define DRAVO_BENCH_CAT2(a, b) a##b
#define DRAVO_BENCH_CAT(a, b) DRAVO_BENCH_CAT2(a, b)
#define DRAVO_BASELINE(name, baseline) \
  static ::dravo::bench::BaselineRegistration DRAVO_BENCH_CAT(dravo_baseline_, __LINE__)(name, baseline)
