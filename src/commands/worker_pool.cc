#include "commands/worker_pool.h"

#include <exception>
#include <utility>

namespace dravo {

WorkerPool::WorkerPool(WorkerPoolLimits limits, Starter starter)
    : limits_(limits), starter_(std::move(starter)) {
  if (limits_.max_threads == 0) limits_.max_threads = 1;
  if (!starter_) starter_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  // Threads never leave the list once stopping is set, so it can be walked
  // without the lock.
  for (auto& t : threads_) t.join();
  join_exited();
}

void WorkerPool::join_exited() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(exited_);
  }
  for (auto& t : done) t.join();
}

Status WorkerPool::submit(Task task) {
  join_exited();
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (queue_.size() <= idle_ || threads_.size() >= limits_.max_threads) {
    work_ready_.notify_one();
    return {};
  }
  threads_.emplace_back();
  auto self = std::prev(threads_.end());
  try {
    *self = starter_([this, self] { run(self); });
  } catch (const std::exception& e) {
    threads_.erase(self);
    if (!threads_.empty()) {
      // The threads there take it in turn.
      work_ready_.notify_one();
      return {};
    }
    queue_.pop_back();
    return fail("Не удалось запустить поток для команды", e.what());
  }
  return {};
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  all_done_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

size_t WorkerPool::thread_count() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::run(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = work_ready_.wait_for(lock, limits_.idle_timeout,
                                            [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {
      if (stopping_) return;  // the destructor joins us
      if (!woken) {
        // Idle too long: hand our handle to be joined and end.
        exited_.push_back(std::move(*self));
        threads_.erase(self);
        return;
      }
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // release what the task captured before reporting done
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) all_done_.notify_all();
  }
}

}  // namespace dravo
