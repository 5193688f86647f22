#include "base/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dravo {
namespace {

using std::chrono::milliseconds;
using Time = std::chrono::steady_clock::time_point;

struct Sent {
  std::string phase;
  uint64_t done;
  uint64_t total;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// A reporter on a clock the test moves by hand.
struct Harness {
  Time now{};
  std::vector<Sent> sent;
  ThrottledProgress progress{
      [this](ProgressPhase p, uint64_t done, uint64_t total) { sent.push_back({std::string(phase_name(p)), done, total}); },
      [this] { return now; }};
  void wait(int ms) { now += milliseconds(ms); }
};

TEST(ThrottledProgress, WorkThatEndsWithinTheIntervalSendsNothing) {
  Harness h;
  h.progress.begin(ProgressPhase::kSymbols, 100);
  h.wait(60);
  h.progress.advance(50);
  h.wait(39);
  h.progress.end();
  EXPECT_TRUE(h.sent.empty());
}

TEST(ThrottledProgress, SendsAtMostOncePerIntervalAndAlwaysTheEnd) {
  Harness h;
  h.progress.begin(ProgressPhase::kRecords, 1000);
  // Steps of 30 ms: figures at 120 ms and 240 ms only.
  for (int i = 0; i < 9; ++i) {
    h.wait(30);
    h.progress.advance(100);
  }
  // Ended early (a row limit met): the last figure is the total.
  h.progress.end();
  EXPECT_EQ(h.sent, (std::vector<Sent>{{"records", 400, 1000}, {"records", 800, 1000}, {"records", 1000, 1000}}));
}

TEST(ThrottledProgress, EachPhaseStartsAtZeroAndNeverPassesItsTotal) {
  Harness h;
  h.wait(200);
  h.progress.begin(ProgressPhase::kSymbols, 10);
  h.progress.advance(25);
  h.progress.end();  // the figure was sent already
  h.progress.end();
  h.wait(200);
  h.progress.begin(ProgressPhase::kWriting, 3);
  h.progress.advance(1);
  // Cancelled here: never ended, and an advance after it is ignored.
  EXPECT_EQ(h.sent, (std::vector<Sent>{{"symbols", 10, 10}, {"writing", 1, 3}}));
}

}  // namespace
}  // namespace dravo
