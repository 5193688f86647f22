// The distinct values of one field, for the value pickers, narrowed by a
// search that ignores letter case in every script.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "query/document_access.h"
#include "query/lower_case.h"
#include "query/query.h"
#include "query/symbol_loads.h"
#include "query/value_counts.h"
#include "query/value_order.h"
#include "qvd/number_format.h"
#include "qvd/symbol_table.h"
#include "qvd/value_display.h"

namespace dravo {

namespace {

inline constexpr uint64_t kMaxListedValues = 500;
inline constexpr std::string_view kNullKey = "null";
inline constexpr std::string_view kNullLabel = "(пусто / NULL)";

// The display text that the value's cell shows, without building the cell.
std::string_view label_of(const SymbolValue& value, const DateTimeFormat* format, std::string& scratch) {
  if (auto text = formatted_number(format, value)) {
    scratch = std::move(*text);
    return scratch;
  }
  switch (value.kind) {
    case SymbolKind::Int: {
      char digits[16];
      const auto converted = std::to_chars(digits, digits + sizeof digits, value.integer);
      scratch.assign(digits, converted.ptr);
      return scratch;
    }
    case SymbolKind::Double:
      scratch = format_double_display(value.number);
      return scratch;
    case SymbolKind::Text:
    case SymbolKind::DualInt:
    case SymbolKind::DualDouble: return value.text;
  }
  return {};
}

// A hash of a stored value that agrees with SymbolValue's equality (the
// same kind, number bits and text), without building its key.
size_t value_hash(const SymbolValue& v) {
  const size_t text = std::hash<std::string_view>()(v.text);
  return text ^ (static_cast<size_t>(v.kind) * 0x9e3779b97f4a7c15u) ^
         (std::bit_cast<uint64_t>(v.number) * 0xc2b2ae3d27d4eb4fu) ^ (static_cast<size_t>(v.integer) * 0x165667b19e3779f9u);
}

// A field of millions of values makes tables of hundreds of megabytes
// here: they take their memory in huge pages.
template <class T>
using LargeArray = std::vector<T, LargeBlockAllocator<T>>;

// The most of `n` counts, in a loop simple enough to be vectorised.
template <size_t n, class Count>
Count stretch_max(const Count* counts) {
  Count most = 0;
  for (size_t i = 0; i < n; ++i) most = counts[i] > most ? counts[i] : most;
  return most;
}

// A field's values as listed, with the rows that hold each: the null
// first where the field has one, then the symbols in table order; a value
// stored twice is listed once, at its first place, with the rows of both.
// Nothing is kept per value beyond the counts: only the few values stored
// again, where a table has any.
class Listing {
 public:
  // kCallerChecks takes no value to be stored twice without looking, for
  // a caller that checks that the values rise on its own way through them
  // and starts again with a listing that looks where they do not.
  enum class Check { kNow, kCallerChecks };
  Listing(const SymbolList& symbols, const OpenDocument::ValueCounts& counts, bool nullable,
          const ValueRanks* ranks, Check check = Check::kNow)
      : symbols_(symbols), counts_(counts), nullable_(nullable),
        listed_(std::min(symbols.size(), counts.size() - 1)) {
    if (check == Check::kNow && !surely_distinct(ranks)) find_repeats();
  }
  // The values of a table not kept, which the caller found distinct, or
  // whose repeats it found: their places, rising, and the first places
  // with the rows their repeats add.
  Listing(const OpenDocument::ValueCounts& counts, bool nullable, std::vector<size_t> repeats = {},
          std::vector<std::pair<size_t, uint64_t>> added = {})
      : symbols_(kNoSymbols), counts_(counts), nullable_(nullable), listed_(counts.size() - 1),
        repeats_(std::move(repeats)), added_(std::move(added)) {}

  size_t listed() const { return listed_; }

  // How many values are listed.
  size_t size() const { return listed_ - repeats_.size() + (nullable_ ? 1 : 0); }

  // Offers every value to `top` in listing order, passing over stretches
  // of values that all have too few rows to be kept; with `skip_empty`,
  // none without rows.
  template <class Top>
  void offer_all(Top& top, bool skip_empty) const {
    if (!repeats_.empty()) {
      each([&](int64_t symbol, uint64_t count) {
        if (count != 0 || !skip_empty) top.offer(symbol, count);
      });
      return;
    }
    if (nullable_ && (counts_.back() != 0 || !skip_empty)) top.offer(-1, counts_.back());
    counts_.visit([&](const auto& counts) {
      constexpr size_t kStretch = 64;
      for (size_t begin = 0; begin < listed_; begin += kStretch) {
        const size_t end = std::min(listed_, begin + kStretch);
        if (top.full() && end - begin == kStretch && stretch_max<kStretch>(counts.data() + begin) <= top.floor()) {
          continue;
        }
        for (size_t i = begin; i < end; ++i) {
          if (counts[i] != 0 || !skip_empty) top.offer(static_cast<int64_t>(i), counts[i]);
        }
      }
    });
  }

  // f(symbol, rows) for each value in listing order; the null is -1.
  template <class F>
  void each(F&& f) const {
    if (nullable_) f(int64_t{-1}, counts_.back());
    counts_.visit([&](const auto& counts) {
      constexpr size_t kNone = SIZE_MAX;
      size_t r = 0, a = 0;
      size_t next_repeat = repeats_.empty() ? kNone : repeats_[0];
      size_t next_added = added_.empty() ? kNone : added_[0].first;
      for (size_t i = 0; i < listed_; ++i) {
        uint64_t count = counts[i];
        if (i == next_repeat) [[unlikely]] {
          next_repeat = ++r < repeats_.size() ? repeats_[r] : kNone;
          continue;
        }
        if (i == next_added) [[unlikely]] {
          count += added_[a].second;
          next_added = ++a < added_.size() ? added_[a].first : kNone;
        }
        f(static_cast<int64_t>(i), count);
      }
    });
  }

 private:
  // Whether no value can be stored twice, from what is cheap to see: ranks
  // that no two values share, or numbers or texts in strictly rising order,
  // or integers that a bitmap of their span finds each once.
  bool surely_distinct(const ValueRanks* ranks) const {
    const size_t n = listed_;
    if (n < 2) return true;
    if (ranks != nullptr && ranks->values == n && (ranks->in_place() || ranks->unique())) return true;
    if (symbols_.all_of_kind(SymbolKind::Int) &&
        rising_from([&](size_t i) { return static_cast<int64_t>(symbols_.number_bits(i)); })) {
      return true;
    }
    if (symbols_.all_of_kind(SymbolKind::Double) &&
        rising_from([&](size_t i) { return std::bit_cast<double>(symbols_.number_bits(i)); })) {
      return true;
    }
    if (symbols_.all_of_kind(SymbolKind::Int)) {
      auto at = [&](size_t i) { return static_cast<int64_t>(symbols_.number_bits(i)); };
      int64_t low = at(0), high = at(0);
      for (size_t i = 1; i < n; ++i) {
        low = std::min(low, at(i));
        high = std::max(high, at(i));
      }
      // A bit for each integer of the span, where that takes at most four
      // bytes a value.
      const auto span = static_cast<uint64_t>(high - low) + 1;
      if (span > uint64_t{32} * n) return false;
      std::vector<uint64_t> seen((span + 63) / 64, 0);
      for (size_t i = 0; i < n; ++i) {
        const auto bit = static_cast<uint64_t>(at(i) - low);
        const uint64_t mask = uint64_t{1} << (bit % 64);
        if ((seen[bit / 64] & mask) != 0) return false;
        seen[bit / 64] |= mask;
      }
      return true;
    }
    if (symbols_.all_of_kind(SymbolKind::Text)) {
      for (size_t i = 1; i < n; ++i) {
        if (!(symbols_.text(i - 1) < symbols_.text(i))) return false;
      }
      return true;
    }
    return false;
  }

  // Whether each value is greater than the one before, looked at in
  // stretches without a branch per value.
  template <class At>
  bool rising_from(const At& at) const {
    constexpr size_t kStretch = 1024;
    for (size_t begin = 1; begin < listed_; begin += kStretch) {
      const size_t end = std::min(listed_, begin + kStretch);
      bool rising = true;
      for (size_t i = begin; i < end; ++i) rising &= at(i - 1) < at(i);
      if (!rising) return false;
    }
    return true;
  }

