// Sorting results, value counts and field profiles on a small table of
// mixed kinds, each checked against a plain reference written here.

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <variant>

#include "export/export_result.h"
#include "query/query.h"
#include "query/shared_work.h"
#include "query_support.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::include;
using testing::TableField;
using testing::TableLayout;
using testing::TempDir;

constexpr uint64_t kRows = 90;
constexpr size_t kMixed = 0, kGroup = 1, kId = 2, kWide = 3, kUnique = 4;
// More values than rows and than 2^16: sorted through an array of ranks in
// two digit passes rather than straight from the records.
constexpr int kWideValues = 70'000;
// No two values equal, more values than rows: the first 80 rows hold
// different values (or null), and are put straight at their ranks; the
// rows after them repeat values of the first rows.
constexpr uint64_t kUniqueValues = 120;

// A value as the fixture stores it; nullopt is a null.
using Number = double;
using Text = std::string;
using Value = std::optional<std::variant<Number, Text>>;

struct Symbol {
  std::string stored;  // as the data area holds it
  Value value;         // what it sorts by: its number, or its text
  std::string label;   // its display text
};

const double kInf = std::numeric_limits<double>::infinity();

std::vector<Symbol> mixed_symbols() {
  using namespace testing;
  // The position is part of the data: raw number n stands for entry n - 1, and equal counts are
  // expected to list in this order. Labels must stay distinct, because the counts test finds a
  // symbol by its label. The three parts of an entry have to agree, since the first goes into the
  // file and the others only into the reference.
  return {
      {symbol_int(5), 5.0, "5"},
      {symbol_int(-3), -3.0, "-3"},
      {symbol_double(-0.0), -0.0, "-0"},
      {symbol_double(0.0), 0.0, "0"},
      {symbol_double(std::nan("")), std::nan(""), "NaN"},
      {symbol_double(kInf), kInf, "inf"},
      {symbol_double(-kInf), -kInf, "-inf"},
      {symbol_dual_int(2, "два"), 2.0, "два"},
      {symbol_int(2), 2.0, "2"},
      {symbol_dual_double(2.5, "2,5"), 2.5, "2,5"},
      {symbol_double(-1e9), -1e9, "-1000000000"},
      {symbol_text("ёж"), Text("ёж"), "ёж"},
      {symbol_text("Ель"), Text("Ель"), "Ель"},
      {symbol_text("ель"), Text("ель"), "ель"},
      {symbol_text("ежевика"), Text("ежевика"), "ежевика"},
      {symbol_text("яблоко"), Text("яблоко"), "яблоко"},
      {symbol_text("apple"), Text("apple"), "apple"},
      {symbol_text("Apple"), Text("Apple"), "Apple"},
      {symbol_text("Zebra"), Text("Zebra"), "Zebra"},
      {symbol_text("10"), Text("10"), "10"},
      {symbol_text(""), Text(""), ""},
  };
}

// A fixed scatter with no seed, so raw_of gives the same table to the writer and later to the
// reference. The unsigned product wraps by definition. Zero maps to zero, which makes row 0 of
// Mixed a null.
uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 31)) * 0x9e3779b97f4a7c15u;
  return x ^ (x >> 29);
}

// Mixed: raw 0 is null (bias -1), else symbol raw - 1, scattered. Group:
// null, "b", "a" by row. Id: the row. Wide: one of its values, scattered.
// Unique: null every eleventh row, else a value no row before 80 holds.
uint64_t raw_of(uint64_t r, size_t field) {
  switch (field) {
    case kMixed: return mix(r) % (mixed_symbols().size() + 1);
    case kGroup: return r % 3;
    case kWide: return mix(r + 7) % kWideValues;
    case kUnique: return r % 11 == 5 ? 0 : 1 + (r % 80) * 7 % kUniqueValues;
    default: return r;
  }
}

// Wide's values run downwards, so their order is not the table's.
int32_t wide_value(uint64_t symbol) { return kWideValues - static_cast<int32_t>(symbol); }
// Unique's are quarters from -15 up, scattered over the table.
double unique_value(uint64_t symbol) { return static_cast<double>(symbol * 53 % kUniqueValues) / 4 - 15; }

