// Tables too large for the budget of kept values are read by position:
// pages, after a sort and after a filter too, answer exactly as they do
// with every table kept, the budget holds after every call, and a damaged
// value fails the page that reaches it with the same message.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "query/query.h"
#include "query_support.h"
#include "support/fault_fs.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

constexpr uint64_t kRows = 3000;
constexpr uint64_t kIds = kRows;   // field 0: a value a row, every kind
constexpr uint64_t kCodes = 700;   // field 1: texts, and nulls
constexpr uint64_t kNames = 400;   // field 2: the first row uses the last

uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 31)) * 0x7fb5d329728ea185u;
  return x ^ (x >> 27);
}

uint64_t raw(uint64_t r, size_t f) {
  switch (f) {
    case 0: return r;
    case 1: return mix(r + 3) % (kCodes + 1);  // 0 is null
    default: return r == 0 ? kNames - 1 : mix(r + 9) % kNames;
  }
}

// Every kind of value, now and then a text longer than a read buffer.
std::string id_entry(uint64_t i) {
  const std::string text = "id " + std::to_string(i) + (i % 97 == 5 ? std::string(9000, 'x') : "");
  switch (i % 5) {
    case 0: return testing::symbol_int(static_cast<int32_t>(i * 7) - 5000);
    case 1: return testing::symbol_double(static_cast<double>(i) / 8);
    case 2: return testing::symbol_text(text);
    case 3: return testing::symbol_dual_int(static_cast<int32_t>(i), text);
    default: return testing::symbol_dual_double(static_cast<double>(i) + 0.25, "ж" + text);
  }
}

struct Answer {
  std::vector<std::string> cells;  // kind, display, number and stored text of every cell
  std::string error;
  friend bool operator==(const Answer&, const Answer&) = default;
};

Answer answer(const Result<RowsPage>& page) {
  if (!page) return {{}, page.error()};
  Answer a;
  for (const auto& row : page->rows) {
    for (const PageCell& c : row) {
      a.cells.push_back(std::to_string(static_cast<int>(c.kind)) + "|" + std::string(c.display) + "|" +
                        (c.numeric ? std::to_string(*c.numeric) : "-") + "|" +
                        std::string(c.stored.value_or("-")));
    }
  }
  return a;
}

class PositionalValues : public ::testing::Test {
 protected:
  // `damaged`: the value of field 0 from which its table cannot be read.
  void write(std::optional<uint64_t> damaged = std::nullopt) {
    testing::TableLayout t;
    t.records = kRows;
    testing::TableField ids{"Id", {}, 12, 0, {}};
    for (uint64_t i = 0; i < kIds; ++i) ids.symbols.push_back(damaged == i ? std::string("\x09x", 2) : id_entry(i));
    testing::TableField codes{"Code", {}, 10, -1, {}};
    for (uint64_t i = 0; i < kCodes; ++i) codes.symbols.push_back(testing::symbol_text("code " + std::to_string(i)));
    testing::TableField names{"Name", {}, 9, 0, {}};
    for (uint64_t i = 0; i < kNames; ++i) names.symbols.push_back(testing::symbol_text("имя " + std::to_string(i)));
    t.fields = {ids, codes, names};
    testing::write_table(path(), t, raw);
    testing::open_into(kept_, path());
    testing::open_into(budgeted_, path());
  }

  // The budget of the second document, how far apart its known starts
  // lie, and how much a page may add to its kept values.
  void limit(uint64_t budget, uint32_t stride, uint64_t page_keeps = kPageKeepsAtMost) {
    auto guard = budgeted_.lock();
    (**guard)->symbol_budget = budget;
    (**guard)->symbol_stride = stride;
    (**guard)->page_keeps_at_most = page_keeps;
  }

  // The kept lists of the second document fit its budget.
  void expect_within_budget() {
    auto guard = budgeted_.lock();
    const OpenDocument& doc = ***guard;
    EXPECT_LE(kept_symbol_bytes(doc), doc.symbol_budget);
  }

