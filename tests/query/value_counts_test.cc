// Value lists with counts and field profiles over a table of cases, each
// checked against a plain reference written here: rows counted in a map,
// values stored twice merged by a search of those listed before, the list
// put in order by a stable sort and the numbers sorted for their figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "query/lower_case.h"
#include "query/query.h"
#include "query_support.h"
#include "qvd/value_display.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::TableField;
using testing::TableLayout;

SymbolValue int_value(int32_t i) { return SymbolValue::make_int(i); }
SymbolValue double_value(double d) { return SymbolValue::make_double(d); }
SymbolValue text_value(const char* s) { return SymbolValue::make_text(s); }

// Ints print in decimal and doubles through format_double_display, while texts and both dual kinds
// show their text. The dual 2 stored with "два" is labelled "два", not "2", and the label is what
// a search is matched against.
std::string label_of(const SymbolValue& v) {
  switch (v.kind) {
    case SymbolKind::Int: return std::to_string(v.integer);
    case SymbolKind::Double: return format_double_display(v.number);
    default: return std::string(v.text);
  }
}

// Counts code points, not bytes: a UTF-8 continuation byte has 10 as its top two bits, so masked
// with 0xC0 it gives 0x80 and is skipped. "ёж" is four bytes long and counts as 2.
size_t characters(std::string_view text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// One field's table and the rows that point into it. `symbol` is called when the file is written
// and again for each reference page and profile, so it must give the same answer for a row each
// time, and an index below values.size().
struct Case {
  const char* name;
  std::vector<SymbolValue> values;  // the field's table; texts must outlive the case
  uint64_t rows;
  // The value of a row: its symbol, or nullopt for a null (the field is
  // nullable when `nullable`).
  std::function<std::optional<uint64_t>(uint64_t row)> symbol;
  bool nullable = false;
  bool filtered = false;  // only rows where Keep is "y", every third
  bool sorted = false;    // sorted by the field first, which keeps its ranks
  std::vector<std::string> searches = {""};
};

// The test writes the Keep column from this same function, so the filter in the request and the
// reference agree on the rows: of 100 rows, 34 stay (0, 3, ... 99).
bool kept(const Case& c, uint64_t row) { return !c.filtered || row % 3 == 0; }

struct Listed {
  int64_t symbol;  // -1: the null
  uint64_t count;
};

// The values as listed with their rows: the null first where the field
// has one, then the table's order, a value stored twice at its first place.
std::vector<Listed> reference_listing(const Case& c) {
  // Counted by stored index first, so a value stored twice has two counts here until the loop
  // below joins them.
  std::vector<uint64_t> counts(c.values.size(), 0);
  uint64_t nulls = 0;
  for (uint64_t r = 0; r < c.rows; ++r) {
    if (!kept(c, r)) continue;
    const auto s = c.symbol(r);
    if (s) ++counts[*s]; else ++nulls;
  }
  std::vector<Listed> out;
  // A nullable field lists its null even when no row is null, and values without rows are listed
  // as well. reference_page keeps such entries, reference_profile drops them.
  if (c.nullable) out.push_back({-1, nulls});
  for (size_t i = 0; i < c.values.size(); ++i) {
    // The null's -1 has to be ruled out before it is used as an index. Each value is looked up
    // among those already listed, so its first place wins: in "integers stored twice" index 1000
    // holds 0 again, and its rows are added to index 0.
    auto first = std::find_if(out.begin(), out.end(), [&](const Listed& l) {
      return l.symbol >= 0 && c.values[static_cast<size_t>(l.symbol)] == c.values[i];
    });
    if (first != out.end()) first->count += counts[i];
    else out.push_back({static_cast<int64_t>(i), counts[i]});
  }
  return out;
}

std::string key_of(const Case& c, int64_t symbol) {
  return symbol < 0 ? "null" : symbol_value_key(c.values[static_cast<size_t>(symbol)]);
}
// The null has a label of its own, so a search is matched against it as against a value.
std::string label_of(const Case& c, int64_t symbol) {
  return symbol < 0 ? "(пусто / NULL)" : label_of(c.values[static_cast<size_t>(symbol)]);
}

// The order of steps matters: search, sort by count, note whether more remain, then cut to the
// limit. Cutting any earlier would lose matches or larger counts further down the table.
FieldValuesPage reference_page(const Case& c, const std::string& search, uint64_t limit) {
  LowerCase lower;
  const std::string needle(lower(search));
  std::vector<Listed> values = reference_listing(c);
  // Needle and label go through the same LowerCase, so letter case does not decide a match. An
  // empty needle is found at position 0 of every label and removes nothing.
  std::erase_if(values, [&](const Listed& v) { return lower(label_of(c, v.symbol)).find(needle) == std::string::npos; });
  // Only counts are compared. The stable sort leaves ties as they were listed: the null ahead of
  // the values, and those in table order.
  std::stable_sort(values.begin(), values.end(), [](const Listed& a, const Listed& b) { return a.count > b.count; });
  FieldValuesPage page;
  // Read before the cut, after which the answer would be lost. Exactly `limit` matches mean that
  // there are no more.
  page.has_more = values.size() > limit;
  // The minimum is needed because resize with a larger size would append entries of symbol 0 and
  // count 0.
  values.resize(std::min<size_t>(values.size(), limit));
  for (const Listed& v : values) page.values.push_back({key_of(c, v.symbol), label_of(c, v.symbol), v.count});
  return page;
}

FieldProfile reference_profile(const Case& c) {
  std::vector<Listed> values = reference_listing(c);
  FieldProfile p;
  for (uint64_t r = 0; r < c.rows; ++r) {
    if (!kept(c, r)) continue;
    // Null rows are part of `rows`, so rows minus null_count is the number of rows that hold a
    // value.
    ++p.rows;
    if (!c.symbol(r)) ++p.null_count;
  }
  // Has to come before the figures, which cover only values that some kept row holds. It also
  // makes each count below at least 1, so `texts == 0` marks the first text and nothing later.
  std::erase_if(values, [](const Listed& v) { return v.count == 0; });
  for (const Listed& v : values) p.distinct_count += v.symbol >= 0 ? 1 : 0;
  // Sorted as a copy, because `values` has to stay in table order for the loop below: 0 and -0
  // with equal counts compare equal in the sort of numbers and keep that order.
  std::vector<Listed> top = values;
  std::stable_sort(top.begin(), top.end(), [](const Listed& a, const Listed& b) { return a.count > b.count; });
  top.resize(std::min<size_t>(top.size(), 50));
  for (const Listed& v : top) p.top_values.push_back({key_of(c, v.symbol), label_of(c, v.symbol), v.count});

  std::vector<std::pair<double, uint64_t>> numbers;
  uint64_t texts = 0;
  double length_sum = 0;
  TextLengthProfile lengths;
  for (const Listed& l : values) {
    if (l.symbol < 0) continue;
    const SymbolValue& v = c.values[static_cast<size_t>(l.symbol)];
    // A text comes through here too, but the kind check on the next line keeps its number out. NaN
    // and the infinities are dropped there as well, though they still count as distinct values and
    // may be among the top ones.
    const double number = v.kind == SymbolKind::Int || v.kind == SymbolKind::DualInt ? v.integer : v.number;
    if (v.kind != SymbolKind::Text && std::isfinite(number)) numbers.emplace_back(number, l.count);
    // Duals count on both sides: 2 with "два" adds 2 to the numbers and a length of 3 to the text
    // lengths.
    if (v.kind == SymbolKind::Text || v.kind == SymbolKind::DualInt || v.kind == SymbolKind::DualDouble) {
      const uint64_t length = characters(v.text);
      lengths.min = texts == 0 ? length : std::min(lengths.min, length);
      lengths.max = texts == 0 ? length : std::max(lengths.max, length);
      texts += l.count;
      // Weighted by rows, so the mean is taken over rows and not over distinct texts: length 2 in
      // three rows and length 6 in one give 12 / 4 = 3.
      length_sum += static_cast<double>(length) * static_cast<double>(l.count);
    }
  }
  if (texts > 0) {
    lengths.mean = length_sum / static_cast<double>(texts);
    p.text_length = lengths;
  }
  // With no finite number `numeric` stays unset, which expect_same tells apart from figures that
  // are zero.
  if (numbers.empty()) return p;
  // Equal numbers (0 and -0) fewer rows first.
  std::stable_sort(numbers.begin(), numbers.end());
  NumericProfile n;
  double sum = 0;
  // Summed in rising order, each number times its rows. The mean is compared by its bits, so
  // another order of additions could round to a different double and fail.
  for (const auto& [number, count] : numbers) {
    n.count += count;
    sum += number * static_cast<double>(count);
  }
  n.min = numbers.front().first;
  n.max = numbers.back().first;
  n.mean = sum / static_cast<double>(n.count);
  // Nearest rank, no interpolation: the smallest number whose running count reaches ceil(share *
  // count). In "zero and minus zero" the sorted counts are 30 of -0, 60 of 0 and 10 of 1, so p25
  // wants the 25th row and gives -0, while p50 wants the 50th and gives 0.
  auto percentile = [&](double share) {
    const auto wanted = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(share * static_cast<double>(n.count))));
    uint64_t seen = 0;
    for (const auto& [number, count] : numbers) {
      seen += count;
      if (seen >= wanted) return number;
    }
    return numbers.back().first;
  };
  n.p25 = percentile(0.25);
  n.p50 = percentile(0.5);
  n.p75 = percentile(0.75);
  // A twentieth of the range. Halving before the subtraction keeps ends near the limits of double
  // from overflowing to infinity. Numbers from 1 to 3000 give (1500 - 0.5) / 10 = 149.95.
  const double width = (n.max / 2 - n.min / 2) / 10.0;
  n.histogram.resize(20);
  for (size_t b = 0; b < 20; ++b) {
    n.histogram[b].from = n.min + width * static_cast<double>(b);
    // The last bin ends at the maximum itself, not at a product that may round to a neighbour of
    // it.
    n.histogram[b].to = b + 1 == 20 ? n.max : n.min + width * static_cast<double>(b + 1);
  }
  for (const auto& [number, count] : numbers) {
    size_t b = 0;
    // The maximum works out at about 20 widths from the minimum and is held to bin 19. When all
    // numbers are equal the width is 0 and the division is skipped: 70,000 rows of 42 land in bin
    // 0.
    if (width > 0.0) b = std::min<size_t>(19, static_cast<size_t>((number - n.min) / width));
    n.histogram[b].count += count;
  }
  p.numeric = n;
  return p;
}

