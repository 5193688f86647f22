#include "base/zeroed_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace dravo {
namespace {

// Heap blocks and mappings alike start as zeros, are writable to their
// last byte, and move without a second release.
TEST(ZeroedMemory, EverySizeStartsZeroedAndWritableToItsEnd) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{1000}, size_t{300'000}, size_t{3'000'001}}) {
    auto made = ZeroedArray<uint32_t>::allocate(count);
    ASSERT_TRUE(made.has_value()) << count;
    ZeroedArray<uint32_t> array = std::move(*made);
    ASSERT_EQ(array.size(), count);
    for (size_t i = 0; i < count; i += 997) ASSERT_EQ(array[i], 0u) << i;
    if (count == 0) continue;
    array[count - 1] = 9;
    array[0] = 7;
    ZeroedArray<uint32_t> moved = std::move(array);
    EXPECT_EQ(moved[0], 7u);
    if (count > 1) {
      EXPECT_EQ(moved[count - 1], 9u);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(moved.data()) % alignof(uint32_t), 0u);
  }
}

// Containers keep their values as they grow into mapped blocks and give
// the blocks back, and refuse the sizes the standard allocator refuses.
TEST(ZeroedMemory, LargeContainersKeepTheirValuesAndGiveTheirBlocksBack) {
  const size_t before = zeroed_memory_mapped();
  {
    std::vector<uint64_t, LargeBlockAllocator<uint64_t>> values;
    for (uint64_t i = 0; i < 1'000'000; ++i) values.push_back(i * 3);
    for (size_t i = 0; i < values.size(); i += 4099) ASSERT_EQ(values[i], i * 3) << i;
    EXPECT_GE(zeroed_memory_mapped() - before, values.capacity() * sizeof(uint64_t));
    EXPECT_EQ(values.max_size(), std::vector<uint64_t>().max_size());
  }
  EXPECT_EQ(zeroed_memory_mapped(), before);
}

TEST(ZeroedMemory, ASizeBeyondAnyMemoryFails) {
  auto made = ZeroedArray<uint64_t>::allocate(SIZE_MAX / 4);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), kOutOfMemoryReason);
}

}  // namespace
}  // namespace dravo
