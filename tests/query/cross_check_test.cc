// Loads and pages of a generated table, cell by cell, against a plain
// bit-by-bit decoding of the same file.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>

#include "query/query.h"
#include "query_support.h"
#include "support/fault_fs.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::exclude;
using testing::include;
using testing::request;

// One stored value with the key and the cell it must show as.
struct Symbol {
  // Bytes as stored in the symbol table; decode_reference adds up their sizes to find where the
  // records begin.
  std::string entry;
  std::string key;
  CellValue cell;
};

std::string hex_bits(double d) {
  // Sixteen digits and the closing zero. The key holds the exact bits of the number, so 1.5 gives
  // 3ff8000000000000.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
  return out;
}

Symbol text(const std::string& s) { return {testing::symbol_text(s), "text:" + s, {CellKind::kText, s, {}, {}}}; }
Symbol integer(int32_t i) {
  return {testing::symbol_int(i), "int:" + std::to_string(i), {CellKind::kInteger, std::to_string(i), double(i), {}}};
}

// Raw number plus bias gives the symbol index, negative meaning null. The largest raw number,
// raw_values - 1, must fit bit_width and must not lead past the last symbol: for Big, 70001 - 2 =
// 69999, the last of 70000.
struct FieldPlan {
  std::string name;
  uint32_t bit_width;
  int32_t bias;
  std::vector<Symbol> symbols;
  uint64_t raw_values;  // raw numbers are drawn from 0 to raw_values - 1
};

std::vector<FieldPlan> plan() {
  std::vector<FieldPlan> p;
  p.push_back({"Small", 3, -1, {}, 6});
  for (const char* s : {"a", "b", "c", "d", "e"}) p.back().symbols.push_back(text(s));
  // 64 bits from bit 3: the field spans nine bytes.
  p.push_back({"Wide", 64, -3, {}, 13});
  // Bias -3 makes raw 0, 1 and 2 all null, and raw 3 the first symbol.
  for (int i = 0; i < 10; ++i) p.back().symbols.push_back(integer(i * 1000 - 4000));
  p.push_back({"Mixed", 13, 0, {}, 1500});
  for (int i = 0; i < 1500; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: p.back().symbols.push_back(integer(i)); break;
      case 1: {
        const double d = i + 0.5;
        p.back().symbols.push_back({testing::symbol_double(d), "float:" + hex_bits(d),
                                    {CellKind::kNumber, n + ".5", d, {}}});
        break;
      }
      case 2:
        p.back().symbols.push_back({testing::symbol_dual_int(i, "d" + n), "dual-int:" + n + ":d" + n,
                                    {CellKind::kDual, "d" + n, double(i), {}}});
        break;
      default: {
        const double d = i * 0.25;
        p.back().symbols.push_back({testing::symbol_dual_double(d, "q" + n), "dual-float:" + hex_bits(d) + ":q" + n,
                                    {CellKind::kDual, "q" + n, d, {}}});
      }
    }
  }
  // A field of width 0 stores no bits, so its raw number is 0 on every row: bias 0 gives symbol 0
  // here, and bias -1 gives null in AllNull.
  p.push_back({"Const", 0, 0, {text("c")}, 1});
  p.push_back({"Big", 17, -2, {}, 70002});
  for (int i = 0; i < 70000; ++i) p.back().symbols.push_back(text("Значение " + std::to_string(i)));
  p.push_back({"Flag", 1, 0, {text("yes"), text("no")}, 2});
  // With a positive bias, raw 0 to 97 reach symbols 2 to 99. No row uses symbols 0 and 1, though a
  // filter may still name them.
  p.push_back({"Shifted", 7, 2, {}, 98});
  for (int i = 0; i < 100; ++i) p.back().symbols.push_back(integer(i));
  p.push_back({"AllNull", 0, -1, {}, 1});
  return p;
}

constexpr uint64_t kRows = 2000;

