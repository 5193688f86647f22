// Values read only as far as a request needs them: pages read a prefix of
// each shown field's table, work that needs every value reads the rest
// once, and the answers are those of a whole read.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "query/query.h"
#include "query_support.h"
#include "support/fault_fs.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::FaultFileSystem;

constexpr uint64_t kRows = 3000;
constexpr size_t kOrdered = 0, kRandom = 1, kLastFirst = 2;
constexpr uint64_t kValues = 1000;

uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 31)) * 0x7fb5d329728ea185u;
  return x ^ (x >> 27);
}

// Ordered: values in the order rows first use them (row r uses value r for
// the first 1000 rows, then earlier ones). Random: any value anywhere.
// LastFirst: the first row uses the last value.
uint64_t raw(uint64_t r, size_t f) {
  switch (f) {
    case kOrdered: return r < kValues ? r : mix(r) % kValues;
    case kRandom: return mix(r + 77) % kValues;
    default: return r == 0 ? kValues - 1 : mix(r + 5) % (kValues - 1);
  }
}

std::string text_of(size_t f, uint64_t i) { return "f" + std::to_string(f) + "-" + std::to_string(i); }

class PartialValues : public ::testing::Test {
 protected:
  void write(std::optional<uint64_t> damaged_value = std::nullopt) {
    testing::TableLayout t;
    t.records = kRows;
    for (size_t f = 0; f < 3; ++f) {
      testing::TableField field{"F" + std::to_string(f), {}, 10, 0, {}};
      for (uint64_t i = 0; i < kValues; ++i) {
        // A text with an invalid type byte cannot be read: the table is
        // damaged from that value on.
        field.symbols.push_back(f == kOrdered && damaged_value == i ? std::string("\x09x", 2)
                                                                      : testing::symbol_text(text_of(f, i)));
      }
      t.fields.push_back(field);
    }
    testing::write_table(path(), t, raw);
    testing::open_into(slot_, path(), fs_);
    ASSERT_TRUE(configure_query(fs_, slot_, testing::request({})).has_value());
  }

  Path path() const { return dir_.file("partial.qvd"); }

  // How many values of field `f` are in memory.
  size_t loaded(size_t f) {
    auto guard = slot_.lock();
    const auto& cache = (**guard)->symbol_cache;
    auto it = cache.find(f);
    return it == cache.end() ? 0 : it->second.values.size();
  }

  // Whether field `f`'s values carry their ranks.
  bool ranked(size_t f) {
    auto guard = slot_.lock();
    const auto& cache = (**guard)->symbol_cache;
    auto it = cache.find(f);
    return it != cache.end() && it->second.ranks.has_value();
  }

  Result<RowsPage> rows(uint64_t offset, uint64_t limit) { return get_rows(fs_, slot_, offset, limit, {0, 1, 2}); }

  void expect_rows(const RowsPage& page, const std::vector<uint64_t>& records) {
    ASSERT_EQ(page.rows.size(), records.size());
    for (size_t k = 0; k < records.size(); ++k) {
      for (size_t f = 0; f < 3; ++f) {
        ASSERT_EQ(page.rows[k][f].display, text_of(f, raw(records[k], f))) << "record " << records[k] << " field " << f;
      }
    }
  }

  static std::vector<uint64_t> range(uint64_t from, uint64_t count) {
    std::vector<uint64_t> out;
    for (uint64_t r = from; r < from + count; ++r) out.push_back(r);
    return out;
  }

  testing::TempDir dir_;
  FaultFileSystem fs_;
  DocumentSlot slot_;
};

TEST_F(PartialValues, PagesReadEachTableOnlyAsFarAsTheyNeed) {
  write();
  // Pages at the start, the middle, back, and the end. A field's table is
  // read as far as the highest value any page so far used; the field whose
  // first row uses its last value is read whole at once.
  uint64_t ordered = 0;
  for (const uint64_t offset : {0, 500, 100, 2750}) {
    SCOPED_TRACE(offset);
    auto page = rows(offset, 250);
    ASSERT_TRUE(page.has_value()) << page.error();
    expect_rows(*page, range(offset, 250));
    for (uint64_t r = offset; r < offset + 250; ++r) ordered = std::max(ordered, raw(r, kOrdered) + 1);
    EXPECT_EQ(loaded(kOrdered), ordered);
    if (offset == 0) {
      EXPECT_EQ(loaded(kOrdered), 250u) << "the first page reads a prefix only";
    }
    EXPECT_EQ(loaded(kLastFirst), kValues);
  }
}