  // The same call on both documents answers the same.
  template <class Call>
  void expect_same(const Call& call) {
    EXPECT_EQ(call(budgeted_), call(kept_));
    expect_within_budget();
  }

  void configure_both(const QueryRequest& request) {
    for (DocumentSlot* slot : {&kept_, &budgeted_}) {
      auto status = configure_query(os_file_system(), *slot, request);
      ASSERT_TRUE(status.has_value()) << status.error();
    }
    expect_within_budget();
  }

  // Pages of every size at every position, the fields in any mix.
  void expect_same_pages() {
    const std::vector<std::vector<uint64_t>> field_sets = {{0, 1, 2}, {0}, {2, 0}};
    for (const auto& fields : field_sets) {
      for (uint64_t limit : {250, 7, 1000}) {
        for (uint64_t offset = 0; offset < kRows + limit; offset += limit + limit / 3) {
          SCOPED_TRACE("offset " + std::to_string(offset) + ", limit " + std::to_string(limit));
          expect_same([&](DocumentSlot& slot) {
            return answer(get_rows(os_file_system(), slot, offset, limit, fields, {}, true, true));
          });
        }
      }
    }
  }

  Path path() const { return dir_.file("positional.qvd"); }

  testing::TempDir dir_;
  DocumentSlot kept_;
  DocumentSlot budgeted_;
};

