#include "base/process.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace dravo {
namespace {

// The count follows the affinity, not the machine: a thread allowed one
// processor counts one, and allowed them all again counts as before.
TEST(UsableCores, FollowsTheAffinity) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  const unsigned all = usable_cores();
  EXPECT_EQ(all, static_cast<unsigned>(CPU_COUNT(&before)));
  EXPECT_LE(all, std::thread::hardware_concurrency());

  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_cores(), 1u);
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(usable_cores(), all);
}

}  // namespace
}  // namespace dravo
