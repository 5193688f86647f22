#include "base/stop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace dravo {
namespace {

// A check answers to every flag it was given, however many, and copies
// made along the way answer to theirs and no others.
TEST(StopCheck, AnswersToEveryFlagItWatches) {
  for (size_t count = 0; count <= 4; ++count) {
    for (size_t set = 0; set <= count; ++set) {  // `count` means none is set
      SCOPED_TRACE(std::to_string(count) + " flags, set " + std::to_string(set));
      std::vector<std::shared_ptr<StopFlag>> flags;
      StopCheck check;
      for (size_t i = 0; i < count; ++i) {
        flags.push_back(std::make_shared<StopFlag>());
        check = check.with(flags.back());
      }
      check.watch(nullptr);  // no flag: nothing to answer to
      if (set < count) flags[set]->request();
      EXPECT_EQ(check.requested(), set < count);
    }
  }
  // A copy taken before a flag was added does not answer to it.
  auto first = std::make_shared<StopFlag>();
  auto second = std::make_shared<StopFlag>();
  const StopCheck one(first);
  const StopCheck two = one.with(second);
  second->request();
  EXPECT_FALSE(one.requested());
  EXPECT_TRUE(two.requested());
}

}  // namespace
}  // namespace dravo
