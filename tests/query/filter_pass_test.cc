// The filter pass over every bit width and bit position a field can take,
// against a plain bit-by-bit decoding of the same file: the screened pass
// (the lead filter tested a group of raw numbers at a time), the plain
// one, and the general decoder for fields of more than 56 bits, with row
// limits, short reads and records that cannot be decoded.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "query/filter.h"
#include "query/query.h"
#include "query_support.h"
#include "support/fault_fs.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::FaultFileSystem;

constexpr uint64_t kRows = 501;  // odd: the screened pass ends with a record of its own
constexpr size_t kPre = 0, kField = 1, kPost = 2;
constexpr int32_t kNoValue = -1;  // the reference's null

struct Plan {
  uint32_t width = 0;
  uint32_t shift = 0;       // the field's bit offset: the Pre field's width
  bool post = false;        // a field after it, or the record ends with it
  bool broken = false;      // one record's number decodes to no symbol
  int32_t bias = 0;
  uint32_t symbols = 0;
  uint64_t broken_raw = 0;  // that record's number
  std::string broken_message;
};

std::string name_of(size_t field) { return field == kPre ? "Pre" : field == kField ? "F" : "Post"; }
std::string value_text(size_t field, int64_t i) { return name_of(field) + std::to_string(i); }
std::string value_key(size_t field, int64_t i) { return i < 0 ? "null" : "text:" + value_text(field, i); }

// Up to 200 symbols, a quarter of the narrow fields' numbers null. Up to
// 31 bits every number decodes and most are null; wider fields have the
// lowest bias, so nulls take the first 2^31 numbers and anything past the
// symbols does not decode.
Plan make_plan(uint32_t width, uint32_t shift, bool post, bool broken) {
  Plan p;
  p.width = width;
  p.shift = shift;
  p.post = post;
  p.broken = broken;
  if (width < 32) {
    const uint64_t numbers = uint64_t{1} << width;
    p.symbols = static_cast<uint32_t>(std::clamp<uint64_t>(numbers * 3 / 4, 1, 200));
    p.bias = -static_cast<int32_t>(numbers - p.symbols);
  } else {
    p.symbols = 200;
    p.bias = INT32_MIN;
  }
  if (broken) {
    // One symbol fewer than the numbers give, or an index past 32 bits.
    if (width >= 34) {
      p.broken_raw = (uint64_t{1} << 33) + 5;
      p.broken_message = "Индекс значения поля F переполнен";
    } else {
      p.symbols -= 1;
      p.broken_raw = width < 32 ? (uint64_t{1} << width) - 1 : (uint64_t{1} << 31) + p.symbols;
      p.broken_message = "Поле F ссылается на отсутствующее значение " + std::to_string(p.symbols);
    }
  }
  return p;
}

// The bit-by-bit truth of one table: every record's symbol index per
// field, kNoValue for null, or the decoding failure.
struct Table {
  std::vector<std::vector<int64_t>> index;  // [row][field]
  std::vector<std::optional<std::string>> failure;  // [row], of field F only
};