// Doubles by their bits, so that -0 differs from 0.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// A failed ASSERT leaves only this function, so the test goes on to the next case. Each one guards
// the indexing or dereferencing that follows it.
void expect_same(const FieldProfile& got, const FieldProfile& want) {
  EXPECT_EQ(got.rows, want.rows);
  EXPECT_EQ(got.null_count, want.null_count);
  EXPECT_EQ(got.distinct_count, want.distinct_count);
  ASSERT_EQ(got.top_values.size(), want.top_values.size());
  for (size_t i = 0; i < got.top_values.size(); ++i) {
    EXPECT_EQ(got.top_values[i].key, want.top_values[i].key) << "top " << i;
    EXPECT_EQ(got.top_values[i].label, want.top_values[i].label) << "top " << i;
    EXPECT_EQ(got.top_values[i].count, want.top_values[i].count) << "top " << i;
  }
  ASSERT_EQ(got.text_length.has_value(), want.text_length.has_value());
  if (want.text_length) {
    EXPECT_EQ(got.text_length->min, want.text_length->min);
    EXPECT_EQ(got.text_length->max, want.text_length->max);
    EXPECT_EQ(bits(got.text_length->mean), bits(want.text_length->mean));
  }
  ASSERT_EQ(got.numeric.has_value(), want.numeric.has_value());
  if (!want.numeric) return;
  const NumericProfile& g = *got.numeric;
  const NumericProfile& w = *want.numeric;
  EXPECT_EQ(g.count, w.count);
  EXPECT_EQ(bits(g.min), bits(w.min)) << g.min << " " << w.min;
  EXPECT_EQ(bits(g.max), bits(w.max)) << g.max << " " << w.max;
  EXPECT_EQ(bits(g.mean), bits(w.mean)) << g.mean << " " << w.mean;
  EXPECT_EQ(bits(g.p25), bits(w.p25)) << g.p25 << " " << w.p25;
  EXPECT_EQ(bits(g.p50), bits(w.p50)) << g.p50 << " " << w.p50;
  EXPECT_EQ(bits(g.p75), bits(w.p75)) << g.p75 << " " << w.p75;
  ASSERT_EQ(g.histogram.size(), w.histogram.size());
  for (size_t b = 0; b < g.histogram.size(); ++b) {
    EXPECT_EQ(bits(g.histogram[b].from), bits(w.histogram[b].from)) << "bin " << b;
    EXPECT_EQ(bits(g.histogram[b].to), bits(w.histogram[b].to)) << "bin " << b;
    EXPECT_EQ(g.histogram[b].count, w.histogram[b].count) << "bin " << b;
  }
}