TableLayout layout() {
  TableLayout t;
  t.records = kRows;
  TableField mixed{"Mixed", {}, 5, -1, {}};
  for (const Symbol& s : mixed_symbols()) mixed.symbols.push_back(s.stored);
  t.fields.push_back(mixed);
  t.fields.push_back({"Group", {testing::symbol_text("b"), testing::symbol_text("a")}, 2, -1, {}});
  TableField id{"Id", {}, 7, 0, {}};
  for (int i = 0; i < static_cast<int>(kRows); ++i) id.symbols.push_back(testing::symbol_int(i));
  t.fields.push_back(id);
  TableField wide{"Wide", {}, 17, 0, {}};
  for (int i = 0; i < kWideValues; ++i) wide.symbols.push_back(testing::symbol_int(wide_value(static_cast<uint64_t>(i))));
  t.fields.push_back(wide);
  TableField unique{"Unique", {}, 7, -1, {}};
  for (uint64_t i = 0; i < kUniqueValues; ++i) unique.symbols.push_back(testing::symbol_double(unique_value(i)));
  t.fields.push_back(unique);
  return t;
}

Value value_of(uint64_t r, size_t field) {
  const uint64_t raw = raw_of(r, field);
  if (field == kMixed) return raw == 0 ? Value() : mixed_symbols()[raw - 1].value;
  if (field == kGroup) return raw == 0 ? Value() : Value(Text(raw == 1 ? "b" : "a"));
  if (field == kWide) return Value(static_cast<double>(wide_value(raw)));
  if (field == kUnique) return raw == 0 ? Value() : Value(unique_value(raw - 1));
  return Value(static_cast<double>(r));
}

// The order rules, compared pair by pair: numbers before texts, NaN after
// every number, texts by the Russian collator, null last in both
// directions.
int compare_values(const Value& a, const Value& b, bool descending, icu::Collator& collator) {
  // Nulls are settled before the sign flip at the end, so descending order does not move them to
  // the front. A null against 5 gives 1 in both directions, and two nulls tie.
  if (!a || !b) return a ? -1 : b ? 1 : 0;
  auto kind = [](const auto& v) { return v.index(); };
  int order = 0;
  // The variant index doubles as the rank of the kind: Number is alternative 0 and Text is 1.
  // Swapping them in Value would put texts first and make std::get throw in the branches below.
  if (kind(*a) != kind(*b)) {
    order = kind(*a) < kind(*b) ? -1 : 1;
  } else if (kind(*a) == 0) {
    const double x = std::get<Number>(*a), y = std::get<Number>(*b);
    // NaN compares false with everything, so the plain test below would call it equal to 5 and to
    // 7 alike. That is no consistent order, which std::stable_sort requires.
    if (std::isnan(x) || std::isnan(y)) {
      order = std::isnan(x) && std::isnan(y) ? 0 : std::isnan(x) ? 1 : -1;
    } else {
      order = x < y ? -1 : x > y ? 1 : 0;
    }
  } else {
    UErrorCode status = U_ZERO_ERROR;
    const auto& x = std::get<Text>(*a);
    const auto& y = std::get<Text>(*b);
    order = collator.compareUTF8(icu::StringPiece(x), icu::StringPiece(y), status);
    EXPECT_TRUE(U_SUCCESS(status));
  }
  return descending ? -order : order;
}

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file has to exist before the slot can open it. A fatal failure in SetUp makes googletest
    // skip the test body, so the tests use collator_ without checking it.
    testing::write_table(path_, layout(), raw_of);
    testing::open_into(slot_, path_);
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale("ru"), status));
    ASSERT_TRUE(U_SUCCESS(status));
  }

  Result<QueryStatus> configure(const QueryRequest& r) { return configure_query(os_file_system(), slot_, r); }

  std::vector<uint64_t> result_ids() {
    std::vector<uint64_t> out;
    // Pages of 7 do not divide 90, so page edges fall inside the sorted order: offsets 0 to 84
    // bring the rows, the last of those pages holding 6, and offset 91 comes back empty and ends
    // the loop. A failed page ends it too, after recording a failure.
    for (uint64_t offset = 0;; offset += 7) {
      auto page = get_rows(os_file_system(), slot_, offset, 7, {kId});
      EXPECT_TRUE(page.has_value()) << page.error();
      if (!page || page->rows.empty()) return out;
      for (const std::string& id : testing::column(*page, kId)) out.push_back(std::stoull(id));
    }
  }

  // The rows a request keeps, ordered by a stable sort on the rules.
  std::vector<uint64_t> reference(std::vector<uint64_t> rows, const std::vector<SortKey>& keys) {
    std::stable_sort(rows.begin(), rows.end(), [&](uint64_t a, uint64_t b) {
      for (const SortKey& k : keys) {
        const int c = compare_values(value_of(a, k.field_index), value_of(b, k.field_index), k.descending, *collator_);
        if (c != 0) return c < 0;
      }
      // Rows equal on every key compare as neither less, so stable_sort keeps them in the order
      // passed in. The callers pass ascending rows, which makes file order the expected tie-break.
      return false;
    });
    return rows;
  }

  // dir_ must be declared before path_, whose initializer calls it. Members are destroyed in
  // reverse, so the slot also goes before the folder does.
  TempDir dir_;
  Path path_ = dir_.file("mixed.qvd");
  DocumentSlot slot_;
  std::unique_ptr<icu::Collator> collator_;
};