TEST_F(PositionalValues, PagesAnswerAsWithEveryTableKept) {
  // None kept; Id read by position (its list about 140 KB) with the
  // others kept; Id by position with a stride of one; and every table
  // kept but grown by pages only a few values at a time.
  struct Limits {
    uint64_t budget;
    uint32_t stride;
    uint64_t page_keeps;
  };
  for (const Limits l : {Limits{0, 4, kPageKeepsAtMost}, Limits{40'000, 64, kPageKeepsAtMost},
                         Limits{40'000, 1, kPageKeepsAtMost}, Limits{kSymbolBudget, 0, 500}}) {
    SCOPED_TRACE("budget " + std::to_string(l.budget) + ", stride " + std::to_string(l.stride) + ", pages keep " +
                 std::to_string(l.page_keeps));
    write();
    limit(l.budget, l.stride, l.page_keeps);
    configure_both(testing::request({}));
    expect_same_pages();
    {
      SCOPED_TRACE("sorted");
      QueryRequest sorted;
      sorted.sort = {{1, true}, {0, false}};
      configure_both(sorted);
      expect_same_pages();
    }
    {
      SCOPED_TRACE("filtered");
      configure_both(testing::request({testing::exclude(1, {"text:code 5", "text:code 6"})}));
      expect_same_pages();
    }
    expect_same([](DocumentSlot& slot) {
      auto values = get_field_values(os_file_system(), slot, 0, "id 1", 40, {}, true);
      std::string out = values ? "" : values.error();
      if (values) {
        for (const auto& v : values->values) out += v.key + "=" + std::to_string(v.count.value_or(0)) + ";";
      }
      return out;
    });
  }
}

// What the kept lists take never passes the budget, and what a whole read
// made beyond it is let go of once the call is done, keeping only where
// the values start.
TEST_F(PositionalValues, KeptValuesStayWithinTheBudget) {
  write();
  limit(20'000, 16);
  auto state = [&] {
    auto guard = budgeted_.lock();
    const OpenDocument& doc = ***guard;
    std::vector<size_t> kept;
    for (size_t f = 0; f < 3; ++f) {
      auto it = doc.symbol_cache.find(f);
      kept.push_back(it == doc.symbol_cache.end() ? 0 : it->second.values.size());
    }
    return std::pair(kept_symbol_bytes(doc), kept);
  };
  configure_both(testing::request({}));
  ASSERT_TRUE(get_rows(os_file_system(), budgeted_, 1500, 250, {0, 1, 2}).has_value());
  auto [bytes, kept] = state();
  EXPECT_LE(bytes, 20'000u);
  // The fields are taken in order: Code's list fits, then Name's no longer.
  EXPECT_EQ(kept[0], 0u);
  EXPECT_GT(kept[1], 0u);
  EXPECT_EQ(kept[2], 0u);

  QueryRequest sorted;
  sorted.sort = {{0, false}};
  configure_both(sorted);
  std::tie(bytes, kept) = state();
  EXPECT_LE(bytes, 20'000u);
  EXPECT_EQ(kept[0], 0u) << "the sort's whole read is let go of";
  {
    auto guard = budgeted_.lock();
    const FieldSymbols& ids = (**guard)->symbol_cache.at(0);
    EXPECT_TRUE(ids.ranks.has_value()) << "its ranks stay";
    EXPECT_EQ(ids.positions.walked, kIds) << "and where its values start";
    EXPECT_EQ(ids.positions.starts.size(), kIds / 16 + 1);
  }
  expect_same_pages();
}

// A page seen again takes the values its reads by position found the first
// time, and reads no table again; a page that fails forgets them, so the
// next one reads afresh.
TEST_F(PositionalValues, APageSeenAgainReadsNoTableAgain) {
  write(2000);
  testing::FaultFileSystem fs;
  DocumentSlot slot;
  testing::open_into(slot, path(), fs);
  {
    auto guard = slot.lock();
    (**guard)->symbol_budget = 0;
    (**guard)->symbol_stride = 8;
  }
  ASSERT_TRUE(configure_query(fs, slot, testing::request({})).has_value());
  configure_both(testing::request({}));
  auto reads = [&] {
    return fs.calls(testing::FsOp::kRead) + fs.calls(testing::FsOp::kReadAt) + fs.calls(testing::FsOp::kReadMany);
  };
  auto page = [&](uint64_t offset, uint64_t limit) { return answer(get_rows(fs, slot, offset, limit, {0, 1, 2})); };
  auto expected = [&](uint64_t offset, uint64_t limit) {
    return answer(get_rows(os_file_system(), kept_, offset, limit, {0, 1, 2}));
  };
  auto recent = [&] {
    auto guard = slot.lock();
    return (**guard)->symbol_cache.at(0).recent.size();
  };

  const Answer first = page(1200, 250);
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(first, expected(1200, 250));
  const int before = reads();
  EXPECT_EQ(page(1200, 250), first);
  EXPECT_EQ(page(1300, 100), expected(1300, 100));
  EXPECT_EQ(reads() - before, 2) << "the records are read again, the values not";
  EXPECT_EQ(recent(), 3u);

  // Past the damaged value: the page fails, and what was remembered goes.
  EXPECT_EQ(page(1900, 250).error, "Неизвестный тип значения 0x09 в поле Id");
  EXPECT_EQ(recent(), 0u);
  EXPECT_EQ(page(1200, 250), first);
}

TEST_F(PositionalValues, ADamagedValueFailsThePageThatReachesItWithTheSameMessage) {
  write(2000);
  limit(0, 32);
  configure_both(testing::request({}));
  const std::string damaged = "Неизвестный тип значения 0x09 в поле Id";
  for (uint64_t offset : {0, 1700, 1900, 1990, 2500, 1000}) {
    SCOPED_TRACE(offset);
    Answer got = answer(get_rows(os_file_system(), budgeted_, offset, 250, {0, 1, 2}));
    EXPECT_EQ(got, answer(get_rows(os_file_system(), kept_, offset, 250, {0, 1, 2})));
    EXPECT_EQ(got.error, offset + 250 > 2000 ? damaged : "");
    auto guard = budgeted_.lock();
    EXPECT_LE((**guard)->symbol_cache.at(0).positions.walked, 2000u) << "no start past the damage is known";
  }
}

}  // namespace
}  // namespace dravo
