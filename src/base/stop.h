#pragma once
// Stopping long work from another thread. A pass over a file checks its
// flags often; whoever wants it to end sets one and need not wait for the
// lock the pass holds. The same object carries the work's progress
// reporter (base/progress.h), since both go wherever the work goes.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "base/progress.h"

namespace dravo {

inline constexpr const char* kCancelledMessage = "Операция отменена";

class StopFlag {
 public:
  void request() { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

// The flags one piece of work answers to: the document's (set when it is
// closed or replaced) and the call's own; and where it reports progress.
class StopCheck {
 public:
  StopCheck() = default;
  explicit StopCheck(std::shared_ptr<const StopFlag> flag) { watch(std::move(flag)); }

  void watch(std::shared_ptr<const StopFlag> flag) {
    if (!flag) return;
    if (near_count_ < near_.size()) {
      near_[near_count_++] = std::move(flag);
    } else {
      more_.push_back(std::move(flag));
    }
  }
  StopCheck with(std::shared_ptr<const StopFlag> flag) const {
    StopCheck c = *this;
    c.watch(std::move(flag));
    return c;
  }

  // The reporter lives as long as the work; none by default.
  StopCheck with_progress(ProgressReporter* progress) const {
    StopCheck c = *this;
    c.progress_ = progress;
    return c;
  }
  ProgressReporter* progress() const { return progress_; }

  bool requested() const {
    for (size_t i = 0; i < near_count_; ++i) {
      if (near_[i]->requested()) return true;
    }
    for (const auto& f : more_) {
      if (f->requested()) return true;
    }
    return false;
  }

 private:
  // Work answers to one flag or two, kept in place: a check is copied for
  // every table a page reads, and should cost no allocation.
  std::array<std::shared_ptr<const StopFlag>, 2> near_;
  size_t near_count_ = 0;
  std::vector<std::shared_ptr<const StopFlag>> more_;
  ProgressReporter* progress_ = nullptr;
};

}  // namespace dravo
