#pragma once
// A mutex around a value that carries a broken mark: when work that holds
// the lock ends by an exception, the value may be half-changed, so every
// later taker is refused for the rest of the process.

#include <exception>
#include <mutex>
#include <utility>

#include "base/result.h"

namespace dravo {

inline constexpr const char* kBrokenStateMessage = "Внутреннее состояние загрузчика повреждено";

template <class T>
class BreakableLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_ == nullptr) return;
      // Destroyed while an exception unwinds past us: the holder's work
      // ended abnormally and the value can no longer be trusted.
      if (std::uncaught_exceptions() > exceptions_) lock_->broken_ = true;
      lock_->mutex_.unlock();
    }
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }

   private:
    friend class BreakableLock;
    explicit Guard(BreakableLock* lock) : lock_(lock), exceptions_(std::uncaught_exceptions()) {}
    BreakableLock* lock_;
    int exceptions_;
  };

  BreakableLock() = default;
  explicit BreakableLock(T value) : value_(std::move(value)) {}

  // The guarded value, or the broken-state message when the mark is set.
  Result<Guard> lock() {
    mutex_.lock();
    if (broken_) {
      mutex_.unlock();
      return fail(kBrokenStateMessage);
    }
    return Guard(this);
  }

  bool is_broken() {
    std::lock_guard g(mutex_);
    return broken_;
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_; never cleared
  T value_;
};

}  // namespace dravo