// Depends on its argument alone, so a row gets the same value in the file and in the reference.
// The product wraps modulo 2^64, as unsigned arithmetic defines.
uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 31)) * 0x9e3779b97f4a7c15u;
  return x ^ (x >> 29);
}

// The least width, 1 or more, whose codes cover n values: 731 gives 10, since 2^9 = 512 is too few
// and 2^10 = 1024 is enough.
unsigned bits_for(uint64_t n) {
  unsigned b = 1;
  while ((uint64_t{1} << b) < n) ++b;
  return b;
}

std::vector<SymbolValue> ints(int32_t count, const std::function<int32_t(int32_t)>& value) {
  std::vector<SymbolValue> out;
  for (int32_t i = 0; i < count; ++i) out.push_back(int_value(value(i)));
  return out;
}

// A permutation of 0..n-1, for unique values in no order.
uint64_t scattered(uint64_t row, uint64_t n) { return row * 7919 % n; }

// Flags and searches are set through out.back(), so those lines have to follow the push of their
// own case.
std::vector<Case> cases() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Case> out;
  out.push_back({"unique rising integers", ints(3000, [](int32_t i) { return i + 1; }), 3000,
                 [](uint64_t r) { return std::optional<uint64_t>(r); }});
  // 159 of the labels contain "12", so limits 1, 3 and 50 cut the list and 500 shows it whole.
  out.back().searches = {"", "12"};
  // The filter keeps 1001 of the 3001 rows, each with a value of its own. The other 2000 values
  // have no rows: still in the list, absent from the profile.
  out.push_back({"unique integers in no order, filtered", ints(3001, [](int32_t i) { return 5 * i - 7000; }), 3001,
                 [](uint64_t r) { return std::optional<uint64_t>(scattered(r, 3001)); }});
  out.back().filtered = true;
  // 37 shares no factor with 2000, so each value from -999 to 1000 occurs once, in a table order
  // that is not their value order.
  out.push_back({"unique integers, sorted first", ints(2000, [](int32_t i) { return (i * 37) % 2000 - 999; }), 2000,
                 [](uint64_t r) { return std::optional<uint64_t>(r); }});
  out.back().sorted = true;
  // The remainder is below 2,000,000,000, which fits an int32_t, so neither the cast nor the
  // subtraction overflows.
  out.push_back({"unique integers of a wide span", ints(900, [](int32_t i) { return static_cast<int32_t>(mix(static_cast<uint64_t>(i)) % 2000000000) - 1000000000; }), 900,
                 [](uint64_t r) { return std::optional<uint64_t>(r); }});
  {
    std::vector<SymbolValue> tenths;
    // 0.1 has no exact double, so the additions round and the last bits of the mean can depend on
    // their order.
    for (int i = 0; i < 2500; ++i) tenths.push_back(double_value(static_cast<double>(scattered(static_cast<uint64_t>(i), 2500)) * 0.1 - 60));
    out.push_back({"unique doubles whose sum rounds", tenths, 2500, [](uint64_t r) { return std::optional<uint64_t>(r); }});
  }
  {
    std::vector<SymbolValue> quarters;
    for (int i = 0; i < 2500; ++i) quarters.push_back(double_value(i * 0.25 - 100));
    out.push_back({"unique rising quarters, nulls among them", quarters, 2600,
                   [](uint64_t r) { return r < 2500 ? std::optional<uint64_t>(r) : std::nullopt; }});
    out.back().nullable = true;
  }
  {
    // Infinities at both ends of rising numbers: no figure takes them.
    std::vector<SymbolValue> rising = {double_value(-inf)};
    for (int i = 0; i < 600; ++i) rising.push_back(double_value(i * 1.5 - 300));
    rising.push_back(double_value(inf));
    // `rising` ends with this block, so the lambda takes its size by value. The first 602 rows
    // hold each value once and the rest repeat some.
    out.push_back({"rising numbers between infinities, filtered", rising, 1500,
                   [n = rising.size()](uint64_t r) { return std::optional<uint64_t>(r < n ? r : mix(r) % n); }});
    out.back().filtered = true;
  }
  // 5,000 integers close together in no order and one far below them: the
  // percentiles are narrowed down through more than one pass.
  out.push_back({"a cluster and one far off", ints(5001, [](int32_t i) {
                   // The range does not fit an int32_t as a difference. Histogram bins come out
                   // about 157 million wide, so the whole cluster falls in the last one and the
                   // far value alone in the first.
                   return i == 5000 ? INT32_MIN : 1'000'000'000 + static_cast<int32_t>(scattered(static_cast<uint64_t>(i), 5000));
                 }),
                 9000, [](uint64_t r) { return std::optional<uint64_t>(r < 5001 ? r : mix(r) % 5001); }});
  // One value in every row: a count that outgrows 8 and 16 bits.
  out.push_back({"all equal, 70,000 rows", {int_value(42)}, 70'000, [](uint64_t) { return std::optional<uint64_t>(0); }});
  // Text only, so there are no numeric figures. The filter keeps 23,334 rows, 4,667 of them null,
  // and "только" has 6 characters in 12 bytes.
  out.push_back({"one value and nulls, 70,000 rows", {text_value("только")}, 70'000,
                 [](uint64_t r) { return r % 5 == 0 ? std::nullopt : std::optional<uint64_t>(0); }});
  out.back().nullable = true;
  out.back().filtered = true;
  // Singletons, then five values that take the rest, two of them tied.
  out.push_back({"heavy hitters among singletons", ints(5000, [](int32_t i) { return i * 3; }), 20'000,
                 [](uint64_t r) {
                   if (r < 4995) return std::optional<uint64_t>(r);
                   // 4995 holds three of the ten places, 4998 one and the others two each, so the
                   // last 15,005 rows are shared out unevenly.
                   const uint64_t heavy[] = {4995, 4996, 4997, 4998, 4999, 4996, 4995, 4999, 4997, 4995};
                   return std::optional<uint64_t>(heavy[mix(r) % 10]);
                 }});
  out.back().searches = {"", "9"};
  // 700 values of two rows and 30 of three: the top 50 and the list of
  // 500 both end among ties.
  out.push_back({"ties at the list's end", ints(730, [](int32_t i) { return 730 - i; }), 1490,
                 [](uint64_t r) { return std::optional<uint64_t>(r < 1400 ? r / 2 : 700 + (r - 1400) / 3); }});
  // No row is null, yet the list ends with a null entry of 0 rows. The values fall from 730 to 1,
  // so ties ordered by value instead of by table place would show.
  out.back().nullable = true;
  {
    // Every kind, numbers that sort equal (0 and -0, 2 and a dual 2),
    // values that no figure takes (NaN, infinities) and values stored twice.
    std::vector<SymbolValue> mixed = {
        int_value(5), double_value(-0.0), double_value(0.0), double_value(std::nan("")), double_value(inf),
        double_value(-inf), SymbolValue::make_dual_int(2, "два"), int_value(2), SymbolValue::make_dual_double(2.5, "2,5"),
        double_value(-1e9), text_value("ёж"), text_value("Ель"), text_value(""), text_value("ёж"), int_value(5),
        double_value(0.1), double_value(0.0),
    };
    out.push_back({"numbers and texts mixed, some stored twice", mixed, 400,
                   [n = mixed.size()](uint64_t r) {
                     // One outcome past the table, n, stands for the null.
                     const uint64_t s = mix(r) % (n + 1);
                     return s == n ? std::nullopt : std::optional<uint64_t>(s);
                   }});
    out.back().nullable = true;
    // "2" finds the integer 2 and the dual "2,5", but not the dual 2 whose label is "два".
    out.back().searches = {"", "е", "2"};
    out.push_back({"numbers and texts mixed, filtered", mixed, 400,
                   [n = mixed.size()](uint64_t r) { return std::optional<uint64_t>(mix(r + 3) % n); }});
    out.back().filtered = true;
  }
  // 0 and -0 alone: the smaller count sorts first, and the percentiles
  // fall on both.
  out.push_back({"zero and minus zero", {double_value(0.0), double_value(-0.0), double_value(1.0)}, 100,
                 [](uint64_t r) { return std::optional<uint64_t>(r < 30 ? 1 : r < 90 ? 0 : 2); }});
  // Indexes 1000 to 1199 store 0 to 199 again, so the 1200 symbols are listed as 1000 values.
  out.push_back({"integers stored twice", ints(1200, [](int32_t i) { return i % 1000; }), 3000,
                 [](uint64_t r) { return std::optional<uint64_t>(mix(r) % 1200); }});
  return out;
}

TEST(ValueCounts, ListsAndProfilesMatchThePlainReference) {
  testing::TempDir dir;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TableLayout layout;
    layout.records = c.rows;
    // The width leaves room for one code more than there are values. In a nullable field the
    // offset of -1 turns a stored 0 into the null and a stored s + 1 into symbol s; the row writer
    // below has to add the same 1.
    TableField field{"Values", {}, bits_for(c.values.size() + 1), c.nullable ? -1 : 0, {}};
    for (const SymbolValue& v : c.values) field.symbols.push_back(testing::symbol_of(v));
    layout.fields.push_back(field);
    layout.fields.push_back({"Keep", {testing::symbol_text("y"), testing::symbol_text("n")}, 1, 0, {}});
    const auto path = dir.file("counts.qvd");
    testing::write_table(path, layout, [&](uint64_t row, size_t f) -> uint64_t {
      if (f == 1) return kept(c, row) ? 0 : 1;
      const auto s = c.symbol(row);
      return s ? *s + (c.nullable ? 1 : 0) : 0;
    });
    DocumentSlot slot;
    testing::open_into(slot, path);
    QueryRequest request;
    if (c.filtered) request.value_filters.push_back(testing::include(1, {"text:y"}));
    if (c.sorted) request.sort.push_back({0, false});
    // Filter and sort are set on the slot once per case, before any reading; the lists and the
    // profile below are all taken from that slot.
    ASSERT_TRUE(configure_query(os_file_system(), slot, request).has_value());

    for (const std::string& search : c.searches) {
      for (const uint64_t limit : {1, 3, 50, 500}) {
        SCOPED_TRACE("search «" + search + "», limit " + std::to_string(limit));
        auto page = get_field_values(os_file_system(), slot, 0, search, limit, {}, true);
        ASSERT_TRUE(page.has_value()) << page.error();
        const FieldValuesPage want = reference_page(c, search, limit);
        EXPECT_EQ(page->has_more, want.has_more);
        // Fatal in the test's own body: a wrong size ends the whole test and the cases after it do
        // not run.
        ASSERT_EQ(page->values.size(), want.values.size());
        for (size_t i = 0; i < want.values.size(); ++i) {
          EXPECT_EQ(page->values[i].key, want.values[i].key) << i;
          EXPECT_EQ(page->values[i].label, want.values[i].label) << i;
          EXPECT_EQ(page->values[i].count, want.values[i].count) << i;
        }
      }
    }
    auto profile = profile_field(os_file_system(), slot, 0);
    ASSERT_TRUE(profile.has_value()) << profile.error();
    expect_same(*profile, reference_profile(c));
  }
}

}  // namespace
}  // namespace dravo