  // Where each value was first listed: an open-addressed table of its
  // hash's high half and its place, so that no value costs an allocation
  // and values are compared only when their hashes agree. The table is far
  // larger than a core's cache: each value's slot is fetched ahead of its
  // turn.
  void find_repeats() {
    const size_t n = listed_;
    const size_t slots = std::bit_ceil(std::max<size_t>(16, n * 2));
    const size_t mask = slots - 1;
    constexpr uint64_t kEmpty = UINT64_MAX;
    LargeArray<uint64_t> first(slots, kEmpty);
    constexpr size_t kAhead = 16;
    uint64_t ahead[kAhead];
    for (size_t i = 0; i < kAhead && i < n; ++i) ahead[i] = value_hash(symbols_[i]);
    std::unordered_map<size_t, uint64_t> added;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t hash = ahead[i % kAhead];
      if (i + kAhead < n) {
        ahead[i % kAhead] = value_hash(symbols_[i + kAhead]);
        __builtin_prefetch(&first[ahead[i % kAhead] & mask], 1);
      }
      const uint64_t tag = hash >> 32 << 32;
      const SymbolValue value = symbols_[i];
      for (size_t h = hash & mask;; h = (h + 1) & mask) {
        if (first[h] == kEmpty) {
          first[h] = tag | i;
          break;
        }
        if ((first[h] >> 32 << 32) != tag) continue;
        const size_t seen = static_cast<uint32_t>(first[h]);
        if (symbols_[seen] == value) {
          repeats_.push_back(i);
          added[seen] += counts_[i];
          break;
        }
      }
    }
    added_.assign(added.begin(), added.end());
    std::sort(added_.begin(), added_.end());
  }

  static inline const SymbolList kNoSymbols;
  const SymbolList& symbols_;
  const OpenDocument::ValueCounts& counts_;
  bool nullable_;
  size_t listed_;
  std::vector<size_t> repeats_;                     // places of values listed before, rising
  std::vector<std::pair<size_t, uint64_t>> added_;  // first places and the rows of their repeats
};

// The `most` values with the most rows, ties in listing order, chosen as
// the values are offered in that order: a heap whose top is the weakest
// value kept, which a later value replaces only with more rows.
struct CountedValue {
  int64_t symbol = -1;  // -1: the null
  uint64_t count = 0;
};

class TopValues {
 public:
  explicit TopValues(size_t most) : most_(most) { heap_.reserve(most); }

  void offer(int64_t symbol, uint64_t count) {
    if (full_ && count <= heap_.front().count) return;
    take_in(symbol, count);
  }

  // Once full, a value needs more rows than this to be kept.
  bool full() const { return full_; }
  uint64_t floor() const { return heap_.front().count; }

  // The values kept, the most frequent first.
  std::vector<CountedValue> take() {
    std::sort_heap(heap_.begin(), heap_.end(), before);
    return std::move(heap_);
  }

 private:
  [[gnu::noinline]] void take_in(int64_t symbol, uint64_t count) {
    if (heap_.size() < most_) {
      heap_.push_back({symbol, count});
      std::push_heap(heap_.begin(), heap_.end(), before);
      full_ = heap_.size() == most_;
      return;
    }
    if (most_ == 0) return;
    std::pop_heap(heap_.begin(), heap_.end(), before);
    heap_.back() = {symbol, count};
    std::push_heap(heap_.begin(), heap_.end(), before);
  }

  static bool before(const CountedValue& a, const CountedValue& b) {
    return a.count != b.count ? a.count > b.count : a.symbol < b.symbol;
  }
  size_t most_;
  bool full_ = false;
  std::vector<CountedValue> heap_;
};

struct FieldAccess {
  const SymbolList* symbols = nullptr;
  bool nullable = false;
};

// The field's whole value table, read into the cache through `loads` if
// need be; the caller keeps what was read once its work succeeded.
Result<FieldAccess> whole_field(OpenDocument& doc, SymbolLoads& loads, uint64_t field_index) {
  const uint64_t fields[] = {field_index};
  if (Status loaded = loads.load(fields); !loaded) return fail(std::move(loaded.error()));
  const auto cached = doc.symbol_cache.find(field_index);
  if (cached == doc.symbol_cache.end()) {
    return fail("Не удалось получить значения поля с индексом " + std::to_string(field_index));
  }
  return FieldAccess{&cached->second.values, doc.header.fields[static_cast<size_t>(field_index)].Bias < 0};
}

size_t characters(std::string_view text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

inline constexpr size_t kTopValues = 50;
inline constexpr size_t kHistogramBins = 20;

const ValueRanks* ranks_of(const OpenDocument& doc, uint64_t field_index) {
  const auto cached = doc.symbol_cache.find(field_index);
  return cached == doc.symbol_cache.end() || !cached->second.ranks ? nullptr : &*cached->second.ranks;
}

// A value's number where it has a finite one: integers, numbers and duals.
// A list of integers only is read without looking at each value's kind.
class NumberReader {
 public:
  explicit NumberReader(const SymbolList& symbols) : symbols_(symbols), ints_(symbols.all_of_kind(SymbolKind::Int)) {}

  bool finite(size_t i, double& out) const {
    const uint64_t bits = symbols_.number_bits(i);
    if (ints_) [[likely]] {
      out = static_cast<int32_t>(bits);
      return true;
    }
    switch (symbols_.kind(i)) {
      case SymbolKind::Int:
      case SymbolKind::DualInt: out = static_cast<int32_t>(bits); return true;
      case SymbolKind::Double:
      case SymbolKind::DualDouble: out = std::bit_cast<double>(bits); return std::isfinite(out);
      case SymbolKind::Text: return false;
    }
    return false;
  }

 private:
  const SymbolList& symbols_;
  bool ints_;
};

// The exponent of the lowest bit set in a finite, nonzero number.
int lowest_bit(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const auto exponent = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (exponent != 0) mantissa |= uint64_t{1} << 52;
  return (exponent == 0 ? -1074 : exponent - 1075) + std::countr_zero(mantissa);
}

// The numbers' rows, extremes and sum, gathered in listing order. The
// figures are those of the numbers in ascending order, where equal numbers
// (0 and -0) go by their rows, fewer first; summed in that order the
// rounding could differ, unless no partial sum rounds at all: when every
// term is a multiple of 2^e and all their magnitudes together stay below
// 2^(53+e), any order gives the exact sum.
struct NumberSums {
  uint64_t count = 0;
  double min = 0.0, max = 0.0;
  uint64_t min_rows = 0, max_rows = 0;
  double sum = 0.0;
  double magnitude = 0.0;
  int low = INT_MAX;

  void add(double number, uint64_t rows) {
    if (count == 0 || number < min || (number == min && rows < min_rows)) {
      min = number;
      min_rows = rows;
    }
    if (count == 0 || number > max || (number == max && rows >= max_rows)) {
      max = number;
      max_rows = rows;
    }
    count += rows;
    const double term = number * static_cast<double>(rows);
    sum += term;
    magnitude += std::fabs(term);
    if (term != 0.0 && std::isfinite(term)) low = std::min(low, lowest_bit(term));
  }

  bool exact() const {
    if (!(magnitude < std::numeric_limits<double>::max() / 2)) return false;
    return low == INT_MAX || magnitude < std::ldexp(1.0, std::min(low, 1000) + 52);
  }
};

// The width of a bin, from half the span between the extremes: the span
// itself may not fit a double.
double bin_width(const NumericProfile& n) {
  return (n.max / 2 - n.min / 2) / (static_cast<double>(kHistogramBins) / 2);
}

// The bins' edges.
void make_bins(NumericProfile& n) {
  const double width = bin_width(n);
  n.histogram.resize(kHistogramBins);
  for (size_t b = 0; b < kHistogramBins; ++b) {
    n.histogram[b].from = n.min + width * static_cast<double>(b);
    n.histogram[b].to = b + 1 == kHistogramBins ? n.max : n.min + width * static_cast<double>(b + 1);
  }
}

// The bin of a number between the extremes.
class BinOf {
 public:
  explicit BinOf(const NumericProfile& n)
      : min_(n.min), width_(bin_width(n)) {}
  size_t operator()(double number) const {
    if (width_ > 0.0) return std::min(kHistogramBins - 1, static_cast<size_t>((number - min_) / width_));
    return 0;
  }

 private:
  double min_;
  double width_;
};

// Nearest rank: the smallest number with at least that share of the rows
// at or below it.
uint64_t wanted_rank(double share, uint64_t count) {
  return std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(share * static_cast<double>(count))));
}

// The figures from the numbers put in order, for numbers whose sum
// depends on the order it is taken in.
template <class EachNumber>
NumericProfile sorted_numbers(const EachNumber& each_number) {
  std::vector<std::pair<double, uint64_t>> numbers;
  each_number([&](double number, uint64_t count) { numbers.emplace_back(number, count); });
  std::sort(numbers.begin(), numbers.end());
  NumericProfile n;
  double sum = 0.0;
  for (const auto& [number, count] : numbers) {
    n.count += count;
    sum += number * static_cast<double>(count);
  }
  n.min = numbers.front().first;
  n.max = numbers.back().first;
  n.mean = sum / static_cast<double>(n.count);
  auto percentile = [&](double share) {
    const uint64_t wanted = wanted_rank(share, n.count);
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
  make_bins(n);
  const BinOf bin_of(n);
  for (const auto& [number, count] : numbers) n.histogram[bin_of(number)].count += count;
  return n;
}

// The number whose number_order is `key`, for the key of a number.
double of_order_key(uint64_t key) {
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(uint64_t{1} << 63) : ~key);
}

