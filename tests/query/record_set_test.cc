// The record sets of filter results in each form against a plain list of
// the same numbers, around the bitmap's words and blocks.

#include "query/record_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace dravo {
namespace {

using Choice = RecordSetBuilder::Choice;

constexpr uint64_t kBlock = RecordSet::kBlockBits;
// Ends 77 records past a block boundary, so the last block is a partial one.
constexpr uint64_t kRecords = 3 * kBlock + 77;

struct Pattern {
  std::string name;
  std::function<bool(uint64_t)> keep;
};

// The sets run from empty to full, with runs and gaps laid about the block boundaries. The random
// ones seed a fresh generator from the record number, so a record gets the same answer whenever it
// is asked. Adding 1 avoids seed 0, which this generator treats as seed 1.
std::vector<Pattern> patterns() {
  return {
      {"none", [](uint64_t) { return false; }},
      {"every record", [](uint64_t) { return true; }},
      {"every other", [](uint64_t r) { return r % 2 == 1; }},
      {"the blocks' first and last records",
       [](uint64_t r) { return r % kBlock == 0 || r % kBlock == kBlock - 1 || r == kRecords - 1; }},
      {"dense, then a block and a half without any, then dense",
       [](uint64_t r) { return (r < kBlock - 3 || r >= 2 * kBlock + kBlock / 2) && r % 5 != 2; }},
      {"the last record alone", [](uint64_t r) { return r == kRecords - 1; }},
      {"one in a hundred", [](uint64_t r) { return std::minstd_rand(static_cast<unsigned>(r) + 1)() % 100 == 0; }},
      {"nine in ten", [](uint64_t r) { return std::minstd_rand(static_cast<unsigned>(r) + 1)() % 10 != 0; }},
  };
}

// The numbers are added in ascending order, as the callers list them; universe is how many records
// there are, not how many are kept.
RecordSet build(const std::vector<uint64_t>& records, uint64_t universe, Choice choice) {
  RecordSetBuilder b(universe, choice);
  for (uint64_t r : records) b.add(r);
  return b.finish();
}

TEST(RecordSet, EveryFormAnswersAsThePlainList) {
  for (const Pattern& pattern : patterns()) {
    std::vector<uint64_t> want;
    for (uint64_t r = 0; r < kRecords; ++r) {
      if (pattern.keep(r)) want.push_back(r);
    }
    const RecordSet list = build(want, kRecords, Choice::kList);
    for (const Choice choice : {Choice::kList, Choice::kBitmap, Choice::kSmaller}) {
      SCOPED_TRACE(pattern.name + ", form " + std::to_string(static_cast<int>(choice)));
      const RecordSet set = build(want, kRecords, choice);
      ASSERT_EQ(set.size(), want.size());
      // A form asked for by name is used even where the other would be smaller; the automatic
      // choice is judged by its size.
      if (choice == Choice::kList) {
        EXPECT_EQ(set.form(), RecordSet::Form::kList);
      } else if (choice == Choice::kBitmap) {
        EXPECT_EQ(set.form(), RecordSet::Form::kBitmap);
      } else {
        // The smaller form: four bytes a record (and an eighth to spare),
        // or a bit a record and its counts.
        const size_t bitmap_bytes = (kRecords + 63) / 64 * 8 * 65 / 64 + 8;
        // For 100 records the list's share of the bound is 100 * 4 * 9 / 8 + 8 = 458 bytes.
        EXPECT_LE(set.memory_bytes(), std::min(want.size() * 4 * 9 / 8 + 8, bitmap_bytes));
      }
      // Equality goes by the records held, so a bitmap can equal a list.
      EXPECT_TRUE(set == list);

      for (uint64_t p = 0; p < want.size(); ++p) ASSERT_EQ(set.at(p), want[p]) << "at " << p;
      // Runs on past the last record, where the answer has to stay at the full size.
      for (uint64_t r = 0; r <= kRecords + 64; ++r) {
        const auto below = static_cast<uint64_t>(std::lower_bound(want.begin(), want.end(), r) - want.begin());
        ASSERT_EQ(set.count_below(r), below) << "below " << r;
      }
      // Walks and blocks of offsets from positions about the word and
      // block boundaries, ending at others.
      std::vector<uint64_t> from = {0, 1};
      // count_below gives the position of the first kept record at or after r, which puts the
      // starts near the boundaries in sparse sets too.
      for (uint64_t r : {63, 64, 65, 4095, 4096, 4097, 8191, 8192, 12287, 12288}) from.push_back(set.count_below(r));
      for (uint64_t start : from) {
        if (start >= want.size()) continue;
        RecordSet::Cursor c = set.cursor(start);
        for (uint64_t p = start; p < want.size(); ++p) ASSERT_EQ(c.next(), want[p]) << "walk from " << start;
        for (const uint64_t n : {uint64_t{1}, uint64_t{65}, want.size() - start}) {
          // The size of the span tells copy how much to give, so it is cut to what is left.
          std::vector<uint64_t> copied(static_cast<size_t>(std::min<uint64_t>(n, want.size() - start)));
          set.copy(start, copied);
          ASSERT_TRUE(std::equal(copied.begin(), copied.end(), want.begin() + static_cast<ptrdiff_t>(start)))
              << "copy of " << copied.size() << " from " << start;
        }
        for (uint64_t end : {want[start] + 1, want[start] + 64, want[start] + 4096, kRecords}) {
          std::vector<uint32_t> offsets(kRecords);
          // Offsets are 32-bit distances from the base passed in, here the first record itself, so
          // the first offset is 0.
          const size_t n = set.offsets_below(start, want[start], end, offsets.data());
          const auto stop = static_cast<size_t>(std::lower_bound(want.begin(), want.end(), end) - want.begin());
          ASSERT_EQ(n, stop - start) << "offsets from " << start << " below " << end;
          for (size_t i = 0; i < n; ++i) ASSERT_EQ(want[start + i], want[start] + offsets[i]);
        }
      }
    }
  }
}

TEST(RecordSet, TheSmallerFormIsChosen) {
  struct Case {
    std::string name;
    uint64_t records;
    uint64_t step;   // every step-th record from 0
    uint64_t count;  // at most this many
    RecordSet::Form form;
  };
  // A bitmap of 300,000 bits takes 37,500 bytes and a little for its counts. One record in 30
  // makes a list of 40,000 bytes, so the bitmap wins; one in 40 makes 30,000, so the list does.
  // The last case keeps 33 records, for which a bitmap would need a gigabyte.
  const std::vector<Case> cases = {
      {"a thirtieth of the records: the bitmap", 300'000, 30, UINT64_MAX, RecordSet::Form::kBitmap},
      {"a fortieth: four bytes each", 300'000, 40, UINT64_MAX, RecordSet::Form::kList},
      // A row limit met early leaves a bitmap larger than the list.
      {"dense, but only the first thousand", 300'000, 2, 1000, RecordSet::Form::kList},
      // Past 2^32 records the numbers take eight bytes.
      {"sparse past 2^32", (uint64_t{1} << 33) + 10, uint64_t{1} << 28, UINT64_MAX, RecordSet::Form::kWideList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordSetBuilder b(c.records);
    std::vector<uint64_t> want;
    // Adding may end early while the builder still expects c.records, as under a row limit.
    for (uint64_t r = 0; r < c.records && want.size() < c.count; r += c.step) {
      b.add(r);
      want.push_back(r);
    }
    const RecordSet set = b.finish();
    EXPECT_EQ(set.form(), c.form);
    ASSERT_EQ(set.size(), want.size());
    for (uint64_t p = 0; p < want.size(); p += 7) ASSERT_EQ(set.at(p), want[p]);
    // Steps of 7 can miss the last position, so it is checked apart.
    EXPECT_EQ(set.at(want.size() - 1), want.back());
    EXPECT_EQ(set.count_below(want.back()), want.size() - 1);
    EXPECT_EQ(set.count_below(c.records), want.size());
    if (c.form == RecordSet::Form::kBitmap) {
      EXPECT_LE(set.memory_bytes() * 8, c.records * 65 / 64 + 1024);
    }
  }
}

TEST(RecordSet, LeadingRecordsKeepNothing) {
  // The set is records 0 to n - 1, so a position is its own record number and nothing has to be
  // stored; a bitmap of a trillion bits would take 125 GB.
  const RecordSet set = RecordSet::leading(1'000'000'000'000);
  EXPECT_EQ(set.size(), 1'000'000'000'000u);
  EXPECT_EQ(set.memory_bytes(), 0u);
  EXPECT_EQ(set.at(999'999'999'999), 999'999'999'999u);
  RecordSet::Cursor c = set.cursor(5);
  EXPECT_EQ(c.next(), 5u);
  EXPECT_EQ(c.next(), 6u);
}

}  // namespace
}  // namespace dravo
