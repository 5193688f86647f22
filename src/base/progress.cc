/*
 * Tracks the running phase's figures and passes them to a callback when enough time has gone by;
 * advance and end do nothing until begin has run.
 */
#include "base/progress.h"

#include <algorithm>

namespace dravo {

std::string_view phase_name(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::kSymbols: return "symbols";
    case ProgressPhase::kRecords: return "records";
    case ProgressPhase::kWriting: return "writing";
  }
  return "symbols";
}

ThrottledProgress::ThrottledProgress(Sink sink, Clock clock)
    : sink_(std::move(sink)), clock_(std::move(clock)), started_(now()) {}

std::chrono::steady_clock::time_point ThrottledProgress::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void ThrottledProgress::begin(ProgressPhase phase, uint64_t total) {
  phase_ = phase;
  total_ = total;
  done_ = 0;
  // last_sent_ is kept, so the interval also spans phases; only the repeat check starts afresh.
  sent_done_.reset();
  running_ = true;
}

void ThrottledProgress::advance(uint64_t units) {
  if (!running_) return;
  // Comparing with what is left cannot overflow: total 10, done 0 and 25 units give 10.
  done_ = total_ - done_ < units ? total_ : done_ + units;
  const auto at = now();
  if (at - started_ < kInterval) return;
  if (last_sent_ && at - *last_sent_ < kInterval) return;
  if (sent_done_ == done_) return;
  last_sent_ = at;
  send();
}

void ThrottledProgress::end() {
  if (!running_) return;
  running_ = false;
  done_ = total_;
  const auto at = now();
  // last_sent_ is not consulted, so the total goes out even 30 ms after another figure.
  if (at - started_ < kInterval || sent_done_ == done_) return;
  last_sent_ = at;
  send();
}

void ThrottledProgress::send() {
  // Set before the call, so a figure whose sink throws still counts as sent.
  sent_done_ = done_;
  if (!sink_) return;
  try {
    sink_(phase_, done_, total_);
  } catch (...) {
    // A page that is gone does not stop the work.
  }
}

}  // namespace dravo
