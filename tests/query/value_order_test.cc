// The ranks of a field's values, over a table of cases, beside a plain
// reference: a stable sort that compares the values pair by pair.

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "query/shared_work.h"
#include "query/value_order.h"
#include "query_support.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using V = SymbolValue;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kMax = std::numeric_limits<double>::max();
const double kTiny = std::numeric_limits<double>::denorm_min();

// Copies the bits instead of converting the number, which allows a NaN with chosen sign and
// payload.
double with_bits(uint64_t bits) {
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

using testing::list_of;

// Every int32_t is exact as a double, so ints, doubles and duals can be compared as one kind of
// number. For a text `out` is left as it was.
bool number_of(const V& v, double& out) {
  switch (v.kind) {
    case SymbolKind::Int:
    case SymbolKind::DualInt: out = v.integer; return true;
    case SymbolKind::Double:
    case SymbolKind::DualDouble: out = v.number; return true;
    case SymbolKind::Text: return false;
  }
  return false;
}

// The rules, pair by pair: numbers before texts, numbers by value (-0 is
// 0, every NaN after +∞ and equal to the others), texts by the Russian
// collator.
int compare(const V& a, const V& b, icu::Collator& collator) {
  double x = 0, y = 0;
  const bool xn = number_of(a, x), yn = number_of(b, y);
  // A text is not read as a number, whatever it looks like: "10" ranks after all numbers, NaN
  // included. A dual goes by its number and its text plays no part.
  if (xn != yn) return xn ? -1 : 1;
  if (xn) {
    // `<` and `>` are both false for a NaN, so without this line it would equal every number while
    // those differ from each other, and stable_sort needs a consistent order.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : std::isnan(x) ? 1 : -1;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  UErrorCode status = U_ZERO_ERROR;
  const int c = collator.compareUTF8(icu::StringPiece(a.text.data(), static_cast<int32_t>(a.text.size())),
                                     icu::StringPiece(b.text.data(), static_cast<int32_t>(b.text.size())), status);
  // Not an ASSERT, which can only be used in a function returning void.
  EXPECT_TRUE(U_SUCCESS(status));
  return c;
}

std::vector<uint32_t> reference_ranks(const std::vector<V>& values, icu::Collator& collator) {
  std::vector<uint32_t> by_order(values.size());
  std::iota(by_order.begin(), by_order.end(), 0u);
  std::stable_sort(by_order.begin(), by_order.end(),
                   [&](uint32_t a, uint32_t b) { return compare(values[a], values[b], collator) < 0; });
  std::vector<uint32_t> rank(values.size());
  uint32_t next = 0;
  for (size_t k = 0; k < by_order.size(); ++k) {
    if (k > 0 && compare(values[by_order[k - 1]], values[by_order[k]], collator) != 0) ++next;
    rank[by_order[k]] = next;
  }
  return rank;
}

// Has no state or random seed, so each run ranks the same values and a failure can be repeated.
uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 31)) * 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 29)) * 0xbf58476d1ce4e5b9u;
  return x ^ (x >> 32);
}

struct Case {
  const char* name;
  std::vector<V> values;
  bool in_place = false;  // ranked without an array: in order, no two equal
};

