// The distinct values of one field, for the value pickers, narrowed by a
// search that ignores letter case in every script.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "query/document_access.h"
#include "query/lower_case.h"
#include "query/query.h"
#include "query/symbol_loads.h"
#include "query/value_counts.h"
#include "qvd/number_format.h"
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

// A field's values as listed, with the rows that hold each: the null
// first where the field has one, then the symbols in table order; a value
// stored twice is listed once with the rows of both.
struct CountedValue {
  int64_t symbol = -1;  // -1: the null
  uint64_t count = 0;
};

// A field of millions of values makes tables of hundreds of megabytes
// here: they take their memory in huge pages.
template <class T>
using LargeArray = std::vector<T, LargeBlockAllocator<T>>;

LargeArray<CountedValue> merge_counts(const SymbolList& symbols, const OpenDocument::ValueCounts& counts,
                                      bool nullable) {
  LargeArray<CountedValue> out;
  out.reserve(symbols.size() + 1);
  if (nullable) out.push_back({-1, counts.back()});
  // Where each value was first listed: an open-addressed table of its
  // hash's high half and its place in `out`, so that no value costs an
  // allocation and values are compared only when their hashes agree. The
  // table is far larger than a core's cache: each value's slot is fetched
  // ahead of its turn.
  const size_t listed = std::min(symbols.size(), counts.size() - 1);
  const size_t slots = std::bit_ceil(std::max<size_t>(16, listed * 2));
  const size_t mask = slots - 1;
  constexpr uint64_t kEmpty = UINT64_MAX;
  LargeArray<uint64_t> first(slots, kEmpty);
  LargeArray<uint64_t> hashes(listed);
  for (size_t i = 0; i < listed; ++i) hashes[i] = value_hash(symbols[i]);
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < listed; ++i) {
    if (i + kAhead < listed) __builtin_prefetch(&first[hashes[i + kAhead] & mask], 1);
    const uint64_t tag = hashes[i] >> 32 << 32;
    for (size_t h = hashes[i] & mask;; h = (h + 1) & mask) {
      if (first[h] == kEmpty) {
        first[h] = tag | out.size();
        out.push_back({static_cast<int64_t>(i), counts[i]});
        break;
      }
      if ((first[h] >> 32 << 32) != tag) continue;
      CountedValue& seen = out[static_cast<uint32_t>(first[h])];
      if (symbols[static_cast<size_t>(seen.symbol)] == symbols[i]) {
        seen.count += counts[i];
        break;
      }
    }
  }
  return out;
}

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

bool finite_number_of(const SymbolValue& v, double& out) {
  switch (v.kind) {
    case SymbolKind::Int:
    case SymbolKind::DualInt: out = v.integer; return true;
    case SymbolKind::Double:
    case SymbolKind::DualDouble: out = v.number; return std::isfinite(out);
    case SymbolKind::Text: return false;
  }
  return false;
}

inline constexpr size_t kTopValues = 50;
inline constexpr size_t kHistogramBins = 20;

}  // namespace

Result<FieldValuesPage> get_field_values(FileSystem& fs, DocumentSlot& slot, uint64_t field_index,
                                         std::string_view search, uint64_t limit, const StopCheck& stop,
                                         bool with_counts, bool field_formats) {
  auto access = access_document(fs, slot);
  if (!access) return fail(std::move(access.error()));
  OpenDocument& doc = access->document;
  SymbolLoads loads(fs, doc, stop);
  auto field = whole_field(doc, loads, field_index);
  if (!field) return fail(std::move(field.error()));
  const SymbolList& symbols = *field->symbols;
  const bool nullable = field->nullable;
  const std::optional<DateTimeFormat> format =
      field_formats ? DateTimeFormat::of(doc.header.fields[static_cast<size_t>(field_index)].NumberFormat) : std::nullopt;
  const DateTimeFormat* const shown = format ? &*format : nullptr;
  const uint64_t most = limit == 0 ? 1 : std::min(limit, kMaxListedValues);

  if (with_counts) {
    auto counts = result_value_counts(fs, doc, field_index, stop);
    if (!counts) return fail(std::move(counts.error()));
    loads.keep();
    LowerCase lower;
    const std::string needle(lower(trim_unicode_space(search)));
    LargeArray<CountedValue> values = merge_counts(symbols, **counts, nullable);
    std::string scratch;
    auto label = [&](const CountedValue& v) -> std::string_view {
      return v.symbol < 0 ? kNullLabel : label_of(symbols[static_cast<size_t>(v.symbol)], shown, scratch);
    };
    if (!needle.empty()) {
      std::erase_if(values, [&](const CountedValue& v) { return lower(label(v)).find(needle) == std::string_view::npos; });
    }
    // The most frequent first, ties in listing order, which is the order
    // of the symbols (the null, -1, lists first). Only the page's share is
    // put in order.
    FieldValuesPage page;
    page.has_more = values.size() > most;
    const size_t shown_count = std::min<size_t>(values.size(), most);
    std::partial_sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(shown_count), values.end(),
                      [](const CountedValue& a, const CountedValue& b) {
                        return a.count != b.count ? a.count > b.count : a.symbol < b.symbol;
                      });
    values.resize(shown_count);
    for (const CountedValue& v : values) {
      std::string key = v.symbol < 0 ? std::string(kNullKey) : symbol_value_key(symbols[static_cast<size_t>(v.symbol)]);
      page.values.push_back({std::move(key), std::string(label(v)), v.count});
    }
    return page;
  }

  LowerCase lower;
  const std::string needle(lower(trim_unicode_space(search)));

  loads.keep();
  FieldValuesPage page;
  std::unordered_set<std::string> listed;
  // Offers one candidate; false once the list is full and another
  // distinct value has shown that there is more.
  auto offer = [&](std::string_view label, auto&& make_key) {
    if (!needle.empty() && lower(label).find(needle) == std::string_view::npos) return true;
    std::string key = make_key();
    if (!listed.insert(key).second) return true;
    if (page.values.size() >= most) {
      page.has_more = true;
      return false;
    }
    page.values.push_back({std::move(key), std::string(label), std::nullopt});
    return true;
  };

  if (nullable && !offer(kNullLabel, [] { return std::string(kNullKey); })) return page;
  std::string scratch;
  for (size_t i = 0; i < symbols.size(); ++i) {
    const SymbolValue value = symbols[i];
    if (!offer(label_of(value, shown, scratch), [&] { return symbol_value_key(value); })) break;
  }
  return page;
}

