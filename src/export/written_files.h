#pragma once
// The files that exports of this process wrote, so that a request to show
// one in its folder is honoured for those and for nothing else.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace dravo {

class WrittenFiles {
 public:
  // Only the latest ones are kept: the page offers the last export only.
  static constexpr size_t kKept = 32;

  void remember(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(path);
    if (paths_.size() > kKept) paths_.pop_front();
  }

  bool contains(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const std::string& p : paths_) {
      if (p == path) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> paths_;
};

}  // namespace dravo