// The numbers at the given ranks without putting them in order: each pass
// over the numbers counts the rows in 2^16 slices of the span of keys
// where a rank lies, and narrows the span to its slice, until a slice
// holds few enough values to be put in order by themselves.
template <class EachNumber>
void select_ranks(const EachNumber& each_number, double min, double max, std::span<const uint64_t, 3> wanted,
                  std::span<double, 3> found) {
  constexpr unsigned kSliceBits = 16;
  constexpr uint64_t kFewValues = 4096;
  struct Search {
    uint64_t wanted;
    uint64_t low, high;      // the span of keys that holds it
    uint64_t before = 0;     // rows below `low`
    bool gather = false;     // the span is few values: put them in order
    bool done = false;
    std::vector<std::pair<double, uint64_t>> gathered;
  };
  std::vector<Search> searches;
  for (const uint64_t w : wanted) searches.push_back({w, number_order(min), number_order(max), 0, false, false, {}});
  std::vector<uint64_t> rows;
  std::vector<uint32_t> values;
  for (;;) {
    // Searches over the same span share its slices.
    std::vector<size_t> counting;
    for (size_t s = 0; s < searches.size(); ++s) {
      if (searches[s].done || searches[s].gather) continue;
      bool shared = false;
      for (size_t c : counting) shared = shared || (searches[c].low == searches[s].low && searches[c].high == searches[s].high);
      if (!shared) counting.push_back(s);
    }
    bool gathering = false;
    for (const Search& s : searches) gathering = gathering || (s.gather && !s.done);
    if (counting.empty() && !gathering) break;
    auto shift_of = [](const Search& s) {
      const auto width = static_cast<unsigned>(std::bit_width(s.high - s.low));
      return width > kSliceBits ? width - kSliceBits : 0u;
    };
    const size_t slices = size_t{1} << kSliceBits;
    rows.assign(counting.size() * slices, 0);
    values.assign(counting.size() * slices, 0);
    // The spans counted in this pass, as they were before it narrowed them.
    std::pair<uint64_t, uint64_t> spans[3] = {};
    unsigned shifts[3] = {};
    for (size_t c = 0; c < counting.size(); ++c) {
      spans[c] = {searches[counting[c]].low, searches[counting[c]].high};
      shifts[c] = shift_of(searches[counting[c]]);
    }
    each_number([&](double number, uint64_t count) {
      const uint64_t key = number_order(number);
      for (size_t c = 0; c < counting.size(); ++c) {
        if (key < spans[c].first || key > spans[c].second) continue;
        const size_t slice = c * slices + static_cast<size_t>((key - spans[c].first) >> shifts[c]);
        rows[slice] += count;
        ++values[slice];
      }
      for (Search& s : searches) {
        if (s.gather && !s.done && key >= s.low && key <= s.high) s.gathered.emplace_back(number, count);
      }
    });
    for (size_t s = 0; s < searches.size(); ++s) {
      Search& search = searches[s];
      if (search.done) continue;
      if (search.gather) {
        std::sort(search.gathered.begin(), search.gathered.end());
        uint64_t seen = search.before;
        found[s] = search.gathered.empty() ? of_order_key(search.low) : search.gathered.back().first;
        for (const auto& [number, count] : search.gathered) {
          seen += count;
          if (seen >= search.wanted) {
            found[s] = number;
            break;
          }
        }
        search.done = true;
        search.gathered = {};
        continue;
      }
      size_t c = 0;
      while (spans[c] != std::pair(search.low, search.high)) ++c;
      const unsigned shift = shifts[c];
      const size_t last = static_cast<size_t>((search.high - search.low) >> shift);
      size_t slice = 0;
      uint64_t before = search.before;
      while (slice < last && before + rows[c * slices + slice] < search.wanted) before += rows[c * slices + slice++];
      search.before = before;
      const uint64_t low = search.low + (static_cast<uint64_t>(slice) << shift);
      search.high = std::min(search.high, low + ((uint64_t{1} << shift) - 1));
      search.low = low;
      if (shift == 0 && low != number_order(0.0)) {
        // One key: one number, whichever values hold it.
        found[s] = of_order_key(low);
        search.done = true;
      } else if (shift == 0 || values[c * slices + slice] <= kFewValues) {
        search.gather = true;
      }
    }
  }
}

// Where the bins begin: for each bin the least number that BinOf puts in
// it or a later one, found by halving the span of order keys between the
// extremes, since BinOf never goes down as numbers go up. Numbers that
// rise then go from bin to bin by a comparison each, never a division.
std::array<double, kHistogramBins + 1> bin_edges(const NumericProfile& n) {
  const BinOf bin_of(n);
  std::array<double, kHistogramBins + 1> edges;
  edges.fill(std::numeric_limits<double>::infinity());
  edges[0] = -std::numeric_limits<double>::infinity();
  const uint64_t low = number_order(n.min), high = number_order(n.max);
  for (size_t b = 1; b < kHistogramBins; ++b) {
    if (bin_of(n.max) < b) break;
    uint64_t from = low, to = high;  // bin_of(to) >= b
    while (from < to) {
      const uint64_t middle = from + (to - from) / 2;
      if (bin_of(of_order_key(middle)) >= b) to = middle; else from = middle + 1;
    }
    edges[b] = of_order_key(from);
  }
  return edges;
}

// The figures in one pass over values listed in ascending order, all of
// them integers or all numbers: their order is the numbers' order, so the
// extremes lie at the ends, the sum is taken in the order the figures are
// defined by, and each rank is met as the rows are added up. Whether each
// value is greater than the one before is checked on the way: where one is
// not, `rising` is false and the figures are not to be used.
struct RisingFigures {
  bool rising = false;
  std::optional<NumericProfile> numbers;
  uint64_t values = 0;  // values with rows
};

template <bool kIntegers, class Counts>
RisingFigures rising_numbers(const Counts& counts, size_t listed, uint64_t rows, const SymbolList& symbols) {
  auto key_at = [&](size_t i) {
    if constexpr (kIntegers) return static_cast<int64_t>(static_cast<int32_t>(symbols.number_bits(i)));
    else return std::bit_cast<double>(symbols.number_bits(i));
  };
  auto number_at = [&](size_t i) { return static_cast<double>(key_at(i)); };
  // Values from..to-1 each greater than the one before.
  auto rises = [&](size_t from, size_t to) {
    bool rising = true;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) rising &= key_at(i - 1) < key_at(i);
    return rising;
  };
  auto finite = [&](size_t i) { return std::isfinite(number_at(i)); };
  // Only the first and the last can be infinite.
  size_t first = 0, last = listed;
  while (first < listed && (counts[first] == 0 || !finite(first))) ++first;
  while (last > first && (counts[last - 1] == 0 || !finite(last - 1))) --last;
  // Values outside [first, last) with rows are infinities at the ends.
  uint64_t values = (first > 0 && counts[0] != 0 ? 1 : 0) + (last < listed && counts[listed - 1] != 0 ? 1 : 0);
  if (first == last) {
    values = 0;
    for (size_t i = 0; i < listed; ++i) values += counts[i] != 0 ? 1 : 0;
    return {rises(0, listed), std::nullopt, values};
  }
  if (!rises(0, first + 1) || !rises(last, listed)) return {};
  // The rows of every value, less those of an infinity at either end.
  NumericProfile n;
  uint64_t total = rows;
  if (first > 0) total -= counts[0];
  if (last < listed) total -= counts[listed - 1];
  n.count = total;
  n.min = number_at(first);
  n.max = number_at(last - 1);
  make_bins(n);
  const std::array<double, kHistogramBins + 1> edges = bin_edges(n);
  const uint64_t wanted[] = {wanted_rank(0.25, total), wanted_rank(0.5, total), wanted_rank(0.75, total)};
  double found[3] = {};
  size_t next = 0;
  uint64_t seen = 0;
  // Integers are summed as integers where no sum of magnitudes can reach
  // 2^53, which the largest magnitude (at an end) times all the rows
  // bounds: then no partial sum of doubles rounds, and the double of the
  // integer sum is the sum of doubles in any order.
  bool integer_sum_exact = false;
  if constexpr (kIntegers) {
    const auto largest = static_cast<uint64_t>(std::max(std::fabs(n.min), std::fabs(n.max)));
    uint64_t bound = 0;
    integer_sum_exact = !__builtin_mul_overflow(largest, total, &bound) && bound < (uint64_t{1} << 53);
  }
  double sum = 0.0;
  int64_t integer_sum = 0;
  uint64_t bins[kHistogramBins] = {};
  size_t bin = 0;
  uint64_t bin_rows = 0;
  double next_edge = edges[1];
  bool rising = true;
  // Lower than the first, which is finite.
  using Key = decltype(key_at(0));
  Key previous = kIntegers ? std::numeric_limits<Key>::lowest() : -std::numeric_limits<Key>::infinity();
  for (size_t i = first; i < last; ++i) {
    const auto key = key_at(i);
    rising &= previous < key;
    previous = key;
    if (i % 4096 == 0 && !rising) [[unlikely]] return {};
    const uint64_t count = counts[i];
    if (count == 0) continue;
    ++values;
    const auto number = static_cast<double>(key);
    if (kIntegers && integer_sum_exact) {
      integer_sum += static_cast<int64_t>(key) * static_cast<int64_t>(count);
    } else {
      sum += number * static_cast<double>(count);
    }
    if (number >= next_edge) [[unlikely]] {
      bins[bin] += bin_rows;
      bin_rows = 0;
      while (number >= next_edge) next_edge = edges[++bin + 1];
    }
    bin_rows += count;
    seen += count;
    if (next < 3 && seen >= wanted[next]) [[unlikely]] {
      while (next < 3 && seen >= wanted[next]) found[next++] = number;
    }
  }
  if (!rising) return {};
  bins[bin] += bin_rows;
  if (integer_sum_exact) sum = static_cast<double>(integer_sum);
  n.mean = sum / static_cast<double>(total);
  n.p25 = found[0];
  n.p50 = found[1];
  n.p75 = found[2];
  for (size_t b = 0; b < kHistogramBins; ++b) n.histogram[b].count = bins[b];
  return {true, std::move(n), values};
}

