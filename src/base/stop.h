#pragma once
// Stopping long work from another thread. A pass over a file checks its
// flags often; whoever wants it to end sets one and need not wait for the
// lock the pass holds.

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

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
// closed or replaced) and the call's own.
class StopCheck {
 public:
  StopCheck() = default;
  explicit StopCheck(std::shared_ptr<const StopFlag> flag) { watch(std::move(flag)); }

  void watch(std::shared_ptr<const StopFlag> flag) {
    if (flag) flags_.push_back(std::move(flag));
  }
  StopCheck with(std::shared_ptr<const StopFlag> flag) const {
    StopCheck c = *this;
    c.watch(std::move(flag));
    return c;
  }

  bool requested() const {
    for (const auto& f : flags_) {
      if (f->requested()) return true;
    }
    return false;
  }

 private:
  std::vector<std::shared_ptr<const StopFlag>> flags_;
};

}  // namespace dravo
