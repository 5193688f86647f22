#pragma once
// How far one piece of long work has come, for the page's progress bar.
//
// Long work finds a ProgressReporter beside its StopCheck (StopCheck::
// progress(); none unless the caller asked for progress) and tells it:
//   begin(phase, total)  once the phase's whole amount is known;
//   advance(units)       after each buffer, batch or row group it finishes;
//   end()                when the phase is complete, also when it stopped
//                        early because it had enough (a row limit met).
// A phase that fails or is cancelled is never ended: its last figure
// stands. Units are bytes for kSymbols and kRecords and result rows for
// kWriting. The calls come from the one thread that does the work.
//
// ThrottledProgress is the reporter the command table gives a call with a
// task id: it turns these calls into task-progress events.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace dravo {

enum class ProgressPhase {
  kSymbols,  // reading a field's values
  kRecords,  // the pass over the rows
  kWriting,  // writing a result out
};

// "symbols", "records", "writing": the phase as the page names it.
std::string_view phase_name(ProgressPhase phase);

class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;
  // Starts `phase` with `total` units to do and none done.
  virtual void begin(ProgressPhase phase, uint64_t total) = 0;
  // `units` more are done; what goes past the total is not counted.
  virtual void advance(uint64_t units) = 0;
  // The phase is complete: done becomes its total.
  virtual void end() = 0;
};

// Hands figures on to `sink`, at most one per kInterval and none before the
// work has run for kInterval, so that short work sends nothing; the end of
// a phase that has run that long is always sent. Done never goes down
// within a phase.
class ThrottledProgress final : public ProgressReporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sink = std::function<void(ProgressPhase phase, uint64_t done, uint64_t total)>;

  static constexpr std::chrono::milliseconds kInterval{100};

  // The work's time counts from here. `clock` is a test seam (steady_clock
  // when empty).
  explicit ThrottledProgress(Sink sink, Clock clock = {});

  void begin(ProgressPhase phase, uint64_t total) override;
  void advance(uint64_t units) override;
  void end() override;

 private:
  std::chrono::steady_clock::time_point now() const;
  void send();

  Sink sink_;
  Clock clock_;
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
  ProgressPhase phase_ = ProgressPhase::kSymbols;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  std::optional<uint64_t> sent_done_;  // the phase's last figure sent
  bool running_ = false;  // a phase has begun and not ended
};

}  // namespace dravo
