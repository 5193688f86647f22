#pragma once
// The calls that run under a task id the page chose, so that the page can
// stop them by that id. An entry lives exactly as long as its call runs,
// so the table holds no more entries than calls in flight: a cancel that
// comes before the call or after its end finds nothing and does nothing.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/stop.h"

namespace dravo {

// One task event: how far the call named `task_id` has come.
struct TaskProgress {
  std::string task_id;
  std::string phase;  // "symbols", "records" or "writing"
  uint64_t done = 0;
  uint64_t total = 0;
};

class TaskTable {
  // An ordered map: its iterators stay valid while others are entered.
  using Entries = std::multimap<std::string, std::shared_ptr<StopFlag>, std::less<>>;

 public:
  // A call's place in the table; leaving it (destroying it) removes the
  // entry. Must not outlive the table.
  class Running {
   public:
    Running(TaskTable& table, Entries::iterator entry)
        : table_(table), entry_(entry) {}
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running();

    const std::string& id() const { return entry_->first; }
    const std::shared_ptr<StopFlag>& flag() const { return entry_->second; }

   private:
    TaskTable& table_;
    Entries::iterator entry_;
  };

  // Enters a call under `id`. Two calls under one id are both entered, and
  // a cancel stops both.
  std::unique_ptr<Running> enter(std::string id);

  // Asks every call running under `id` to stop; any thread, never blocks
  // on the work.
  void cancel(std::string_view id);

  // Calls in flight under an id; for tests.
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  Entries entries_;
};

}  // namespace dravo