// A lone integer is expected to need no array, a lone text to need one. Rising numbers with a tie
// need one too, since two indexes must then share a rank and the index can no longer serve as the
// rank.
std::vector<Case> cases() {
  std::vector<Case> c = {
      {"none", {}, true},
      {"one integer", {V::make_int(7)}, true},
      {"one text", {V::make_text("один")}},
      {"integers in order", {V::make_int(-5), V::make_int(0), V::make_int(3), V::make_int(40000)}, true},
      {"integers in order with ties", {V::make_int(1), V::make_int(2), V::make_int(2), V::make_int(9)}},
      {"integers reversed", {V::make_int(9), V::make_int(4), V::make_int(0), V::make_int(-4), V::make_int(-9)}},
      {"integers at their limits",
       {V::make_int(0), V::make_int(std::numeric_limits<int32_t>::max()), V::make_int(-1),
        V::make_int(std::numeric_limits<int32_t>::min()), V::make_int(1), V::make_int(-2)}},
      {"fractions in order", {V::make_double(-2.75), V::make_double(0.125), V::make_double(0.5)}, true},
      {"fractions", {V::make_double(0.5), V::make_double(-0.25), V::make_double(10.125), V::make_double(-7.5),
                     V::make_double(0.375), V::make_double(-0.375)}},
      {"-0 equals 0", {V::make_double(0.0), V::make_double(1.5), V::make_double(-0.0), V::make_double(-1.5)}},
      {"-0 and 0 in order are one rank", {V::make_double(-0.0), V::make_double(0.0), V::make_double(2.0)}},
      {"huge, tiny, infinite, NaN",
       {V::make_double(kNaN), V::make_double(kMax), V::make_double(-kInf), V::make_double(kTiny), V::make_double(-kMax),
        V::make_double(kInf), V::make_double(-kTiny), V::make_double(1e308), V::make_double(-1e-308),
        V::make_double(with_bits(0xfff8000000000001u)), V::make_double(0.0)}},
      // Keys that differ past 32 bits and tie in their highest 32: told
      // apart after the radix passes.
      {"neighbours far apart",
       {V::make_double(1e300), V::make_double(std::nextafter(1.0, 2.0)), V::make_double(1.0),
        V::make_double(std::nextafter(std::nextafter(1.0, 2.0), 2.0)), V::make_double(-1e-300), V::make_double(1.0),
        V::make_double(std::nextafter(1.0, 0.0))}},
      {"integers, numbers and duals that are equal",
       {V::make_double(2.0), V::make_dual_int(2, "два"), V::make_int(3), V::make_dual_double(2.5, "2,5"),
        V::make_int(2), V::make_double(-0.0), V::make_int(0), V::make_dual_double(2.0, "2")}},
      {"numbers and texts",
       {V::make_text("ёж"), V::make_int(5), V::make_text("Ель"), V::make_text("ель"), V::make_double(kNaN),
        V::make_text("ежевика"), V::make_text("яблоко"), V::make_text("apple"), V::make_double(-1e9),
        V::make_text("Apple"), V::make_text("10"), V::make_text(""), V::make_dual_int(7, "семь"), V::make_text("ель")}},
      {"numbers in order among texts",
       {V::make_int(1), V::make_text("b"), V::make_double(1.5), V::make_text("a"), V::make_int(3)}},
      {"texts alone", {V::make_text("в"), V::make_text("а"), V::make_text("Б"), V::make_text("а")}},
  };
  // Many values, for every digit pass: integers over the whole range,
  // doubles of any bits, and a mix with many equal values.
  Case integers{"many integers", {}};
  Case doubles{"many doubles", {}};
  Case mixed{"many of every kind", {}};
  static const char* const kTexts[] = {"Запад", "восток", "10", "север", "Юг"};
  for (uint64_t i = 0; i < 5000; ++i) {
    const uint64_t h = mix(i);
    integers.values.push_back(V::make_int(static_cast<int32_t>(h)));
    // The bits are taken as they come, so NaNs, infinities and denormals may turn up among the
    // ordinary numbers.
    doubles.values.push_back(V::make_double(with_bits(h)));
    // h % 5 picks the kind and the 24 bits from 40 up the value, which fits an int32_t. The small
    // ranges make ties within and across kinds: ints from -50 to 49, quarters from -12 to 12.75,
    // dual ints from 0 to 99 and dual doubles from 0.5 to 6.5.
    switch (h % 5) {
      case 0: mixed.values.push_back(V::make_int(static_cast<int32_t>(h >> 40) % 100 - 50)); break;
      case 1: mixed.values.push_back(V::make_double(static_cast<double>((h >> 40) % 100) / 4 - 12)); break;
      case 2: mixed.values.push_back(V::make_dual_int(static_cast<int32_t>(h >> 40) % 100, "d")); break;
      case 3: mixed.values.push_back(V::make_text(kTexts[(h >> 40) % 5])); break;
      default: mixed.values.push_back(V::make_dual_double(static_cast<double>((h >> 40) % 7) + 0.5, "e")); break;
    }
  }
  Case ascending{"many integers in order", {}, true};
  // Runs from -7000 to 7997 in steps of 3 without a tie, so the expected ranks are the indexes
  // themselves.
  for (int32_t i = 0; i < 5000; ++i) ascending.values.push_back(V::make_int(i * 3 - 7000));
  for (Case* more : {&integers, &doubles, &mixed, &ascending}) c.push_back(std::move(*more));
  return c;
}

