#pragma once
// Work on large results shared out over threads: how many a sort takes,
// and running the parts of a piece of work at once.

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace dravo {

// How a sort shares its work: a thread for every `rows_each` rows of the
// result it passes over and for every `texts_each` texts it ranks, at most
// `most` of them (0: as many as the process may run on at once).
struct SortSharing {
  unsigned most = 0;
  uint64_t rows_each = uint64_t{1} << 20;
  uint64_t texts_each = uint64_t{1} << 15;
};

// The sharing sorts use: the default unless a test forced another.
SortSharing sort_sharing();
// For tests: the sharing every sort uses from now on; SortSharing{}
// restores the default.
void force_sort_sharing(const SortSharing& sharing);

// How many parts `work` units are cut into: one for every `each`, at most
// sharing.most (or the usable cores), at least one.
size_t shared_parts(uint64_t work, uint64_t each, const SortSharing& sharing);

// Runs job(part) for every part from 0 to `parts`, each on a thread of its
// own, the last on the calling thread, and returns once all are done.
// Where the system gives fewer threads, the calling thread runs the parts
// left over itself. `job` must not throw.
template <class Job>
void run_parts(size_t parts, const Job& job) {
  std::vector<std::thread> threads;
  size_t started = 0;
  try {
    threads.reserve(parts);
    for (; started + 1 < parts; ++started) threads.emplace_back([&job, started] { job(started); });
  } catch (...) {
    // The parts not started run here.
  }
  for (size_t part = started; part < parts; ++part) job(part);
  for (std::thread& t : threads) t.join();
}

}  // namespace dravo
