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

#include "base/file_system.h"

namespace dravo::bench {

// benchmark name -> baseline name, both as Google Benchmark reports them;
// a benchmark may have several. A baseline may also be "name:counter", a
// counter of seconds that the benchmark itself measured beside its own
// time, iteration by iteration: then both were timed under the same
// conditions, whatever the machine did meanwhile.
std::multimap<std::string, std::string>& baselines();

struct BaselineRegistration {
  BaselineRegistration(const char* name, const char* baseline);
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

// The same read through the file layer, as the document reads its file:
// one handle, reads of `buffer`'s size in turn. The byte count, or nothing
// when the file cannot be opened or read.
inline std::optional<uint64_t> read_whole_file(FileSystem& fs, const Path& path, std::vector<std::byte>& buffer) {
  auto file = fs.open_read(path);
  if (!file) return std::nullopt;
  uint64_t total = 0;
  for (;;) {
    auto n = (*file)->read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return total;
    total += *n;
  }
}

// The plainest copy of a file, as cp then sync do it: read and written
// through `buffer`, flushed to the disk before it returns.
inline bool copy_file_flushed(const char* from, const char* to, std::vector<char>& buffer) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  for (ssize_t n; ok && (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
    ok = ::write(out, buffer.data(), static_cast<size_t>(n)) == n;
  }
  ok = ok && ::fsync(out) == 0;
  ::close(in);
  if (out >= 0) ok = ::close(out) == 0 && ok;
  return ok;
}

}  // namespace dravo::bench

#define DRAVO_BENCH_CAT2(a, b) a##b
#define DRAVO_BENCH_CAT(a, b) DRAVO_BENCH_CAT2(a, b)
#define DRAVO_BASELINE(name, baseline) \
  static ::dravo::bench::BaselineRegistration DRAVO_BENCH_CAT(dravo_baseline_, __LINE__)(name, baseline)