// The figures in passes over the numbers in listing order, for numbers
// whose sum is exact in any order.
template <class EachNumber>
NumericProfile streamed_numbers(const NumberSums& sums, const EachNumber& each_number) {
  NumericProfile n;
  n.count = sums.count;
  n.min = sums.min;
  n.max = sums.max;
  n.mean = sums.sum / static_cast<double>(n.count);
  const uint64_t wanted[] = {wanted_rank(0.25, n.count), wanted_rank(0.5, n.count), wanted_rank(0.75, n.count)};
  double found[3] = {};
  select_ranks(each_number, n.min, n.max, wanted, found);
  n.p25 = found[0];
  n.p50 = found[1];
  n.p75 = found[2];
  make_bins(n);
  const BinOf bin_of(n);
  each_number([&](double number, uint64_t count) { n.histogram[bin_of(number)].count += count; });
  return n;
}


// The first values of a field for a picker, narrowed by a search: the null
// first where the field has one, then the values in table order, each
// distinct value once.
class ValuesPage {
 public:
  ValuesPage(const std::string& needle, uint64_t most, const DateTimeFormat* shown, LowerCase& lower)
      : needle_(needle), most_(most), shown_(shown), lower_(lower) {}

  // Offers one candidate; false once the list is full and another
  // distinct value has shown that there is more.
  bool offer_null() { return offer(kNullLabel, [] { return std::string(kNullKey); }); }
  [[gnu::always_inline]] bool offer(const SymbolValue& value) {
    return offer(label_of(value, shown_, scratch_), [&] { return symbol_value_key(value); });
  }
  FieldValuesPage take() { return std::move(page_); }

 private:
  template <class MakeKey>
  [[gnu::always_inline]] bool offer(std::string_view label, const MakeKey& make_key) {
    if (!needle_.empty() && lower_(label).find(needle_) == std::string_view::npos) return true;
    std::string key = make_key();
    if (!listed_.insert(key).second) return true;
    if (page_.values.size() >= most_) {
      page_.has_more = true;
      return false;
    }
    page_.values.push_back({std::move(key), std::string(label), std::nullopt});
    return true;
  }

  std::string_view needle_;
  uint64_t most_;
  const DateTimeFormat* shown_;
  LowerCase& lower_;
  std::string scratch_;
  std::unordered_set<std::string> listed_;
  FieldValuesPage page_;
};

// What one walk over a table not kept tells of whether its values are
// distinct, as Listing's cheap looks tell it of a kept list: ranks that no
// two values share, or integers, numbers or texts each greater than the
// one before. Values of two kinds, or duals, are not told distinct so.
class DistinctCheck {
 public:
  DistinctCheck(const ValueRanks* ranks, uint64_t symbols)
      : known_(symbols < 2 || (ranks != nullptr && ranks->values == symbols && (ranks->in_place() || ranks->unique()))) {}

  [[gnu::always_inline]] void see(const SymbolValue& v) {
    if (v.kind == SymbolKind::Int && kind_ == SymbolKind::Int && one_kind_ && seen_) [[likely]] {
      rising_ = rising_ && integer_ < v.integer;
      integer_ = v.integer;
      low_ = std::min(low_, v.integer);
      high_ = std::max(high_, v.integer);
      return;
    }
    see_other(v);
  }
  [[gnu::noinline]] void see_other(const SymbolValue& v) {
    if (!seen_) {
      seen_ = true;
      kind_ = v.kind;
      rising_ = v.kind == SymbolKind::Int || v.kind == SymbolKind::Double || v.kind == SymbolKind::Text;
    } else if (v.kind != kind_) {
      one_kind_ = false;
      rising_ = false;
    } else if (rising_ && v.kind == SymbolKind::Int) {
      rising_ = integer_ < v.integer;
    } else if (rising_ && v.kind == SymbolKind::Double) {
      rising_ = number_ < v.number;
    } else if (rising_) {
      rising_ = std::string_view(text_) < v.text;
    }
    integer_ = v.integer;
    number_ = v.number;
    if (rising_ && kind_ == SymbolKind::Text) text_.assign(v.text);
    if (v.kind == SymbolKind::Int) {
      low_ = std::min(low_, v.integer);
      high_ = std::max(high_, v.integer);
    }
  }
  // Every value of a run, in order; a run of integers without a call a value.
  void see_run(const SymbolEntryRun& run) {
    const size_t n = run.ends.size();
    if (seen_ && one_kind_ && kind_ == SymbolKind::Int && run.bytes.size() == 5 * n) {
      const std::byte* p = run.bytes.data();
      int32_t previous = integer_, low = low_, high = high_;
      bool rising = true;
      bool integers = true;
      for (size_t k = 0; k < n; ++k, p += 5) {
        uint32_t bits = 0;
        std::memcpy(&bits, p + 1, 4);
        const auto v = static_cast<int32_t>(bits);
        integers &= static_cast<uint8_t>(p[0]) == 0x01;
        rising &= previous < v;
        previous = v;
        low = std::min(low, v);
        high = std::max(high, v);
      }
      if (integers) {
        rising_ = rising_ && rising;
        integer_ = previous;
        low_ = low;
        high_ = high;
        return;
      }
    }
    each_symbol_entry(run, [&](uint64_t, const SymbolValue& v) { see(v); });
  }
  // A run of integers from `first` to `last`, each greater than the one
  // before where `rising` says so, between `low` and `high`.
  void see_integers(int32_t first, int32_t last, int32_t low, int32_t high, bool rising) {
    if (!seen_) {
      seen_ = true;
      kind_ = SymbolKind::Int;
      rising_ = rising;
    } else if (kind_ != SymbolKind::Int) {
      one_kind_ = false;
      rising_ = false;
    } else {
      rising_ = rising_ && integer_ < first && rising;
    }
    integer_ = last;
    low_ = std::min(low_, low);
    high_ = std::max(high_, high);
  }
  // Distinct by their ranks, whatever the walk sees.
  bool known() const { return known_; }
  bool distinct() const { return known_ || rising_; }
  // Integers only so far, whose span a bitmap may look through for any
  // stored twice.
  bool integers_only() const { return !seen_ || (one_kind_ && kind_ == SymbolKind::Int); }
  // Integers or numbers only, each greater than the one before.
  bool rising_numbers() const {
    return seen_ && one_kind_ && rising_ && (kind_ == SymbolKind::Int || kind_ == SymbolKind::Double);
  }
  bool integers() const { return kind_ == SymbolKind::Int; }
  int32_t low() const { return low_; }
  int32_t high() const { return high_; }

 private:
  bool known_;
  bool rising_ = true;
  bool seen_ = false;
  bool one_kind_ = true;
  SymbolKind kind_ = SymbolKind::Int;
  int32_t integer_ = 0;
  double number_ = 0.0;
  std::string text_;
  int32_t low_ = INT32_MAX;
  int32_t high_ = INT32_MIN;
};

// A walk that its visit ended early fails with this; the caller tells it
// from a real failure by its own flag.
inline std::unexpected<std::string> enough() { return fail(std::string()); }

