#pragma once
// Threads for blocking work. A task never waits for another while the pool
// may still grow: when no thread is idle a new one starts, so a long filter
// cannot starve a scan. Growth stops at a cap, far above what the page ever
// has in flight, and the rest waits in a queue; a thread left idle for a
// while ends. Every queued task runs before the pool is destroyed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "base/result.h"

namespace dravo {

struct WorkerPoolLimits {
  size_t max_threads = 64;
  std::chrono::milliseconds idle_timeout{5000};
};

class WorkerPool {
 public:
  using Task = std::function<void()>;
  // Starts one thread; a test seam for a system that refuses threads.
  using Starter = std::function<std::thread(std::function<void()>)>;

  explicit WorkerPool(WorkerPoolLimits limits = {}, Starter starter = {});
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs what is queued, then joins every thread.
  ~WorkerPool();

  // Queues `task`, which must not throw; callers catch what their work
  // throws. Fails only when the task would wait for ever: no thread could
  // be started and none is there to take it. The task is then dropped
  // unrun, and the caller answers for it.
  Status submit(Task task);

  // Blocks until every submitted task has finished.
  void wait_idle();

  size_t thread_count();

 private:
  using Threads = std::list<std::thread>;

  void run(Threads::iterator self);
  void join_exited();

  WorkerPoolLimits limits_;
  Starter starter_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::deque<Task> queue_;
  Threads threads_;
  // Threads that ended after an idle spell; joined by the next submit or
  // the destructor, since a thread cannot join itself.
  std::vector<std::thread> exited_;
  size_t idle_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace dravo
