/*
 * Tests the pool's growth, its idle shutdown and its handling of threads that fail to start. A
 * gate holds tasks inside their threads, so the tests can count threads while these are known to
 * be busy, then release them and wait for the pool to drain.
 */
#include "commands/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace dravo {
namespace {

using namespace std::chrono_literals;

// Holds every task that takes it until opened.
class Gate {
 public:
  // Counts the caller before blocking, so wait_for_waiting can tell that a thread has really taken
  // the task. Once opened, the gate stays open and later tasks pass straight through.
  void pass() {
    std::unique_lock lock(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait_for_waiting(int n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(WorkerPool, GrowsToItsCapQueuesTheRestAndRunsEveryTask) {
  Gate gate;
  std::atomic<int> done{0};
  {
    WorkerPool pool({.max_threads = 4, .idle_timeout = 10s});
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        gate.pass();
        ++done;
      }).has_value());
    }
    // Four held tasks occupy all four threads, so the other 96 cannot start until the gate opens.
    gate.wait_for_waiting(4);
    EXPECT_EQ(pool.thread_count(), 4u);
    gate.open();
    pool.wait_idle();
    EXPECT_EQ(done.load(), 100);
    EXPECT_EQ(pool.thread_count(), 4u);
  }
}

TEST(WorkerPool, IdleThreadsEndAndNewOnesStartWhenNeeded) {
  WorkerPool pool({.max_threads = 8, .idle_timeout = 20ms});
  Gate gate;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { gate.pass(); }).has_value());
  gate.wait_for_waiting(3);
  EXPECT_EQ(pool.thread_count(), 3u);
  gate.open();
  pool.wait_idle();
  // wait_idle returns when the tasks are done, while the threads still sit out their 20 ms
  // timeout, so the count is polled for up to about five seconds.
  for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.submit([&] { ran = true; }).has_value());
  pool.wait_idle();
  EXPECT_TRUE(ran.load());
}

TEST(WorkerPool, AThreadThatCannotStartIsAnAnswerNotTheEndOfTheProcess) {
  std::atomic<bool> refuse{true};
  auto starter = [&refuse](std::function<void()> body) {
    // Thrown inside submit, on the caller's thread, where it is turned into a failed status or a
    // wait in the queue.
    if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  WorkerPool pool({.max_threads = 4, .idle_timeout = 10s}, starter);
  bool ran = false;
  auto refused = pool.submit([&] { ran = true; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Не удалось запустить поток для команды: ")) << refused.error();
  // The refused task was taken off the queue again, so it has not run.
  EXPECT_FALSE(ran);

  // With one thread running, a task that gets no thread of its own waits
  // for that one instead.
  refuse = false;
  Gate gate;
  ASSERT_TRUE(pool.submit([&] { gate.pass(); }).has_value());
  // Without this wait the first thread might still be idle, and the next submit would hand it the
  // task without trying the starter.
  gate.wait_for_waiting(1);
  refuse = true;
  std::atomic<bool> queued_ran{false};
  // Starting a second thread fails here, yet submit succeeds because the held thread remains to
  // take the task.
  ASSERT_TRUE(pool.submit([&] { queued_ran = true; }).has_value());
  gate.open();
  pool.wait_idle();
  EXPECT_TRUE(queued_ran.load());
}

}  // namespace
}  // namespace dravo