// Whether the values of a table not kept are distinct, after a walk that
// `distinct` saw: integers in no order are looked through by another walk
// with a bit for each integer of their span, where that takes at most four
// bytes a value, as a kept list's listing looks. False where they cannot
// be told distinct so.
Result<bool> told_distinct(SymbolLoads& loads, uint64_t field_index, uint64_t symbols, const DistinctCheck& distinct) {
  if (distinct.distinct()) return true;
  if (!distinct.integers_only() || distinct.low() > distinct.high()) return false;
  const int64_t low = distinct.low();
  const auto span = static_cast<uint64_t>(int64_t{distinct.high()} - low) + 1;
  if (span > uint64_t{32} * symbols) return false;
  std::vector<uint64_t> seen((span + 63) / 64, 0);
  bool repeated = false;
  Status walked = loads.scan(field_index, [&](const SymbolEntryRun& run) -> Status {
    each_symbol_entry(run, [&](uint64_t, const SymbolValue& v) {
      const auto bit = static_cast<uint64_t>(int64_t{v.integer} - low);
      if (v.kind != SymbolKind::Int || bit >= span) [[unlikely]] {
        repeated = true;  // not what the first walk saw: no telling
        return;
      }
      const uint64_t mask = uint64_t{1} << (bit % 64);
      repeated = repeated || (seen[bit / 64] & mask) != 0;
      seen[bit / 64] |= mask;
    });
    return repeated ? enough() : Status{};
  });
  if (repeated) return false;
  if (!walked) return std::unexpected(std::move(walked.error()));
  return true;
}

// The counts a call made, dropped again unless the call succeeds: a call
// that fails leaves the document as it was.
class NewCounts {
 public:
  NewCounts(OpenDocument& doc, uint64_t field_index)
      : doc_(doc), field_index_(field_index), existed_(doc.value_counts.contains(field_index)) {}
  ~NewCounts() {
    if (!kept_ && !existed_) doc_.value_counts.erase(field_index_);
  }
  void keep() { kept_ = true; }

 private:
  OpenDocument& doc_;
  uint64_t field_index_;
  bool existed_;
  bool kept_ = false;
};

// The values of a table not kept that are stored again after their first
// place, found by walks with little memory: a first walk sets a bit for
// each value's hash in about eight bits a value and notes the bits set
// twice; a second gathers the hashes and places of the values whose bits
// were set twice, a few in a hundred, 8 bytes each; those with equal
// hashes are read by position and compared.
struct Repeats {
  std::vector<size_t> places;                      // rising
  std::vector<std::pair<size_t, uint64_t>> added;  // first places, rising, and their repeats' rows
};