// One table is written and decoded once for the whole suite and read through static members.
// decode_reference works out the symbol index of each cell, and key() and cell() turn it into what
// a filter should match and a page should show. The order in SetUpTestSuite is fixed: path() needs
// dir_, and decoding needs the field plans and the finished file.
class CrossCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    fields_ = new std::vector<FieldPlan>(plan());
    testing::TableLayout layout;
    layout.records = kRows;
    for (const FieldPlan& f : *fields_) {
      testing::TableField t{f.name, {}, f.bit_width, f.bias, {}};
      for (const Symbol& s : f.symbols) t.symbols.push_back(s.entry);
      layout.fields.push_back(std::move(t));
    }
    std::mt19937_64 rng(42);
    // Drawn up front, so the values do not depend on the order in which write_table asks for them,
    // or how often.
    std::vector<std::vector<uint64_t>> raw(kRows, std::vector<uint64_t>(fields_->size()));
    for (auto& row : raw) {
      for (size_t f = 0; f < fields_->size(); ++f) row[f] = rng() % (*fields_)[f].raw_values;
    }
    testing::write_table(path(), layout, [&](uint64_t r, size_t f) { return raw[r][f]; });
    decode_reference();
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete fields_;
    delete keys_;
  }

  static Path path() { return dir_->file("cross.qvd"); }

  // Every row's symbol index per field, or -1 for null, from the file's
  // bytes one bit at a time.
  static void decode_reference() {
    std::ifstream in(path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The header runs up to and including the first zero byte; the symbols follow, then the
    // records.
    const size_t header_size = bytes.find('\0') + 1;
    size_t symbols_size = 0;
    uint32_t bits = 0, record_bits = 0;
    std::vector<uint32_t> offsets;
    for (const FieldPlan& f : *fields_) {
      for (const Symbol& s : f.symbols) symbols_size += s.entry.size();
      // Fields lie back to back in plan order: Wide starts at bit 3, Mixed at 67, Big at 80. The
      // total of 105 bits rounds up to records of 14 bytes.
      offsets.push_back(bits);
      bits += f.bit_width;
      record_bits = std::max(record_bits, bits);
    }
    const size_t record_size = (record_bits + 7) / 8;
    ASSERT_EQ(bytes.size(), header_size + symbols_size + kRows * record_size);
    keys_ = new std::vector<std::vector<int64_t>>(kRows);
    for (uint64_t r = 0; r < kRows; ++r) {
      const size_t record = header_size + symbols_size + r * record_size;
      for (size_t f = 0; f < fields_->size(); ++f) {
        uint64_t value = 0;
        // Lowest bit first, within a byte and across bytes. A width of 0 skips the loop and leaves
        // the value at 0.
        for (uint32_t b = 0; b < (*fields_)[f].bit_width; ++b) {
          const uint32_t bit = offsets[f] + b;
          if ((static_cast<unsigned char>(bytes[record + bit / 8]) >> (bit % 8)) & 1) value |= uint64_t{1} << b;
        }
        (*keys_)[r].push_back(static_cast<int64_t>(value) + (*fields_)[f].bias);
      }
    }
  }

  // A bias below -1 gives indexes below -1 too, so null is tested as negative and not as -1.
  static std::string key(uint64_t row, size_t field) {
    const int64_t i = (*keys_)[row][field];
    return i < 0 ? "null" : (*fields_)[field].symbols[static_cast<size_t>(i)].key;
  }
  static CellValue cell(uint64_t row, size_t field) {
    const int64_t i = (*keys_)[row][field];
    return i < 0 ? CellValue{} : (*fields_)[field].symbols[static_cast<size_t>(i)].cell;
  }

  // Keys of `count` symbols of `field` picked at random, some of them twice.
  static std::vector<std::string> some_keys(size_t field, size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> out;
    const auto& symbols = (*fields_)[field].symbols;
    for (size_t i = 0; i < count; ++i) out.push_back(symbols[rng() % symbols.size()].key);
    return out;
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline std::vector<FieldPlan>* fields_ = nullptr;
  static inline std::vector<std::vector<int64_t>>* keys_ = nullptr;
};

template <class Cell>
bool same_cell(const Cell& a, const CellValue& b) {
  return a.kind == b.kind && a.display == b.display && a.numeric == b.numeric;
}

TEST_F(CrossCheck, EveryCellOfEveryPageMatchesThePlainDecoding) {
  // These follow the order of plan() and must change with it.
  constexpr size_t kSmall = 0, kWide = 1, kMixed = 2, kConst = 3, kBig = 4, kFlag = 5, kShifted = 6, kAllNull = 7;
  const size_t field_count = fields_->size();
  // The extremes are here too: an include with no values and an exclude of null on AllNull pass no
  // row, while Const with AllNull passes all 2000.
  const std::vector<std::vector<ValueFilter>> filter_sets = {
      {},
      {include(kSmall, {"text:a", "text:c"})},
      {include(kSmall, {"null"})},
      {exclude(kSmall, {"null", "text:e"})},
      {include(kWide, {"int:-4000", "int:5000", "null"})},
      {exclude(kWide, {"null"})},
      {include(kMixed, some_keys(kMixed, 400, 1))},
      {exclude(kBig, some_keys(kBig, 40000, 2))},
      {include(kBig, some_keys(kBig, 500, 3)), include(kMixed, some_keys(kMixed, 1000, 4))},
      {include(kFlag, {"text:yes"}), exclude(kSmall, {"null"}), include(kMixed, some_keys(kMixed, 900, 5))},
      {include(kConst, {"text:c"}), include(kAllNull, {"null"})},
      {include(kAllNull, {})},
      {exclude(kAllNull, {"null"})},
      {include(kShifted, some_keys(kShifted, 30, 6)), exclude(kFlag, {"text:no"}), exclude(kWide, {"int:0"})},
  };
  // The last limit, 1999, drops a single row when all 2000 pass.
  const std::optional<uint64_t> limits[] = {std::nullopt, 1, 37, kRows - 1};

  // One slot serves all the sets, so each load also has to replace what the previous one left.
  DocumentSlot slot;
  testing::open_into(slot, path());
  testing::FaultFileSystem fs;
  fs.limit_reads(997);  // records straddle reads everywhere
  for (size_t set = 0; set < filter_sets.size(); ++set) {
    const auto& filters = filter_sets[set];
    std::vector<uint64_t> passing;
    for (uint64_t r = 0; r < kRows; ++r) {
      bool pass = true;
      for (const ValueFilter& f : filters) {
        const bool present = std::find(f.values.begin(), f.values.end(), key(r, f.field_index)) != f.values.end();
        // A row must satisfy all filters. Include wants the key present and exclude wants it
        // absent, so an include with no values rejects every row.
        pass = pass && present == (f.mode == "include");
      }
      if (pass) passing.push_back(r);
    }
    // The lead filter: the least share of symbols (null counting as one)
    // that lets a row through, the earlier one on a tie.
    std::optional<uint64_t> lead;
    // Above the largest possible share of 1, so even a filter that passes everything can lead.
    // Const and AllNull both give 1, and the strict comparison below keeps Const, the earlier.
    double least = 2;
    for (const ValueFilter& f : filters) {
      const FieldPlan& plan = (*fields_)[f.field_index];
      // some_keys can repeat a key; the set makes it count once.
      const std::set<std::string> values(f.values.begin(), f.values.end());
      double matched = 0;
      for (const Symbol& s : plan.symbols) matched += values.contains(s.key);
      const bool nullable = plan.bias < 0;
      if (nullable && values.contains("null")) ++matched;
      // Small has 5 symbols and null, so including a and c gives 2 / 6, and excluding null and e
      // gives 1 - 2 / 6. Null counts whenever the bias is negative, whether or not a row holds it.
      const double all = double(plan.symbols.size()) + nullable;
      const double share = all == 0 ? 0 : matched / all;
      const double selectivity = f.mode == "include" ? share : 1 - share;
      if (selectivity < least) {
        least = selectivity;
        lead = f.field_index;
      }
    }

    for (const auto& limit : limits) {
      SCOPED_TRACE("filter set " + std::to_string(set) + ", row limit " + (limit ? std::to_string(*limit) : "none"));
      std::vector<uint64_t> expected = passing;
      // The limit applies after the filters and keeps the first passing rows in file order.
      if (limit && expected.size() > *limit) expected.resize(*limit);
      auto status = configure_query(fs, slot, request(filters, limit));
      ASSERT_TRUE(status.has_value()) << status.error();
      EXPECT_EQ(status->total, expected.size());
      EXPECT_EQ(status->lead_field_index, lead);

      // Whole pages of every field, then narrow pages of two fields.
      std::vector<uint64_t> every;
      for (uint64_t i = 0; i < field_count; ++i) every.push_back(i);
      // The second walk asks for kWide twice, which must still give one column.
      const std::vector<std::pair<uint64_t, std::vector<uint64_t>>> walks = {{1000, every}, {333, {kWide, kBig, kWide}}};
      for (const auto& [page_size, asked] : walks) {
        // Each asked field comes once, in field order.
        const std::set<uint64_t> fields(asked.begin(), asked.end());
        const std::vector<uint64_t> once_each(fields.begin(), fields.end());
        for (uint64_t offset = 0; offset < expected.size(); offset += page_size) {
          auto page = get_rows(fs, slot, offset, page_size, asked);
          ASSERT_TRUE(page.has_value()) << page.error();
          ASSERT_EQ(page->field_indices, once_each);
          ASSERT_EQ(page->rows.size(), std::min<uint64_t>(page_size, expected.size() - offset));
          for (size_t i = 0; i < page->rows.size(); ++i) {
            // Offsets count passing rows, so expected maps a page row back to its row in the file.
            const uint64_t row = expected[offset + i];
            ASSERT_EQ(page->rows[i].size(), once_each.size());
            for (size_t at = 0; at < once_each.size(); ++at) {
              const size_t f = once_each[at];
              const PageCell& got = page->rows[i][at];
              const CellValue want = cell(row, f);
              if (!same_cell(got, want)) {
                ADD_FAILURE() << "row " << row << " field " << f << ": '" << got.display << "' instead of '"
                              << want.display << "'";
              }
            }
          }
        }
      }
    }
  }
  // Checked while slot still exists: neither loading nor paging may leave a file open.
  EXPECT_EQ(fs.open_files(), 0);
}

}  // namespace
}  // namespace dravo