TEST(ValueOrder, RanksAsAPairwiseStableSortDoes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("ru"), status));
  ASSERT_TRUE(U_SUCCESS(status));
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const SymbolList list = list_of(c.values);
    auto ranks = rank_values(list, list.size());
    ASSERT_TRUE(ranks.has_value()) << ranks.error();
    const std::vector<uint32_t> expected = reference_ranks(c.values, *collator);
    std::vector<uint32_t> got(c.values.size());
    // Asked index by index through of(), because values ranked in place have no array to compare.
    for (size_t i = 0; i < got.size(); ++i) got[i] = ranks->of(i);
    EXPECT_EQ(got, expected);
    // Ranks start at 0 and have no gaps, so the highest plus one is how many there are. The empty
    // case is set apart because it has no maximum to dereference.
    const uint32_t distinct = expected.empty() ? 0 : *std::max_element(expected.begin(), expected.end()) + 1;
    EXPECT_EQ(ranks->distinct, distinct);
    EXPECT_EQ(ranks->values, c.values.size());
    EXPECT_EQ(ranks->in_place(), c.in_place);
  }
}

// Many texts, with case, ё and е, digits, shared beginnings longer than
// the keys' first bytes, many equal texts and numbers among them; with
// `stem`, every text begins with it. The values view the texts it holds.
struct ManyTexts {
  // A deque leaves its strings where they are while more are added. A vector would move them as it
  // grows, and the views in `values` would point at freed or moved characters. A copy of the
  // struct still views the original's texts, so the original has to live on.
  std::deque<std::string> texts;
  std::vector<V> values;
};

ManyTexts many_texts(const std::string& stem = "") {
  static const char* const kStems[] = {"ёлка", "елка", "Ёлка", "Елка", "ель", "клиент номер ", "Клиент номер ",
                                       "10", "9", "", "zebra", "Zebra", "ж", "я"};
  ManyTexts many;
  for (uint64_t i = 0; i < 20000; ++i) {
    const uint64_t h = mix(i);
    // Only the list without a stem gets numbers, about one in fifty; with a stem it holds texts
    // alone.
    if (stem.empty() && h % 50 == 0) {
      many.values.push_back(V::make_int(static_cast<int32_t>(h >> 40) % 1000));
      continue;
    }
    std::string& text = many.texts.emplace_back(stem + kStems[(h >> 8) % std::size(kStems)]);
    // Has to be done before make_text views the string, since appending can move its characters.
    // About a third of the texts stay without a number, which repeats the bare stems many times.
    if ((h >> 16) % 3 != 0) text += std::to_string((h >> 24) % 5000);
    many.values.push_back(V::make_text(text));
  }
  return many;
}

// Ranked on several threads, in parts of a few hundred texts and buckets
// of sampled keys (equal texts meet in one), they rank as the pairwise
// reference does.
TEST(ValueOrder, RanksManyTextsOnThreadsAsThePairwiseSortDoes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("ru"), status));
  ASSERT_TRUE(U_SUCCESS(status));
  // With the second stem all texts agree in their first 11 characters, so what tells them apart
  // comes only after it.
  for (const std::string stem : {"", "Покупатель "}) {
    const ManyTexts many = many_texts(stem);
    const std::vector<V>& values = many.values;
    const SymbolList list = list_of(values);
    const std::vector<uint32_t> expected = reference_ranks(values, *collator);
    for (const SortSharing& sharing : {SortSharing{1}, SortSharing{5, 1, 300}}) {
      SCOPED_TRACE(::testing::Message() << "stem \"" << stem << "\", threads " << sharing.most);
      force_sort_sharing(sharing);
      auto ranks = rank_values(list, list.size());
      // The forced setting outlives the call, so it is reset before the ASSERT below, which could
      // otherwise return and leave it in force for later tests.
      force_sort_sharing({});
      ASSERT_TRUE(ranks.has_value()) << ranks.error();
      std::vector<uint32_t> got(values.size());
      for (size_t i = 0; i < got.size(); ++i) got[i] = ranks->of(i);
      EXPECT_EQ(got, expected);
      // The list is never empty here, so the maximum can be dereferenced without a check.
      EXPECT_EQ(ranks->distinct, *std::max_element(expected.begin(), expected.end()) + 1);
    }
  }
}