Result<Repeats> find_repeats(SymbolLoads& loads, uint64_t field_index, uint64_t symbols,
                             const OpenDocument::ValueCounts& counts) {
  const uint64_t mask = std::bit_ceil(std::max<uint64_t>(64, 8 * symbols)) - 1;
  std::vector<uint64_t> once((mask + 1) / 64, 0), twice((mask + 1) / 64, 0);
  Status walked = loads.scan(field_index, [&](const SymbolEntryRun& run) -> Status {
    each_symbol_entry(run, [&](uint64_t, const SymbolValue& value) {
      const uint64_t b = value_hash(value) & mask;
      const uint64_t bit = uint64_t{1} << (b % 64);
      if ((once[b / 64] & bit) != 0) twice[b / 64] |= bit;
      once[b / 64] |= bit;
    });
    return Status{};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  std::vector<uint64_t>().swap(once);
  // The high half of the hash and the place, 8 bytes each: values whose
  // halves agree by chance are compared like the others, and found apart.
  std::vector<std::pair<uint32_t, uint32_t>> candidates;
  walked = loads.scan(field_index, [&](const SymbolEntryRun& run) -> Status {
    each_symbol_entry(run, [&](uint64_t i, const SymbolValue& value) {
      const uint64_t hash = value_hash(value);
      const uint64_t b = hash & mask;
      if ((twice[b / 64] >> (b % 64) & 1) != 0) candidates.emplace_back(static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(i));
    });
    return Status{};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  std::vector<uint64_t>().swap(twice);
  std::ranges::sort(candidates);
  // Places that share their hash with another.
  std::vector<uint32_t> wanted;
  for (size_t k = 0; k < candidates.size(); ++k) {
    const bool shared = (k > 0 && candidates[k - 1].first == candidates[k].first) ||
                        (k + 1 < candidates.size() && candidates[k + 1].first == candidates[k].first);
    if (shared) wanted.push_back(candidates[k].second);
  }
  std::ranges::sort(wanted);
  SymbolList values;
  if (Status read = loads.read_at(field_index, wanted, values); !read) return std::unexpected(std::move(read.error()));
  auto value_at = [&](uint32_t place) {
    return values[static_cast<size_t>(std::ranges::lower_bound(wanted, place) - wanted.begin())];
  };
  Repeats r;
  std::vector<std::pair<size_t, size_t>> firsts;  // a repeat's place and its value's first place
  for (size_t begin = 0; begin < candidates.size();) {
    size_t end = begin + 1;
    while (end < candidates.size() && candidates[end].first == candidates[begin].first) ++end;
    // In order of place: each is a repeat of the first before it that is equal.
    for (size_t k = begin + 1; k < end; ++k) {
      for (size_t j = begin; j < k; ++j) {
        // The first equal one is the value's first place.
        if (value_at(candidates[j].second) == value_at(candidates[k].second)) {
          firsts.emplace_back(candidates[k].second, candidates[j].second);
          break;
        }
      }
    }
    begin = end;
  }
  std::ranges::sort(firsts);
  std::vector<std::pair<size_t, uint64_t>> added;
  for (const auto& [place, first] : firsts) {
    r.places.push_back(place);
    added.emplace_back(first, counts[place]);
  }
  std::ranges::sort(added);
  for (const auto& [first, rows] : added) {
    if (!r.added.empty() && r.added.back().first == first) {
      r.added.back().second += rows;
    } else {
      r.added.emplace_back(first, rows);
    }
  }
  return r;
}

// The first walk of a field's table (`walk(true)`, which sets
// `repeats_possible` where it met values that may be stored twice); then,
// unless the values are told distinct (`repeats` stays empty), the values
// stored again found into `repeats` and, with `walk_again`, a second walk
// leaving them out. A first walk that failed for any other reason fails.
template <class Walk>
Status walk_past_repeats(SymbolLoads& loads, uint64_t field_index, uint64_t symbols, const DistinctCheck& distinct,
                         const OpenDocument::ValueCounts& counts, const bool& repeats_possible,
                         std::optional<Repeats>& repeats, bool walk_again, const Walk& walk) {
  Status walked = walk(true);
  if (!walked && !repeats_possible) return walked;
  if (!repeats_possible) {
    auto told = told_distinct(loads, field_index, symbols, distinct);
    if (!told) return std::unexpected(std::move(told.error()));
    if (*told) return {};
  }
  auto found = find_repeats(loads, field_index, symbols, counts);
  if (!found) return std::unexpected(std::move(found.error()));
  repeats = std::move(*found);
  return walk_again ? walk(false) : Status{};
}

// Goes through the values of a table in order beside its repeats: which
// are listed, and the rows each listed one holds.
class RepeatCursor {
 public:
  explicit RepeatCursor(const Repeats* repeats) : repeats_(repeats) {}
  // Places asked for rising; `count` gains the rows of the value's repeats.
  [[gnu::always_inline]] bool listed(size_t place, uint64_t& count) {
    if (repeats_ == nullptr) return true;
    if (next_repeat_ < repeats_->places.size() && repeats_->places[next_repeat_] == place) {
      ++next_repeat_;
      return false;
    }
    if (next_added_ < repeats_->added.size() && repeats_->added[next_added_].first == place) {
      count += repeats_->added[next_added_++].second;
    }
    return true;
  }

 private:
  const Repeats* repeats_;
  size_t next_repeat_ = 0;
  size_t next_added_ = 0;
};

// The values at `symbols` of a table not kept (any order, the null -1
// among them), read by position: each symbol's place in `values` is its
// place among `wanted`.
struct ChosenValues {
  std::vector<uint32_t> wanted;
  SymbolList values;
  SymbolValue operator[](int64_t symbol) const {
    const auto at = std::ranges::lower_bound(wanted, static_cast<uint32_t>(symbol));
    return values[static_cast<size_t>(at - wanted.begin())];
  }
};

Result<ChosenValues> read_chosen(OpenDocument& doc, SymbolLoads& loads, uint64_t field_index,
                                 std::span<const CountedValue> chosen) {
  ChosenValues c;
  for (const CountedValue& v : chosen) {
    if (v.symbol >= 0) c.wanted.push_back(static_cast<uint32_t>(v.symbol));
  }
  std::ranges::sort(c.wanted);
  c.wanted.erase(std::unique(c.wanted.begin(), c.wanted.end()), c.wanted.end());
  if (Status read = loads.read_at(field_index, c.wanted, c.values); !read) return std::unexpected(std::move(read.error()));
  if (Status same = check_read_unchanged(doc); !same) return std::unexpected(std::move(same.error()));
  return c;
}

// The value list of a field whose table is not kept, from walks over its
// table.
Result<FieldValuesPage> streamed_field_values(FileSystem& fs, OpenDocument& doc, uint64_t field_index,
                                                             std::string_view search, uint64_t most,
                                                             const StopCheck& stop, bool with_counts,
                                                             const DateTimeFormat* shown) {
  const QvdFieldHeader& field = doc.header.fields[static_cast<size_t>(field_index)];
  const bool nullable = field.Bias < 0;
  SymbolLoads loads(fs, doc, stop);
  LowerCase lower;
  const std::string needle(lower(trim_unicode_space(search)));
  if (!with_counts) {
    ValuesPage page(needle, most, shown, lower);
    bool full = nullable && !page.offer_null();
    if (!full) {
      Status walked = loads.scan(field_index, [&](const SymbolEntryRun& run) -> Status {
        bool more = true;
        each_symbol_entry(run, [&](uint64_t, const SymbolValue& value) { more = more && page.offer(value); });
        if (more) return {};
        full = true;
        return enough();
      });
      if (!walked && !full) return fail(std::move(walked.error()));
      if (full) {
        if (Status same = check_read_unchanged(doc); !same) return fail(std::move(same.error()));
      }
    }
    loads.keep();
    return page.take();
  }

  NewCounts made(doc, field_index);
  auto counted = result_value_counts(fs, doc, field_index, stop);
  if (!counted) return fail(std::move(counted.error()));
  const OpenDocument::ValueCounts& counts = **counted;
  DistinctCheck distinct(ranks_of(doc, field_index), field.NoOfSymbols);
  TopValues top(static_cast<size_t>(most));
  uint64_t matched = 0;
  std::string scratch;
  bool repeats_possible = false;
  auto matches = [&](std::string_view label) { return lower(label).find(needle) != std::string_view::npos; };
  // The values the search finds, in listing order: the null first, then
  // the values in table order, those stored again left out.
  std::optional<Repeats> repeats;
  auto search_walk = [&](bool check) -> Status {
    top = TopValues(static_cast<size_t>(most));
    matched = 0;
    if (!needle.empty() && nullable && matches(kNullLabel)) {
      ++matched;
      top.offer(-1, counts.back());
    }
    RepeatCursor cursor(repeats ? &*repeats : nullptr);
    return loads.scan(field_index, [&](const SymbolEntryRun& run) -> Status {
      if (check) distinct.see_run(run);
      if (!needle.empty()) {
        counts.visit([&](const auto& c) {
          each_symbol_entry(run, [&](uint64_t i, const SymbolValue& value) {
            uint64_t count = c[static_cast<size_t>(i)];
            if (!cursor.listed(static_cast<size_t>(i), count) || !matches(label_of(value, shown, scratch))) return;
            ++matched;
            top.offer(static_cast<int64_t>(i), count);
          });
        });
      }
      if (!check || distinct.distinct() || distinct.integers_only()) return {};
      repeats_possible = true;
      return enough();
    });
  };
  if (!needle.empty() || !distinct.known()) {
    if (Status walked = walk_past_repeats(loads, field_index, field.NoOfSymbols, distinct, counts, repeats_possible,
                                          repeats, !needle.empty(), search_walk);
        !walked) {
      return fail(std::move(walked.error()));
    }
  }
  if (needle.empty()) {
    const Listing listing = repeats ? Listing(counts, nullable, repeats->places, repeats->added) : Listing(counts, nullable);
    matched = listing.size();
    listing.offer_all(top, false);
  }
  const std::vector<CountedValue> chosen = top.take();
  auto values = read_chosen(doc, loads, field_index, chosen);
  if (!values) return fail(std::move(values.error()));
  FieldValuesPage page;
  page.has_more = matched > most;
  for (const CountedValue& v : chosen) {
    if (v.symbol < 0) {
      page.values.push_back({std::string(kNullKey), std::string(kNullLabel), v.count});
      continue;
    }
    const SymbolValue value = (*values)[v.symbol];
    page.values.push_back({symbol_value_key(value), std::string(label_of(value, shown, scratch)), v.count});
  }
  loads.keep();
  made.keep();
  return page;
}

// The figures of a profile besides its numbers, gathered value by value
// in listing order.
struct ProfileSums {
  TextLengthProfile lengths;
  uint64_t texts = 0;
  double length_sum = 0.0;

  void add_text(std::string_view text, uint64_t count) {
    const uint64_t length = characters(text);
    lengths.min = texts == 0 ? length : std::min(lengths.min, length);
    lengths.max = texts == 0 ? length : std::max(lengths.max, length);
    texts += count;
    length_sum += static_cast<double>(length) * static_cast<double>(count);
  }
};

// The top values with their keys and labels, the texts' lengths and the
// numbers' labels: what every profile ends with.
template <class ValueAt>
void finish_profile(FieldProfile& profile, std::span<const CountedValue> chosen, const ValueAt& value_at,
                    ProfileSums& sums, std::optional<NumericProfile> numeric, const std::optional<DateTimeFormat>& format) {
  std::string scratch;
  for (const CountedValue& v : chosen) {
    if (v.symbol < 0) {
      profile.top_values.push_back({std::string(kNullKey), std::string(kNullLabel), v.count});
      continue;
    }
    const SymbolValue value = value_at(v.symbol);
    profile.top_values.push_back({symbol_value_key(value), std::string(label_of(value, format ? &*format : nullptr, scratch)),
                                  v.count});
  }
  if (sums.texts > 0) {
    sums.lengths.mean = sums.length_sum / static_cast<double>(sums.texts);
    profile.text_length = sums.lengths;
  }
  if (numeric) {
    NumericProfile n = std::move(*numeric);
    if (format) {
      // A figure outside the format's years shows as the number it is.
      auto label = [&](double number) {
        if (auto text = format->format(number)) return std::move(*text);
        return format_double_display(number);
      };
      n.labels = NumericLabels{label(n.min), label(n.max), label(n.mean), label(n.p25), label(n.p50), label(n.p75)};
      for (HistogramBin& bin : n.histogram) bin.labels = RangeLabels{label(bin.from), label(bin.to)};
    }
    profile.numeric = std::move(n);
  }
}

// The figures of numbers that rise, from one walk in table order: what
// rising_numbers makes of a kept list, the extremes, the sum and the rows
// met on the way, and afterwards the values at the ranks and at the bins'
// edges read by position.
struct RisingWalk {
  uint64_t total = 0;  // rows of finite numbers
  size_t first = 0, last = 0;  // the first and the last finite number with rows
  double min = 0.0, max = 0.0;
  uint64_t integer_sum = 0;  // of integers; wraps, used only where it cannot
  double sum = 0.0;          // of the others, in order

  [[gnu::always_inline]] void add(size_t i, double number, bool integer, int64_t integer_value, uint64_t count) {
    if (total == 0) {
      first = i;
      min = number;
    }
    last = i;
    max = number;
    total += count;
    if (integer) {
      integer_sum += static_cast<uint64_t>(integer_value) * count;
    } else {
      sum += number * static_cast<double>(count);
    }
  }
};

// `double_sum` sums integers as doubles in order, by another walk: only
// where their integer sum could reach 2^53.
Result<NumericProfile> rising_walk_figures(const RisingWalk& walk, bool integers, const OpenDocument::ValueCounts& counts,
                                           const std::function<Result<double>(size_t)>& number_at,
                                           const std::function<Result<double>()>& double_sum) {
  NumericProfile n;
  n.count = walk.total;
  n.min = walk.min;
  n.max = walk.max;
  make_bins(n);
  const std::array<double, kHistogramBins + 1> edges = bin_edges(n);
  // Where each bin begins: the first value at or above its edge.
  std::array<size_t, kHistogramBins + 1> begins{};
  begins[0] = walk.first;
  begins[kHistogramBins] = walk.last + 1;
  for (size_t b = 1; b < kHistogramBins; ++b) {
    size_t low = begins[b - 1], high = walk.last + 1;
    if (!std::isinf(edges[b])) {
      while (low < high) {
        const size_t middle = low + (high - low) / 2;
        auto number = number_at(middle);
        if (!number) return std::unexpected(std::move(number.error()));
        if (*number >= edges[b]) high = middle; else low = middle + 1;
      }
    }
    begins[b] = std::isinf(edges[b]) ? walk.last + 1 : low;
  }
  const uint64_t wanted[] = {wanted_rank(0.25, n.count), wanted_rank(0.5, n.count), wanted_rank(0.75, n.count)};
  size_t ranked[3] = {};
  size_t next = 0;
  counts.visit([&](const auto& c) {
    // Each bin's rows in one plain sum; a bin that reaches a rank is gone
    // through again value by value to find it.
    uint64_t seen = 0;
    for (size_t b = 0; b < kHistogramBins; ++b) {
      uint64_t rows = 0;
      for (size_t i = begins[b]; i < begins[b + 1]; ++i) rows += c[i];
      uint64_t within = seen;
      for (size_t i = begins[b]; next < 3 && seen + rows >= wanted[next] && i < begins[b + 1]; ++i) {
        within += c[i];
        while (next < 3 && within >= wanted[next]) ranked[next++] = i;
      }
      seen += rows;
      n.histogram[b].count = rows;
    }
  });
  double found[3] = {};
  for (size_t k = 0; k < 3; ++k) {
    auto number = number_at(ranked[k]);
    if (!number) return std::unexpected(std::move(number.error()));
    found[k] = *number;
  }
  n.p25 = found[0];
  n.p50 = found[1];
  n.p75 = found[2];
  double sum = walk.sum;
  if (integers) {
    // As rising_numbers sums them: as integers where no sum can reach 2^53.
    const auto largest = static_cast<uint64_t>(std::max(std::fabs(n.min), std::fabs(n.max)));
    uint64_t bound = 0;
    if (!__builtin_mul_overflow(largest, walk.total, &bound) && bound < (uint64_t{1} << 53)) {
      sum = static_cast<double>(static_cast<int64_t>(walk.integer_sum));
    } else {
      auto summed = double_sum();
      if (!summed) return std::unexpected(std::move(summed.error()));
      sum = *summed;
    }
  }
  n.mean = sum / static_cast<double>(n.count);
  return n;
}

// The profile of a field whose table is not kept, from walks over its
// table.
Result<FieldProfile> streamed_profile(FileSystem& fs, OpenDocument& doc, uint64_t field_index,
                                                     const StopCheck& stop, const std::optional<DateTimeFormat>& format) {
  const QvdFieldHeader& field = doc.header.fields[static_cast<size_t>(field_index)];
  SymbolLoads loads(fs, doc, stop);
  NewCounts made(doc, field_index);
  auto counted = result_value_counts(fs, doc, field_index, stop);
  if (!counted) return fail(std::move(counted.error()));
  const OpenDocument::ValueCounts& counts = **counted;

  FieldProfile profile;
  profile.field_index = field_index;
  profile.rows = doc.query_result.configured() ? doc.query_result.rows() : doc.header.NoOfRecords;
  profile.null_count = counts.back();
  DistinctCheck distinct(ranks_of(doc, field_index), field.NoOfSymbols);
  TopValues top(kTopValues);
  ProfileSums texts;
  RisingWalk rising;
  bool repeats_possible = false;
  std::vector<int32_t> integers;  // a run's, taken out of their entries
  std::optional<Repeats> repeats;  // where the walk could not tell the values distinct
  // One walk: the most frequent (count descending, ties in listing order),
  // the distinct values, the texts' lengths and what the numbers sum to
  // as numbers that rise. With `check` it looks whether the values are
  // distinct on the way; then the repeats are not known yet.
  auto walk = [&](bool check) -> Status {
  top = TopValues(kTopValues);
  if (field.Bias < 0 && counts.back() != 0) top.offer(-1, counts.back());
  texts = ProfileSums();
  rising = RisingWalk();
  profile.distinct_count = 0;
  RepeatCursor cursor(repeats ? &*repeats : nullptr);
  return loads.scan(field_index, [&](const SymbolEntryRun& run) -> Status {
    counts.visit([&](const auto& c) {
      auto each_value = [&] {
        if (check) distinct.see_run(run);
        each_symbol_entry(run, [&](uint64_t i, const SymbolValue& value) {
          uint64_t count = c[static_cast<size_t>(i)];
          if (!cursor.listed(static_cast<size_t>(i), count) || count == 0) return;
          top.offer(static_cast<int64_t>(i), count);
          ++profile.distinct_count;
          if (value.kind == SymbolKind::Int || value.kind == SymbolKind::DualInt) {
            rising.add(static_cast<size_t>(i), value.integer, true, value.integer, count);
          } else if (value.kind != SymbolKind::Text && std::isfinite(value.number)) {
            rising.add(static_cast<size_t>(i), value.number, false, 0, count);
          }
          if (value.kind != SymbolKind::Int && value.kind != SymbolKind::Double) texts.add_text(value.text, count);
        });
      };
      if (!repeats && run.bytes.size() == 5 * run.ends.size()) {
        // Five bytes each, integers as a key's are: taken out into a
        // plain array first, then what they add up in loops simple enough
        // to be vectorised, then the most frequent, passing over stretches
        // whose counts are all too few to be kept.
        const std::byte* p = run.bytes.data();
        const size_t n = run.ends.size();
        const auto at = static_cast<size_t>(run.first);
        if (integers.size() < n) integers.resize(n);
        int32_t* const v = integers.data();
        uint8_t other = 0;  // not 0 where some entry is no integer
        for (size_t k = 0; k < n; ++k, p += 5) {
          other |= static_cast<uint8_t>(p[0]) ^ 0x01;
          std::memcpy(&v[k], p + 1, 4);
        }
        if (other != 0) return each_value();
        auto value_of = [&](size_t k) { return v[k]; };
        const auto* count = c.data() + at;
        bool rising_within = true;
        for (size_t k = 1; k < n; ++k) rising_within &= v[k - 1] < v[k];
        int32_t low = v[0], high = v[n - 1];
        if (!rising_within) {
          for (size_t k = 0; k < n; ++k) {
            low = std::min(low, v[k]);
            high = std::max(high, v[k]);
          }
        }
        uint64_t total = 0, values = 0;
        int64_t integer_sum = 0;
        for (size_t k = 0; k < n; ++k) {
          total += count[k];
          values += count[k] != 0 ? 1 : 0;
          integer_sum += int64_t{v[k]} * static_cast<int64_t>(count[k]);
        }
        const int32_t previous = v[n - 1];
        distinct.see_integers(value_of(0), previous, low, high, rising_within);
        if (values == 0) return;
        size_t first = 0, last = n - 1;
        while (c[at + first] == 0) ++first;
        while (c[at + last] == 0) --last;
        if (rising.total == 0) {
          rising.first = at + first;
          rising.min = value_of(first);
        }
        constexpr size_t kStretch = 64;
        for (size_t begin = first; begin <= last; begin += kStretch) {
          const size_t end = std::min(last + 1, begin + kStretch);
          if (top.full() && end - begin == kStretch && stretch_max<kStretch>(c.data() + at + begin) <= top.floor()) {
            continue;
          }
          for (size_t k = begin; k < end; ++k) {
            if (c[at + k] != 0) top.offer(static_cast<int64_t>(at + k), c[at + k]);
          }
        }
        const size_t last_index = at + last;
        const int32_t last_value = value_of(last);
        profile.distinct_count += values;
        rising.total += total;
        rising.integer_sum += static_cast<uint64_t>(integer_sum);
        rising.last = last_index;
        rising.max = last_value;
        return;
      }
      each_value();
    });
    if (!check || distinct.distinct() || distinct.integers_only()) return {};
    repeats_possible = true;
    return enough();
  });
  };
  // Values stored again are left out of a second walk, their rows added
  // to their first places.
  if (Status walked = walk_past_repeats(loads, field_index, field.NoOfSymbols, distinct, counts, repeats_possible,
                                        repeats, true, walk);
      !walked) {
    return fail(std::move(walked.error()));
  }

  auto number_at = [&](size_t i) -> Result<double> {
    SymbolList one;
    const uint32_t wanted[] = {static_cast<uint32_t>(i)};
    if (Status read = loads.read_at(field_index, wanted, one); !read) return std::unexpected(std::move(read.error()));
    const SymbolValue v = one[0];
    return v.kind == SymbolKind::Int || v.kind == SymbolKind::DualInt ? static_cast<double>(v.integer) : v.number;
  };
  std::optional<NumericProfile> numeric;
  if (!repeats && distinct.rising_numbers()) {
    if (rising.total > 0) {
      auto double_sum = [&]() -> Result<double> {
        double sum = 0.0;
        Status summed = loads.scan(field_index, [&](const SymbolEntryRun& run) -> Status {
          counts.visit([&](const auto& c) {
            each_symbol_entry(run, [&](uint64_t i, const SymbolValue& value) {
              sum += static_cast<double>(value.integer) * static_cast<double>(c[static_cast<size_t>(i)]);
            });
          });
          return Status{};
        });
        if (!summed) return std::unexpected(std::move(summed.error()));
        return sum;
      };
      auto figures = rising_walk_figures(rising, distinct.integers(), counts, number_at, double_sum);
      if (!figures) return fail(std::move(figures.error()));
      numeric = std::move(*figures);
    }
  } else if (rising.total > 0) {
    // Numbers in no order are put in order: their numbers and rows, 16
    // bytes a value with rows, gathered by a second walk with their sums.
    NumberSums sums;
    std::vector<std::pair<double, uint64_t>> numbers;
    RepeatCursor cursor(repeats ? &*repeats : nullptr);
    Status gathered = loads.scan(field_index, [&](const SymbolEntryRun& run) -> Status {
      counts.visit([&](const auto& c) {
        each_symbol_entry(run, [&](uint64_t i, const SymbolValue& value) {
          uint64_t count = c[static_cast<size_t>(i)];
          double number = 0.0;
          if (!cursor.listed(static_cast<size_t>(i), count) || count == 0 || value.kind == SymbolKind::Text) return;
          number = value.kind == SymbolKind::Int || value.kind == SymbolKind::DualInt ? value.integer : value.number;
          if (!std::isfinite(number)) return;
          sums.add(number, count);
          numbers.emplace_back(number, count);
        });
      });
      return Status{};
    });
    if (!gathered) return fail(std::move(gathered.error()));
    auto each_number = [&](auto&& f) {
      for (const auto& [number, count] : numbers) f(number, count);
    };
    numeric = sums.exact() ? streamed_numbers(sums, each_number) : sorted_numbers(each_number);
  }
  if (stop.requested() || doc.stop->requested()) return fail(kCancelledMessage);
  const std::vector<CountedValue> chosen = top.take();
  auto values = read_chosen(doc, loads, field_index, chosen);
  if (!values) return fail(std::move(values.error()));
  finish_profile(profile, chosen, [&](int64_t symbol) { return (*values)[symbol]; }, texts, std::move(numeric), format);
  loads.keep();
  made.keep();
  return profile;
}


}  // namespace

Result<FieldValuesPage> get_field_values(FileSystem& fs, DocumentSlot& slot, uint64_t field_index,
                                         std::string_view search, uint64_t limit, const StopCheck& stop,
                                         bool with_counts, bool field_formats) {
  auto access = access_document(fs, slot);
  if (!access) return fail(std::move(access.error()));
  OpenDocument& doc = access->document;
  const uint64_t most = limit == 0 ? 1 : std::min(limit, kMaxListedValues);
  std::optional<DateTimeFormat> format;
  if (field_formats && field_index < doc.header.fields.size()) {
    format = DateTimeFormat::of(doc.header.fields[static_cast<size_t>(field_index)].NumberFormat);
  }
  const DateTimeFormat* const shown = format ? &*format : nullptr;
  if (field_streamed(doc, field_index)) {
    return streamed_field_values(fs, doc, field_index, search, most, stop, with_counts, shown);
  }
  SymbolLoads loads(fs, doc, stop);
  auto field = whole_field(doc, loads, field_index);
  if (!field) return fail(std::move(field.error()));
  const SymbolList& symbols = *field->symbols;
  const bool nullable = field->nullable;

  if (with_counts) {
    auto counts = result_value_counts(fs, doc, field_index, stop);
    if (!counts) return fail(std::move(counts.error()));
    loads.keep();
    LowerCase lower;
    const std::string needle(lower(trim_unicode_space(search)));
    const Listing listing(symbols, **counts, nullable, ranks_of(doc, field_index));
    std::string scratch;
    auto label = [&](int64_t symbol) -> std::string_view {
      return symbol < 0 ? kNullLabel : label_of(symbols[static_cast<size_t>(symbol)], shown, scratch);
    };
    // The most frequent first, ties in listing order, which is the order
    // of the symbols (the null, -1, lists first).
    TopValues top(static_cast<size_t>(most));
    uint64_t matched = 0;
    if (needle.empty()) {
      matched = listing.size();
      listing.offer_all(top, false);
    } else {
      listing.each([&](int64_t symbol, uint64_t count) {
        if (lower(label(symbol)).find(needle) == std::string_view::npos) return;
        ++matched;
        top.offer(symbol, count);
      });
    }
    FieldValuesPage page;
    page.has_more = matched > most;
    for (const CountedValue& v : top.take()) {
      std::string key = v.symbol < 0 ? std::string(kNullKey) : symbol_value_key(symbols[static_cast<size_t>(v.symbol)]);
      page.values.push_back({std::move(key), std::string(label(v.symbol)), v.count});
    }
    return page;
  }

  LowerCase lower;
  const std::string needle(lower(trim_unicode_space(search)));
  loads.keep();
  ValuesPage page(needle, most, shown, lower);
  if (nullable && !page.offer_null()) return page.take();
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (!page.offer(symbols[i])) break;
  }
  return page.take();
}

Result<FieldProfile> profile_field(FileSystem& fs, DocumentSlot& slot, uint64_t field_index, const StopCheck& stop,
                                   bool field_formats) {
  auto access = access_document(fs, slot);
  if (!access) return fail(std::move(access.error()));
  OpenDocument& doc = access->document;
  if (field_index >= doc.header.fields.size()) {
    return fail("Поле с индексом " + std::to_string(field_index) + " не существует");
  }
  const std::optional<DateTimeFormat> format =
      field_formats ? DateTimeFormat::of(doc.header.fields[static_cast<size_t>(field_index)].NumberFormat) : std::nullopt;
  if (field_streamed(doc, field_index)) return streamed_profile(fs, doc, field_index, stop, format);
  SymbolLoads loads(fs, doc, stop);
  auto field = whole_field(doc, loads, field_index);
  if (!field) return fail(std::move(field.error()));
  auto counts = result_value_counts(fs, doc, field_index, stop);
  if (!counts) return fail(std::move(counts.error()));
  loads.keep();
  const SymbolList& symbols = *field->symbols;

  FieldProfile profile;
  profile.field_index = field_index;
  profile.rows = doc.query_result.configured() ? doc.query_result.rows() : doc.header.NoOfRecords;
  profile.null_count = (*counts)->back();

  TopValues top(kTopValues);
  const NumberReader numbers(symbols);
  ProfileSums texts;
  std::optional<NumericProfile> numeric;
  // Integers or numbers only are taken to rise, as a unique key's often
  // do, and checked on the one way through them that the figures of rising
  // numbers take; where they do not rise, all starts again.
  bool rising = false;
  const bool integers = symbols.all_of_kind(SymbolKind::Int);
  const bool numbers_only = integers || symbols.all_of_kind(SymbolKind::Double);
  if (numbers_only) {
    const Listing listing(symbols, **counts, field->nullable, nullptr, Listing::Check::kCallerChecks);
    // The numbers' figures, then, where the values rise, the most frequent.
    const uint64_t rows = profile.rows - profile.null_count;
    (**counts).visit([&](const auto& c) {
      auto figures = integers ? rising_numbers<true>(c, listing.listed(), rows, symbols)
                              : rising_numbers<false>(c, listing.listed(), rows, symbols);
      rising = figures.rising;
      numeric = std::move(figures.numbers);
      if (rising) profile.distinct_count = figures.values;
    });
    if (rising) listing.offer_all(top, true);
  }
  if (!rising) {
    const Listing listing(symbols, **counts, field->nullable, ranks_of(doc, field_index));
    // In one pass: the most frequent (count descending, ties in listing
    // order), the distinct values, the texts' lengths and what the numbers
    // sum to, each value weighted by its rows.
    NumberSums sums;
    listing.each([&](int64_t symbol, uint64_t count) {
      if (count == 0) return;
      top.offer(symbol, count);
      if (symbol < 0) return;
      ++profile.distinct_count;
      const auto i = static_cast<size_t>(symbol);
      double number = 0.0;
      if (numbers.finite(i, number)) sums.add(number, count);
      if (numbers_only) return;
      const SymbolKind kind = symbols.kind(i);
      if (kind == SymbolKind::Text || kind == SymbolKind::DualInt || kind == SymbolKind::DualDouble) {
        texts.add_text(symbols.text(i), count);
      }
    });
    if (sums.count > 0) {
      auto each_number = [&](auto&& f) {
        listing.each([&](int64_t symbol, uint64_t count) {
          double number = 0.0;
          if (symbol >= 0 && count != 0 && numbers.finite(static_cast<size_t>(symbol), number)) f(number, count);
        });
      };
      numeric = sums.exact() ? streamed_numbers(sums, each_number) : sorted_numbers(each_number);
    }
  }

  const std::vector<CountedValue> chosen = top.take();
  finish_profile(profile, chosen, [&](int64_t symbol) { return symbols[static_cast<size_t>(symbol)]; }, texts,
                 std::move(numeric), format);
  return profile;
}

}  // namespace dravo
