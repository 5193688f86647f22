#pragma once
// Threads for blocking work. A task never waits for another: when no thread
// is idle a new one starts, so a long filter cannot starve a scan. Threads
// are kept for reuse and joined when the pool is destroyed.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dravo {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs what is queued, then joins every thread.
  ~WorkerPool();

  // `task` must not throw; callers catch what their work throws.
  void submit(Task task);

  // Blocks until every submitted task has finished.
  void wait_idle();

  size_t thread_count();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace dravo
