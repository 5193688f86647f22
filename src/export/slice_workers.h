#pragma once
// Workers for the exports that share a piece of work out among threads:
// each takes one slice of it while the calling thread reads and writes.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/process.h"

namespace dravo {

// Workers that take one slice each of a piece of work while the calling
// thread goes on with its own. Fewer of them where the system has fewer
// threads to give; with none, the calling thread does the work itself.
class SliceWorkers {
 public:
  explicit SliceWorkers(size_t wanted) {
    try {
      threads_.reserve(wanted);
      for (size_t i = 0; i < wanted; ++i) threads_.emplace_back([this, i] { serve(i); });
    } catch (...) {
      // As many as were started.
    }
  }
  SliceWorkers(const SliceWorkers&) = delete;
  SliceWorkers& operator=(const SliceWorkers&) = delete;
  ~SliceWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ++generation_;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  size_t slices() const { return std::max<size_t>(threads_.size(), 1); }

  // Starts job(slice) for every slice; wait() returns once all are done.
  // `job` must not throw and must live until then.
  void start(const std::function<void(size_t slice)>& job) {
    if (threads_.empty()) return job(0);
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      pending_ = threads_.size();
      ++generation_;
    }
    start_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void serve(size_t slice) {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      start_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (stopping_) return;
      const auto* job = job_;
      lock.unlock();
      (*job)(slice);
      lock.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(size_t)>* job_ = nullptr;
  size_t pending_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

// How many workers to start when `wanted` are asked for: at least one,
// never more than the cores this process may run on beside the calling
// thread.
inline size_t export_workers(size_t wanted) {
  return std::clamp<size_t>(wanted, 1, std::max<size_t>(usable_cores(), 2) - 1);
}

// A slice's share of a piece's rows.
inline std::pair<size_t, size_t> slice_rows(size_t rows, size_t slice, size_t slices) {
  return {rows * slice / slices, rows * (slice + 1) / slices};
}

}  // namespace dravo