Result<FieldProfile> profile_field(FileSystem& fs, DocumentSlot& slot, uint64_t field_index, const StopCheck& stop,
                                   bool field_formats) {
  auto access = access_document(fs, slot);
  if (!access) return fail(std::move(access.error()));
  OpenDocument& doc = access->document;
  if (field_index >= doc.header.fields.size()) {
    return fail("Поле с индексом " + std::to_string(field_index) + " не существует");
  }
  SymbolLoads loads(fs, doc, stop);
  auto field = whole_field(doc, loads, field_index);
  if (!field) return fail(std::move(field.error()));
  auto counts = result_value_counts(fs, doc, field_index, stop);
  if (!counts) return fail(std::move(counts.error()));
  loads.keep();
  const SymbolList& symbols = *field->symbols;
  const LargeArray<CountedValue> values = merge_counts(symbols, **counts, field->nullable);

  FieldProfile profile;
  profile.field_index = field_index;
  profile.rows = doc.query_result.configured() ? doc.query_result.rows() : doc.header.NoOfRecords;
  profile.null_count = (*counts)->back();

  // The most frequent: count descending, ties in listing order.
  std::vector<size_t> top;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].count == 0) continue;
    if (values[i].symbol >= 0) ++profile.distinct_count;
    top.push_back(i);
  }
  const size_t shown = std::min(top.size(), kTopValues);
  std::partial_sort(top.begin(), top.begin() + static_cast<ptrdiff_t>(shown), top.end(), [&](size_t a, size_t b) {
    return values[a].count != values[b].count ? values[a].count > values[b].count : a < b;
  });
  const std::optional<DateTimeFormat> format =
      field_formats ? DateTimeFormat::of(doc.header.fields[static_cast<size_t>(field_index)].NumberFormat) : std::nullopt;
  std::string scratch;
  for (size_t k = 0; k < shown; ++k) {
    const CountedValue& v = values[top[k]];
    if (v.symbol < 0) {
      profile.top_values.push_back({std::string(kNullKey), std::string(kNullLabel), v.count});
      continue;
    }
    const SymbolValue value = symbols[static_cast<size_t>(v.symbol)];
    profile.top_values.push_back({symbol_value_key(value), std::string(label_of(value, format ? &*format : nullptr, scratch)),
                                  v.count});
  }

  // Figures weighted by the rows of each value.
  std::vector<std::pair<double, uint64_t>> numbers;
  TextLengthProfile lengths;
  uint64_t texts = 0;
  double length_sum = 0.0;
  for (const CountedValue& v : values) {
    if (v.symbol < 0 || v.count == 0) continue;
    const SymbolValue value = symbols[static_cast<size_t>(v.symbol)];
    double number = 0.0;
    if (finite_number_of(value, number)) numbers.emplace_back(number, v.count);
    if (value.kind == SymbolKind::Text || value.kind == SymbolKind::DualInt || value.kind == SymbolKind::DualDouble) {
      const uint64_t length = characters(value.text);
      lengths.min = texts == 0 ? length : std::min(lengths.min, length);
      lengths.max = texts == 0 ? length : std::max(lengths.max, length);
      texts += v.count;
      length_sum += static_cast<double>(length) * static_cast<double>(v.count);
    }
  }
  if (texts > 0) {
    lengths.mean = length_sum / static_cast<double>(texts);
    profile.text_length = lengths;
  }
  if (!numbers.empty()) {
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
    // Nearest rank: the smallest number with at least that share of the
    // rows at or below it.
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
    // Halves first: the span of the extremes may not fit a double.
    const double width = (n.max / 2 - n.min / 2) / (static_cast<double>(kHistogramBins) / 2);
    n.histogram.resize(kHistogramBins);
    for (size_t b = 0; b < kHistogramBins; ++b) {
      n.histogram[b].from = n.min + width * static_cast<double>(b);
      n.histogram[b].to = b + 1 == kHistogramBins ? n.max : n.min + width * static_cast<double>(b + 1);
    }
    for (const auto& [number, count] : numbers) {
      size_t b = 0;
      if (width > 0.0) b = std::min(kHistogramBins - 1, static_cast<size_t>((number - n.min) / width));
      n.histogram[b].count += count;
    }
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
  return profile;
}

}  // namespace dravo