// A table ranked from one pass over its stored entries ranks as its list
// does, and learns where its values start.
TEST(ValueOrder, RanksAStoredTableAsItsListDoes) {
  testing::TempDir dir;
  const ManyTexts many = many_texts();
  std::vector<Case> all = cases();
  // These values view the strings in `many`, which therefore has to outlive `all`.
  all.push_back({"many texts", many.values});
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    testing::TableLayout layout;
    layout.fields.push_back({"F", {}, 16, 0, {}});
    for (const V& v : c.values) layout.fields[0].symbols.push_back(testing::symbol_of(v));
    const Path path = dir.file("table.qvd");
    testing::write_table(path, layout, [](uint64_t, size_t) { return uint64_t{0}; });
    DocumentSlot slot;
    testing::open_into(slot, path);
    auto guard = slot.lock();
    // `doc` refers to the document reached through the guard, so the guard has to live as long as
    // the header is read below.
    const OpenDocument& doc = ***guard;
    auto file = os_file_system().open_read(path);
    ASSERT_TRUE(file.has_value()) << file.error();
    // Ranked once, before any sharing is forced, as the answer that both settings below have to
    // match.
    auto from_list = rank_values(list_of(c.values), c.values.size());
    ASSERT_TRUE(from_list.has_value()) << from_list.error();
    // Alone, and with integers in order checked in parts of a few hundred.
    for (const SortSharing& sharing : {SortSharing{1}, SortSharing{4, 300, 300}}) {
      SCOPED_TRACE(::testing::Message() << "threads " << sharing.most);
      SymbolPositions positions;
      // Has to equal the stride of `walked` further down, or the two sets of starts could not be
      // compared.
      positions.stride = 16;
      force_sort_sharing(sharing);
      auto from_table = rank_stored_values(**file, doc.header_size, doc.header.fields[0], {}, &positions);
      force_sort_sharing({});
      ASSERT_TRUE(from_table.has_value()) << from_table.error();
      // Comparing the arrays and not just the ranks also fails when one side builds an array and
      // the other ranks in place.
      EXPECT_EQ(std::vector<uint32_t>(from_table->rank.begin(), from_table->rank.end()),
                std::vector<uint32_t>(from_list->rank.begin(), from_list->rank.end()));
      EXPECT_EQ(from_table->distinct, from_list->distinct);
      EXPECT_EQ(from_table->values, c.values.size());
      // Where the values start, as a walk of the table finds them.
      SymbolPositions walked;
      walked.stride = 16;
      ASSERT_TRUE(scan_symbol_entries(**file, doc.header_size, doc.header.fields[0], {}, [&](const SymbolEntryRun& run) {
        // `ends` holds running ends within one run, so an entry's length is its end less the one
        // before, the first counted from 0: ends 5, 14, 19 give lengths 5, 9, 5.
        for (size_t k = 0; k < run.ends.size(); ++k) walked.walk(run.ends[k] - (k == 0 ? 0 : run.ends[k - 1]));
        return Status{};
      }).has_value());
      // Each entry has to be walked exactly once, also when several threads share the table; one
      // left out or taken twice would change this count.
      EXPECT_EQ(positions.walked, c.values.size());
      EXPECT_EQ(positions.walked_bytes, walked.walked_bytes);
      EXPECT_EQ(positions.starts, walked.starts);
    }
  }
}

TEST(ValueOrder, RankingEndsOnAStopRequest) {
  const SymbolList list = list_of(many_texts().values);
  auto flag = std::make_shared<StopFlag>();
  // Raised before ranking begins, so the outcome does not hang on how fast the threads run.
  flag->request();
  for (const SortSharing& sharing : {SortSharing{1}, SortSharing{4, 1, 100}}) {
    force_sort_sharing(sharing);
    auto ranks = rank_values(list, list.size(), StopCheck(flag));
    force_sort_sharing({});
    // A stop has to come back as an error with the cancel message, not as partial ranks, both
    // alone and on several threads.
    ASSERT_FALSE(ranks.has_value());
    EXPECT_EQ(ranks.error(), kCancelledMessage);
  }
}

}  // namespace
}  // namespace dravo
