#include "export/export_source.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace dravo {
namespace {

// The one-load way against the careful decoder, over every width, every
// bit within a byte and every place in records of several sizes, each
// record followed by exactly the slack the reader promises.
TEST(ExportSource, QuickBitsMatchTheCarefulDecoderAtEveryWidthAndOffset) {
  std::mt19937_64 rng(3);
  for (uint32_t record_size : {1u, 5u, 9u, 12u, 17u}) {
    std::vector<std::byte> buffer(record_size + kRecordSlack);
    const std::span<const std::byte> record(buffer.data(), record_size);
    for (uint32_t width = 1; width <= 64; ++width) {
      for (uint32_t offset = 0; offset + width <= record_size * 8; ++offset) {
        QvdFieldHeader field;
        field.BitOffset = offset;
        field.BitWidth = width;
        const ColumnBits bits = column_bits(field, record_size);
        ASSERT_TRUE(bits.quick) << width << " at " << offset;
        for (int trial = 0; trial < 3; ++trial) {
          for (std::byte& b : buffer) b = static_cast<std::byte>(rng());
          auto careful = record_bits(record, offset, width);
          ASSERT_TRUE(careful);
          ASSERT_EQ(quick_bits(record.data(), bits), *careful) << width << " at " << offset << " of " << record_size;
        }
      }
    }
  }
}

TEST(ExportSource, BitsTheQuickWayCannotTakeAreLeftToTheCarefulOne) {
  struct Case {
    uint32_t offset, width, record_size;
  };
  for (const Case& c : {Case{0, 0, 4}, Case{30, 3, 4}, Case{0, 65, 12}, Case{0, 8, 0}}) {
    QvdFieldHeader field;
    field.BitOffset = c.offset;
    field.BitWidth = c.width;
    EXPECT_FALSE(column_bits(field, c.record_size).quick) << c.offset << "+" << c.width << " in " << c.record_size;
  }
}

}  // namespace
}  // namespace dravo