std::vector<uint64_t> all_rows(uint64_t count = kRows) {
  std::vector<uint64_t> rows(count);
  for (uint64_t r = 0; r < count; ++r) rows[r] = r;
  return rows;
}

TEST_F(SortTest, OrdersByUpToThreeKeysAsThePlainReferenceDoes) {
  // The first 50 rows that an include filter on Group "a" or null keeps:
  // the limit counts matches, and applies before the sort.
  std::vector<uint64_t> filtered;
  for (uint64_t r = 0; filtered.size() < 50; ++r) {
    if (raw_of(r, kGroup) != 1) filtered.push_back(r);
  }
  struct Case {
    std::vector<SortKey> keys;
    std::vector<ValueFilter> filters;
    std::optional<uint64_t> limit;
    std::vector<uint64_t> rows;
  };
  const std::vector<Case> cases = {
      {{{kMixed, false}}, {}, {}, all_rows()},
      {{{kMixed, true}}, {}, {}, all_rows()},
      {{{kGroup, false}, {kMixed, true}}, {}, {}, all_rows()},
      {{{kGroup, true}, {kMixed, false}, {kId, true}}, {}, {}, all_rows()},
      {{{kMixed, true}, {kGroup, false}}, {}, 50, all_rows(50)},
      {{{kWide, true}}, {}, {}, all_rows()},
      {{{kWide, false}, {kGroup, true}}, {}, {}, all_rows()},
      {{{kGroup, false}, {kWide, true}}, {}, {}, all_rows()},
      {{{kMixed, false}}, {include(kGroup, {"text:a", "null"})}, 50, filtered},
      // Unique values, put straight at their ranks, the nulls after them;
      // over every row two rows share a value, and the rows are counted.
      {{{kUnique, true}}, {}, 80, all_rows(80)},
      {{{kUnique, false}}, {}, 80, all_rows(80)},
      {{{kUnique, false}}, {}, {}, all_rows()},
      {{{kUnique, true}}, {}, {}, all_rows()},
      {{{kGroup, false}, {kUnique, true}}, {}, 80, all_rows(80)},
      {{{kUnique, false}}, {include(kGroup, {"text:a", "null"})}, 50, filtered},
      // Values in order already: ranks without an array, both ways.
      {{{kId, true}}, {}, {}, all_rows()},
      {{{kId, false}}, {include(kGroup, {"text:a", "null"})}, 50, filtered},
  };
  // Alone, then with the passes and the ranking shared out over threads
  // in parts of a few rows and texts, from a freshly opened document that
  // ranks its fields afresh.
  for (const SortSharing& sharing : {SortSharing{1}, SortSharing{3, 16, 4}}) {
    SCOPED_TRACE(::testing::Message() << "threads " << sharing.most);
    force_sort_sharing(sharing);
    testing::open_into(slot_, path_);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "keys " << c.keys.size() << ", first " << c.keys[0].field_index
                                        << (c.keys[0].descending ? " desc" : " asc"));
      QueryRequest r{c.limit, c.filters, c.keys};
      auto status = configure(r);
      ASSERT_TRUE(status.has_value()) << status.error();
      EXPECT_EQ(status->total, c.rows.size());
      EXPECT_EQ(result_ids(), reference(c.rows, c.keys));
    }
  }
  force_sort_sharing({});
}