// The first page takes its tables' first bytes with its records, in one
// read where they lie close, and from what came with the header; reads cut
// short anywhere give the same rows, and later pages read on from the file.
TEST_F(PartialValues, TheFirstPageReadsItsTablesWithItsRecords) {
  for (const size_t most_per_read : {0, 700}) {
    SCOPED_TRACE(most_per_read);
    fs_.limit_reads(most_per_read);
    // A whole table, from what came with the header and on from the file.
    write();
    auto last = get_field_values(fs_, slot_, kOrdered, text_of(kOrdered, kValues - 1), 5);
    ASSERT_TRUE(last.has_value()) << last.error();
    ASSERT_EQ(last->values.size(), 1u);
    EXPECT_EQ(last->values[0].label, text_of(kOrdered, kValues - 1));

    write();
    auto read_calls = [&] {
      return std::array{fs_.calls(testing::FsOp::kReadMany), fs_.calls(testing::FsOp::kRead),
                        fs_.calls(testing::FsOp::kReadAt)};
    };
    const auto before = read_calls();
    auto page = rows(0, 250);
    ASSERT_TRUE(page.has_value()) << page.error();
    expect_rows(*page, range(0, 250));
    if (most_per_read == 0) {
      const auto after = read_calls();
      EXPECT_EQ(after[0] - before[0], 1) << "three tables of 8 KB and the records, in one request";
      EXPECT_EQ(after[1] - before[1] + after[2] - before[2], 0) << "and nothing read besides";
    }
    for (const uint64_t offset : {2750, 0, 1000}) {
      page = rows(offset, 250);
      ASSERT_TRUE(page.has_value()) << page.error();
      expect_rows(*page, range(offset, 250));
    }
    auto listed = get_field_values(fs_, slot_, kOrdered, "", 3);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(listed->values[2].label, text_of(kOrdered, 2));
  }
}

TEST_F(PartialValues, FiltersAndValueListsReadTheRestOnceWithTheSameAnswers) {
  write();
  ASSERT_TRUE(rows(0, 10).has_value());
  EXPECT_EQ(loaded(kOrdered), 10u);
  // A value listing after the partial read lists from the first value on.
  auto listed = get_field_values(fs_, slot_, kOrdered, "", 3);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->values.size(), 3u);
  EXPECT_EQ(listed->values[2].label, text_of(kOrdered, 2));
  EXPECT_EQ(loaded(kOrdered), kValues);

  // A filter after a page, then a page after the filter.
  const std::string wanted = text_of(kOrdered, 900);
  auto status = configure_query(fs_, slot_, testing::request({testing::include(kOrdered, {"text:" + wanted})}));
  ASSERT_TRUE(status.has_value()) << status.error();
  std::vector<uint64_t> matching;
  for (uint64_t r = 0; r < kRows; ++r) {
    if (raw(r, kOrdered) == 900) matching.push_back(r);
  }
  EXPECT_EQ(status->total, matching.size());
  auto page = rows(0, 1000);
  ASSERT_TRUE(page.has_value()) << page.error();
  expect_rows(*page, matching);

  // Everything read: more pages read no values.
  const int seeks = fs_.calls(testing::FsOp::kSeek);
  ASSERT_TRUE(rows(0, 5).has_value());
  ASSERT_TRUE(get_field_values(fs_, slot_, kOrdered, "f0-9", 5).has_value());
  EXPECT_LE(fs_.calls(testing::FsOp::kSeek) - seeks, 2) << "the records only";
}

// Asks for a stop once the first pass over the records is done: what
// follows it is cancelled.
class StopAfterRecords final : public ProgressReporter {
 public:
  explicit StopAfterRecords(StopFlag& flag) : flag_(flag) {}
  void begin(ProgressPhase phase, uint64_t) override { records_ = phase == ProgressPhase::kRecords; }
  void advance(uint64_t) override {}
  void end() override {
    if (records_) flag_.request();
  }

 private:
  StopFlag& flag_;
  bool records_ = false;
};

TEST_F(PartialValues, ACancelledSortPutsTheRestOfATableBackWithItsRanks) {
  write();
  ASSERT_TRUE(rows(0, 10).has_value());
  auto flag = std::make_shared<StopFlag>();
  StopAfterRecords stopper(*flag);
  QueryRequest sorted;
  sorted.sort.push_back({kOrdered, false});
  auto cancelled = configure_query(fs_, slot_, sorted, StopCheck(flag).with_progress(&stopper));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), kCancelledMessage);
  EXPECT_EQ(loaded(kOrdered), 10u);
  EXPECT_FALSE(ranked(kOrdered)) << "no ranks of values that are gone";

  ASSERT_TRUE(configure_query(fs_, slot_, sorted).has_value());
  EXPECT_TRUE(ranked(kOrdered));
  auto page = rows(0, 1);
  ASSERT_TRUE(page.has_value()) << page.error();
  expect_rows(*page, {0});  // "f0-0", the first text, first held by row 0
}

TEST_F(PartialValues, ADamagedValueFailsOnlyWhatReachesIt) {
  write(600);
  const std::string damaged = "Неизвестный тип значения 0x09 в поле F0";
  auto before = rows(0, 250);
  ASSERT_TRUE(before.has_value()) << before.error();
  expect_rows(*before, range(0, 250));
  before = rows(300, 250);
  ASSERT_TRUE(before.has_value()) << before.error();
  EXPECT_EQ(rows(500, 250).error(), damaged);
  EXPECT_EQ(rows(500, 250).error(), damaged) << "a failure is met again, not remembered as a success";
  EXPECT_EQ(loaded(kOrdered), 550u);
  EXPECT_EQ(configure_query(fs_, slot_, testing::request({testing::include(kOrdered, {"text:x"})})).error(), damaged);
  EXPECT_EQ(get_field_values(fs_, slot_, kOrdered, "", 5).error(), damaged);
  // The other fields are whole.
  EXPECT_TRUE(get_field_values(fs_, slot_, kRandom, "", 5).has_value());
  ASSERT_TRUE(rows(0, 10).has_value());
}

}  // namespace
}  // namespace dravo