class FilterPass : public ::testing::Test {
 protected:
  // Writes the table of `p` and decodes it one bit at a time.
  Table write(const Plan& p) {
    testing::TableLayout layout;
    layout.records = kRows;
    testing::TableField pre{"Pre", {}, p.shift, 0, {}};
    for (int i = 0; i < (p.shift == 0 ? 1 : 1 << p.shift); ++i) {
      pre.symbols.push_back(testing::symbol_text(value_text(kPre, i)));
    }
    testing::TableField field{"F", {}, p.width, p.bias, {}};
    for (uint32_t i = 0; i < p.symbols; ++i) field.symbols.push_back(testing::symbol_text(value_text(kField, i)));
    layout.fields = {pre, field};
    if (p.post) {
      testing::TableField post{"Post", {}, 5, 0, {}};
      for (int i = 0; i < 32; ++i) post.symbols.push_back(testing::symbol_text(value_text(kPost, i)));
      layout.fields.push_back(post);
    }
    // The number of F: half of the rows a symbol, half null, nulls spread
    // over all their numbers.
    const uint64_t nulls = p.bias < 0 ? uint64_t{static_cast<uint32_t>(-(int64_t{p.bias}))} : 0;
    std::mt19937_64 rng(p.width * 64 + p.shift * 2 + p.post);
    std::vector<std::vector<uint64_t>> raw(kRows, std::vector<uint64_t>(3));
    for (uint64_t r = 0; r < kRows; ++r) {
      raw[r][kPre] = rng();
      raw[r][kPost] = rng();
      const bool null = p.symbols == 0 || (nulls != 0 && rng() % 2 == 0);
      raw[r][kField] = null ? rng() % nulls : nulls + rng() % p.symbols;
    }
    if (p.broken) raw[kRows / 2][kField] = p.broken_raw;
    const testing::FixtureTable written =
        testing::write_table(path(), layout, [&](uint64_t r, size_t f) { return raw[r][f]; });

    std::ifstream in(path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const size_t rows_at = bytes.find('\0') + 1 + written.offset;
    EXPECT_EQ(bytes.size(), rows_at + kRows * written.record_size);
    Table t;
    t.index.assign(kRows, std::vector<int64_t>(layout.fields.size()));
    t.failure.assign(kRows, std::nullopt);
    for (uint64_t r = 0; r < kRows; ++r) {
      const size_t record = rows_at + r * written.record_size;
      for (size_t f = 0; f < layout.fields.size(); ++f) {
        const testing::FixtureField& h = written.fields[f];
        uint64_t value = 0;
        for (uint32_t b = 0; b < h.bit_width; ++b) {
          const uint32_t bit = h.bit_offset + b;
          if ((static_cast<unsigned char>(bytes[record + bit / 8]) >> (bit % 8)) & 1) value |= uint64_t{1} << b;
        }
        // The index exactly: value + bias, which the plans keep below 2^64.
        const uint64_t down = h.bias < 0 ? static_cast<uint64_t>(-int64_t{h.bias}) : 0;
        const uint64_t index = h.bias < 0 ? value - down : value + static_cast<uint64_t>(h.bias);
        if (value < down) {
          t.index[r][f] = kNoValue;
        } else if (index < h.symbols) {
          t.index[r][f] = static_cast<int64_t>(index);
        } else {
          EXPECT_EQ(f, kField);
          t.failure[r] = index > UINT32_MAX ? "Индекс значения поля " + h.name + " переполнен"
                                            : "Поле " + h.name + " ссылается на отсутствующее значение " +
                                                  std::to_string(index);
        }
      }
    }
    return t;
  }

  Path path() const { return dir_.file("pass.qvd"); }

  testing::TempDir dir_;
};

// What the pass must give: the filters tested in the order the engine
// chose, each record until one rejects it or cannot be decoded.
Result<RecordNumbers> expected(const Table& t, const std::vector<ValueFilter>& request,
                               std::span<const ResolvedFilter> order, uint64_t cap) {
  RecordNumbers out;
  for (uint64_t r = 0; r < kRows && out.size() < cap; ++r) {
    bool pass = true;
    for (const ResolvedFilter& f : order) {
      if (f.field_index == kField && t.failure[r]) return fail(*t.failure[r]);
      const auto& values = std::find_if(request.begin(), request.end(),
                                        [&](const ValueFilter& v) { return v.field_index == f.field_index; })->values;
      const std::string key = value_key(f.field_index, t.index[r][f.field_index]);
      const bool present = std::find(values.begin(), values.end(), key) != values.end();
      if (present == f.exclude) {
        pass = false;
        break;
      }
    }
    if (pass) out.push_back(r);
  }
  return out;
}

// Set once a check's pass went through the narrow fields' tables.
bool tabled_passes = false;

// Runs `request` through resolve, order and the pass, compares with the
// reference, and tells whether the pass was screened.
bool check(FaultFileSystem& fs, OpenDocument& doc, const Table& t, const std::vector<ValueFilter>& request,
           uint64_t cap) {
  std::vector<ResolvedFilter> filters;
  for (const ValueFilter& v : request) {
    auto resolved = resolve_filter(fs, doc, v.field_index, v.mode == "exclude", v.values);
    EXPECT_TRUE(resolved.has_value()) << resolved.error();
    if (!resolved) return false;
    filters.push_back(std::move(*resolved));
  }
  order_filters(filters);
  FilterPassStats stats;
  const auto want = expected(t, request, filters, cap);
  using Choice = RecordSetBuilder::Choice;
  for (const Choice choice : {Choice::kSmaller, Choice::kList, Choice::kBitmap}) {
    SCOPED_TRACE("form " + std::to_string(static_cast<int>(choice)));
    const auto got = evaluate_filters(fs, doc, filters, cap, &stats, {}, choice);
    EXPECT_LE(stats.screened + stats.plain, kRows);
    EXPECT_EQ(got.has_value(), want.has_value());
    if (got && want) {
      EXPECT_EQ(testing::numbers_of(*got), *want);
    } else if (!got && !want) {
      EXPECT_EQ(got.error(), want.error());
    } else {
      ADD_FAILURE() << (got ? "no failure, " + std::to_string(got->size()) + " matches" : got.error())
                    << " instead of " << (want ? std::to_string(want->size()) + " matches" : want.error());
    }
  }
  if (stats.tabled > 0) tabled_passes = true;
  return stats.screened > 0;
}

TEST_F(FilterPass, EveryWidthAndBitPositionMatchesThePlainDecoding) {
  const uint32_t widths[] = {1,  2,  3,  4,  5,  7,  8,  9,  12, 13, 14, 15, 16, 17, 20, 23, 24,
                             25, 31, 32, 33, 34, 39, 40, 41, 47, 48, 49, 55, 56, 57, 60, 63, 64};
  std::set<uint32_t> screened_widths;
  std::set<uint32_t> tabled_widths;
  for (const uint32_t width : widths) {
    for (uint32_t shift = 0; shift < 8; ++shift) {
      for (const bool broken : {false, true}) {
        if (broken && shift % 3 != 0) continue;  // shifts 0, 3 and 6 suffice for the failures
        const bool post = (width + shift) % 2 == 0;
        const Plan p = make_plan(width, shift, post, broken);
        SCOPED_TRACE("width " + std::to_string(width) + ", shift " + std::to_string(shift) +
                     (post ? ", a field after it" : ", last in the record") + (broken ? ", broken" : ""));
        const Table t = write(p);
        // The document reads through its own handle, so the short reads
        // are those of the file system that opened it.
        FaultFileSystem fs;
        DocumentSlot slot;
        testing::open_into(slot, path(), fs);
        auto guard = slot.lock();
        ASSERT_TRUE(guard.has_value());
        OpenDocument& doc = ***guard;
        if (shift % 2 == 1) fs.limit_reads(997);  // records straddle reads

        std::mt19937_64 rng(width * 16 + shift);
        auto some = [&](size_t field, uint32_t symbols, size_t count) {
          std::vector<std::string> out;
          for (size_t i = 0; i < count; ++i) {
            out.push_back(value_key(field, static_cast<int64_t>(rng() % std::max<uint32_t>(symbols, 1))));
          }
          return out;
        };
        std::vector<std::string> one = some(kField, p.symbols, 1);
        std::vector<std::string> with_null = some(kField, p.symbols, 3);
        with_null.push_back("null");
        const std::vector<std::vector<ValueFilter>> requests = {
            {testing::include(kField, one)},                       // screened where the groups allow
            {testing::include(kField, some(kField, p.symbols, 3))},
            {testing::include(kField, with_null)},                 // nulls pass: plain
            {testing::exclude(kField, one)},                       // most pass: plain
            {testing::exclude(kField, {"null"})},
            {testing::include(kField, {})},
            {testing::include(kField, one), testing::include(kPre, some(kPre, p.shift == 0 ? 1 : 1u << p.shift, 2))},
        };
        for (size_t k = 0; k < requests.size(); ++k) {
          for (const uint64_t cap : {kRows, uint64_t{3}, uint64_t{1}}) {
            SCOPED_TRACE("request " + std::to_string(k) + ", cap " + std::to_string(cap));
            tabled_passes = false;
            const bool screened = check(fs, doc, t, requests[k], cap);
            if (screened) screened_widths.insert(width);
            if (tabled_passes) tabled_widths.insert(width);
            if (k == 0 && width >= 6 && width <= 40) {
              EXPECT_TRUE(screened);
            }
            if (width > 56 || k == 2 || k == 3) {
              EXPECT_FALSE(screened);
            }
          }
        }
        if (p.post) {
          SCOPED_TRACE("led by the field after it");
          check(fs, doc, t, {testing::exclude(kField, one), testing::include(kPost, {value_key(kPost, 7)})}, kRows);
        }
        EXPECT_EQ(fs.open_files(), 1) << "only the document's own handle";
      }
    }
  }
  EXPECT_GE(screened_widths.size(), 20u);
  EXPECT_EQ(tabled_widths, (std::set<uint32_t>{1, 2, 3, 4, 5, 7, 8, 9, 12}));
}

// Random layouts: up to five fields of any width from 0 to 40 bits at any
// offset, with or without unused bits between them, biases that make
// nulls or not, and records of no bytes at all. Every filter on every
// field, alone and with another, against the plain decoding of the raw
// numbers written.
TEST_F(FilterPass, RandomLayoutsMatchThePlainDecoding) {
  std::mt19937_64 rng(2026);
  for (int round = 0; round < 60; ++round) {
    constexpr uint64_t rows = 300;
    testing::TableLayout layout;
    layout.records = rows;
    const size_t field_count = 1 + rng() % 5;
    const bool empty_records = round % 10 == 0;
    uint32_t bit = 0;
    std::vector<uint64_t> nulls;  // raw numbers below this are null
    for (size_t f = 0; f < field_count; ++f) {
      const uint32_t width = empty_records ? 0 : static_cast<uint32_t>(rng() % 41);
      if (!empty_records) bit += static_cast<uint32_t>(rng() % 3 == 0 ? rng() % 9 : 0);  // unused bits before it
      const uint64_t numbers = width >= 40 ? uint64_t{1} << 40 : uint64_t{1} << width;
      const uint64_t null_count = rng() % 2 == 0 ? 0 : std::min<uint64_t>(numbers - 1, 1 + rng() % 3);
      const uint64_t symbols = std::clamp<uint64_t>(numbers - null_count, 1, 40);
      testing::TableField field{"F" + std::to_string(f), {}, width, -static_cast<int32_t>(null_count), bit};
      for (uint64_t i = 0; i < symbols; ++i) field.symbols.push_back(testing::symbol_text("v" + std::to_string(i)));
      layout.fields.push_back(field);
      nulls.push_back(null_count);
      bit += width;
    }
    if (empty_records) layout.record_size = 0;
    std::vector<std::vector<uint64_t>> raw(rows, std::vector<uint64_t>(field_count));
    for (auto& row : raw) {
      for (size_t f = 0; f < field_count; ++f) {
        const uint64_t limit = nulls[f] + layout.fields[f].symbols.size();
        row[f] = layout.fields[f].bit_width == 0 ? 0 : rng() % limit;
      }
    }
    testing::write_table(path(), layout, [&](uint64_t r, size_t f) { return raw[r][f]; });
    // The key each record's value has, from the raw number alone.
    auto key = [&](uint64_t r, size_t f) -> std::string {
      const uint64_t n = raw[r][f];
      return n < nulls[f] ? "null" : "text:v" + std::to_string(n - nulls[f]);
    };

    FaultFileSystem fs;
    if (round % 2 == 1) fs.limit_reads(1 + rng() % 700);
    DocumentSlot slot;
    testing::open_into(slot, path(), fs);
    SCOPED_TRACE("round " + std::to_string(round));
    for (size_t f = 0; f < field_count; ++f) {
      for (const bool exclude : {false, true}) {
        std::vector<std::string> values{key(rng() % rows, f), key(rng() % rows, f)};
        std::vector<ValueFilter> request{{f, exclude ? "exclude" : "include", values}};
        const size_t other = rng() % field_count;
        if (other != f) request.push_back({other, "include", {key(rng() % rows, other), key(rng() % rows, other)}});
        RecordNumbers want;
        for (uint64_t r = 0; r < rows; ++r) {
          bool pass = true;
          for (const ValueFilter& v : request) {
            const bool present = std::find(v.values.begin(), v.values.end(), key(r, v.field_index)) != v.values.end();
            if (present == (v.mode == "exclude")) pass = false;
          }
          if (pass) want.push_back(r);
        }
        auto status = configure_query(fs, slot, testing::request(request));
        ASSERT_TRUE(status.has_value()) << status.error();
        auto guard = slot.lock();
        const auto* got = std::get_if<QueryResult::MatchingRecords>(&(**guard)->query_result.state);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(testing::numbers_of(*got->records), want) << "field " << f << (exclude ? " excluded" : " included");
      }
    }
  }
}

// A value that is rare in the first records and common later: the pass
// leaves the screen after the read where it became common, with the same
// matches.
TEST_F(FilterPass, AValueCommonInPartOfTheFileEndsTheScreening) {
  constexpr uint64_t rows = 120'000;  // 2-byte records: reads of 32,768, 65,536 and 21,696
  testing::TableLayout layout;
  layout.records = rows;
  testing::TableField field{"F", {}, 16, 0, {}};
  for (int i = 0; i < 1000; ++i) field.symbols.push_back(testing::symbol_text(value_text(kField, i)));
  layout.fields = {field};
  std::mt19937_64 rng(5);
  std::vector<uint64_t> raw(rows);
  RecordNumbers want;
  for (uint64_t r = 0; r < rows; ++r) {
    // Symbol 1, the one asked for, only from row 50,000 on, in half of the
    // rows; the others avoid its group of four (0 to 3).
    raw[r] = r >= 50'000 && rng() % 2 == 0 ? 1 : 4 + rng() % 996;
    if (raw[r] == 1) want.push_back(r);
  }
  testing::write_table(path(), layout, [&](uint64_t r, size_t) { return raw[r]; });
  DocumentSlot slot;
  testing::open_into(slot, path());
  auto guard = slot.lock();
  ASSERT_TRUE(guard.has_value());
  OpenDocument& doc = ***guard;
  FaultFileSystem fs;
  auto resolved = resolve_filter(fs, doc, 0, false, std::vector<std::string>{value_key(kField, 1)});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  const std::vector<ResolvedFilter> filters = {std::move(*resolved)};

  FilterPassStats stats;
  auto got = evaluate_filters(fs, doc, filters, rows, &stats);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(testing::numbers_of(*got), want);
  EXPECT_EQ(stats.screened, 32'768u + 65'536u);
  EXPECT_EQ(stats.plain, 21'696u);

  const uint64_t cap = want.size() - 1000;  // met in the last read
  ASSERT_GE(want[cap - 1], 32'768u + 65'536u);
  got = evaluate_filters(fs, doc, filters, cap, &stats);
  ASSERT_TRUE(got.has_value()) << got.error();
  want.resize(cap);
  EXPECT_EQ(testing::numbers_of(*got), want);
  EXPECT_EQ(stats.plain, 21'696u);
}

}  // namespace
}  // namespace dravo