TEST_F(SortTest, RanksAFieldOnceAndKeepsTheRanksWithItsValues) {
  auto kept = [&]() -> const uint32_t* {
    auto guard = slot_.lock();
    const auto& symbols = (**guard)->symbol_cache.at(kUnique);
    return symbols.ranks ? symbols.ranks->rank.data() : nullptr;
  };
  ASSERT_TRUE(configure({std::nullopt, {}, {{kUnique, false}}}).has_value());
  const uint32_t* ranks = kept();
  ASSERT_NE(ranks, nullptr);
  // The other way round, and after a filter change: the same ranks.
  const std::vector<ValueFilter> filters = {testing::exclude(kGroup, {"text:b"})};
  ASSERT_TRUE(configure({std::nullopt, {}, {{kUnique, true}}}).has_value());
  EXPECT_EQ(kept(), ranks);
  ASSERT_TRUE(configure({std::nullopt, filters, {{kUnique, true}}}).has_value());
  EXPECT_EQ(kept(), ranks);
  std::vector<uint64_t> rows;
  for (uint64_t r = 0; r < kRows; ++r) {
    if (raw_of(r, kGroup) != 1) rows.push_back(r);
  }
  EXPECT_EQ(result_ids(), reference(rows, {{kUnique, true}}));
}

TEST_F(SortTest, NumbersOrderBeforeTextsWithNullLast) {
  // Spot checks of the rules themselves, independent of the reference.
  ASSERT_TRUE(configure({std::nullopt, {}, {{kMixed, false}}}).has_value());
  auto page = get_rows(os_file_system(), slot_, 0, 1000, {kMixed});
  ASSERT_TRUE(page.has_value()) << page.error();
  std::vector<std::string> labels;
  for (const std::string& l : testing::column(*page, kMixed)) {
    // Only neighbours are merged. "-0" and "0" tie and stay in row order, so those labels can
    // alternate and appear more than once; std::find then returns the first place.
    if (labels.empty() || labels.back() != l) labels.push_back(l);
  }
  // Equal numbers (-0 and 0, 2 and "два") keep file order between them.
  const std::vector<std::string> firsts = {"-inf", "-1000000000", "-3"};
  ASSERT_GE(labels.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 3), firsts);
  const auto nan = std::find(labels.begin(), labels.end(), "NaN");
  const auto inf = std::find(labels.begin(), labels.end(), "inf");
  const auto text = std::find(labels.begin(), labels.end(), "10");
  ASSERT_NE(nan, labels.end());
  EXPECT_EQ(inf + 1, nan);
  EXPECT_EQ(nan + 2, text) << "texts follow every number: the empty text, then \"10\"";
  // The null and the empty text share the display text "", yet they stay apart in the list, one at
  // the end and one just after NaN.
  EXPECT_EQ(labels.back(), "");  // the null cell's display text
  // ё sorts with е, not after я as its bytes would; Cyrillic before Latin;
  // lower case before upper.
  auto at = [&](const char* label) { return std::find(labels.begin(), labels.end(), label) - labels.begin(); };
  EXPECT_LT(at("ёж"), at("ежевика"));
  EXPECT_LT(at("ёж"), at("ель"));
  EXPECT_LT(at("ёж"), at("яблоко"));
  EXPECT_LT(at("ель"), at("Ель"));
  EXPECT_LT(at("яблоко"), at("apple"));
  EXPECT_LT(at("apple"), at("Apple"));
}

TEST_F(SortTest, RefusesBadKeysAndKeepsTheRequestInForce) {
  ASSERT_TRUE(configure({std::nullopt, {}, {{kMixed, true}}}).has_value());
  const std::vector<uint64_t> before = result_ids();
  struct Case {
    std::vector<SortKey> keys;
    std::string message;
  };
  // The fields are numbered 0 to 3, so 7 names none. Four keys are refused for their number even
  // though Mixed is also repeated there, and opposite directions do not make a repeated field
  // acceptable.
  const std::vector<Case> cases = {
      {{{7, false}}, "Поле сортировки 7 не существует"},
      {{{kMixed, false}, {kGroup, false}, {kId, false}, {kMixed, true}}, "Сортировать можно не больше чем по 3 полям"},
      {{{kGroup, false}, {kGroup, true}}, "Поле «Group» указано в сортировке дважды"},
  };
  for (const Case& c : cases) {
    auto status = configure({std::nullopt, {}, c.keys});
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), c.message);
    // Asked after each refusal, so a rejected request that had cleared or partly replaced the
    // descending Mixed sort would show up at once.
    EXPECT_EQ(result_ids(), before);
  }
}

TEST_F(SortTest, ExportWritesTheSortedOrder) {
  // Group ascending and Id descending give 89, 86 down to 2 for "a", then 88 down to 1 for "b",
  // then 87 down to 0 for the nulls.
  const std::vector<SortKey> keys = {{kGroup, false}, {kId, true}};
  ASSERT_TRUE(configure({std::nullopt, {}, keys}).has_value());
  ExportRequest request{dir_.file("out.csv"), ExportFormat::kCsv, {kId}, {}};
  request.csv.bom = false;
  auto summary = export_result(os_file_system(), slot_, request, {}, {});
  ASSERT_TRUE(summary.has_value()) << summary.error();
  std::ifstream in(dir_.file("out.csv"));
  std::string line;
  std::getline(in, line);  // the heading
  std::vector<uint64_t> ids;
  while (std::getline(in, line)) ids.push_back(std::stoull(line));
  EXPECT_EQ(ids, reference(all_rows(), keys));
}

// Counts and profiles beside a plain loop over the rows a request keeps.
TEST_F(SortTest, CountsAndProfilesMatchAPlainLoop) {
  // The first 40 rows whose Group is not "a".
  std::vector<uint64_t> kept;
  for (uint64_t r = 0; kept.size() < 40; ++r) {
    // Raw 2 is "a", so nulls and "b" stay: rows 0, 1, 3, 4 and so on up to 58, the fortieth.
    if (raw_of(r, kGroup) != 2) kept.push_back(r);
  }
  ASSERT_TRUE(configure({40, {testing::exclude(kGroup, {"text:a"})}, {{kId, true}}}).has_value());

  std::map<uint64_t, uint64_t> by_raw;  // Mixed's raw number: 0 null, else symbol + 1
  for (uint64_t r : kept) ++by_raw[raw_of(r, kMixed)];
  const std::vector<Symbol> symbols = mixed_symbols();

  auto listed = get_field_values(os_file_system(), slot_, kMixed, "", 500, {}, true);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Values that none of the kept rows hold are still listed, with a count of 0, so the list has 22
  // entries for 21 symbols and the null.
  ASSERT_EQ(listed->values.size(), symbols.size() + 1);
  uint64_t previous = UINT64_MAX;
  for (const FieldValueOption& v : listed->values) {
    ASSERT_TRUE(v.count.has_value());
    EXPECT_LE(*v.count, previous) << "most frequent first";
    previous = *v.count;
    uint64_t raw = 0;
    // The key identifies the null, because its label cannot: the empty text is displayed the same
    // way.
    if (v.key != "null") {
      const auto at = std::find_if(symbols.begin(), symbols.end(), [&](const Symbol& s) { return s.label == v.label; });
      ASSERT_NE(at, symbols.end()) << v.label;
      raw = static_cast<uint64_t>(at - symbols.begin()) + 1;
    }
    // Indexing by_raw adds an entry of 0 for a value no kept row holds, which is why the profile
    // loop further down skips zero counts.
    EXPECT_EQ(*v.count, by_raw[raw]) << v.label;
  }
  // Equal counts keep the listing order: the null, then the table's order.
  auto place = [&](const FieldValueOption& v) -> size_t {
    if (v.key == "null") return 0;
    return static_cast<size_t>(std::find_if(symbols.begin(), symbols.end(), [&](const Symbol& s) { return s.label == v.label; }) -
                               symbols.begin()) + 1;
  };
  for (size_t i = 1; i < listed->values.size(); ++i) {
    if (*listed->values[i - 1].count == *listed->values[i].count) {
      EXPECT_LT(place(listed->values[i - 1]), place(listed->values[i])) << listed->values[i].label;
    }
  }
  // A shorter list is the head of the whole one.
  auto head = get_field_values(os_file_system(), slot_, kMixed, "", 3, {}, true);
  ASSERT_TRUE(head.has_value()) << head.error();
  ASSERT_EQ(head->values.size(), 3u);
  EXPECT_TRUE(head->has_more);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(head->values[i].key, listed->values[i].key) << i;
  // Without counts the listing is as before: no count, null first.
  auto plain = get_field_values(os_file_system(), slot_, kMixed, "", 500);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->values[0].count.has_value());
  EXPECT_EQ(plain->values[0].key, "null");

  auto profile = profile_field(os_file_system(), slot_, kMixed);
  ASSERT_TRUE(profile.has_value()) << profile.error();
  EXPECT_EQ(profile->rows, kept.size());
  EXPECT_EQ(profile->null_count, by_raw[0]);
  uint64_t distinct = 0, numbers = 0, texts = 0, text_chars = 0;
  double sum = 0, low = kInf, high = -kInf;
  for (const auto& [raw, count] : by_raw) {
    if (raw == 0 || count == 0) continue;
    ++distinct;
    const Value& v = symbols[raw - 1].value;
    if (const double* d = std::get_if<Number>(&*v)) {
      // NaN and the infinities count as distinct values but stay out of the numeric figures, where
      // one of them would spoil the sum or the range.
      if (std::isfinite(*d)) {
        numbers += count;
        sum += *d * static_cast<double>(count);
        low = std::min(low, *d);
        high = std::max(high, *d);
      }
    }
    // A dual sorts by its number but also carries a text, so it enters both the numeric and the
    // text figures.
    if (std::holds_alternative<Text>(*v) || symbols[raw - 1].label == "два" || symbols[raw - 1].label == "2,5") {  // duals' texts
      texts += count;
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(symbols[raw - 1].label);
      // Lengths are counted in code points, not bytes: "два" is 3, though it takes 6 bytes in
      // UTF-8.
      text_chars += static_cast<uint64_t>(u.countChar32()) * count;
    }
  }
  EXPECT_EQ(profile->distinct_count, distinct);
  ASSERT_TRUE(profile->numeric.has_value());
  EXPECT_EQ(profile->numeric->count, numbers);
  EXPECT_DOUBLE_EQ(profile->numeric->mean, sum / static_cast<double>(numbers));
  EXPECT_EQ(profile->numeric->min, low);
  EXPECT_EQ(profile->numeric->max, high);
  uint64_t binned = 0;
  for (const HistogramBin& b : profile->numeric->histogram) binned += b.count;
  EXPECT_EQ(profile->numeric->histogram.size(), 20u);
  EXPECT_EQ(binned, numbers);
  ASSERT_TRUE(profile->text_length.has_value());
  EXPECT_DOUBLE_EQ(profile->text_length->mean, static_cast<double>(text_chars) / static_cast<double>(texts));
  ASSERT_FALSE(profile->top_values.empty());
  for (size_t i = 1; i < profile->top_values.size(); ++i) {
    EXPECT_GE(profile->top_values[i - 1].count, profile->top_values[i].count);
  }
  EXPECT_EQ(profile->top_values.front().count, std::max_element(by_raw.begin(), by_raw.end(), [](auto& a, auto& b) {
                                                  return a.second < b.second;
                                                })->second);
}

TEST_F(SortTest, PercentilesTakeTheNearestRank) {
  // Id over rows 0..89 unfiltered: every number once.
  ASSERT_TRUE(configure({std::nullopt, {}, {}}).has_value());
  auto profile = profile_field(os_file_system(), slot_, kId);
  ASSERT_TRUE(profile.has_value()) << profile.error();
  ASSERT_TRUE(profile->numeric.has_value());
  // A quarter of 90 is 22.5, rounded up to rank 23, and Ids count from 0, so the value is 22. The
  // half is rank 45, value 44; three quarters is 67.5, so rank 68, value 67.
  EXPECT_EQ(profile->numeric->p25, 22);  // the 23rd of 90
  EXPECT_EQ(profile->numeric->p50, 44);
  EXPECT_EQ(profile->numeric->p75, 67);
  EXPECT_FALSE(profile->text_length.has_value());
  EXPECT_EQ(profile->top_values.size(), 50u);
  EXPECT_EQ(profile->top_values[0].label, "0") << "ties keep listing order";
  EXPECT_EQ(profile->numeric->histogram.front().from, 0);
  EXPECT_EQ(profile->numeric->histogram.back().to, 89);
}

}  // namespace
}  // namespace dravo
