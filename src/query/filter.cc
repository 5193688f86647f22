#include "query/filter.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "qvd/record.h"
#include "qvd/value_display.h"

namespace dravo {

namespace {

constexpr std::string_view kTextPrefix = "text:";

// The values of one filter, split so that text symbols, by far the most
// common, are compared without building their keys: a text's key is
// "text:" and the text. Other kinds build their key only when some value
// could be a key of that kind.
class FilterValues {
 public:
  explicit FilterValues(std::span<const std::string> values) {
    for (const std::string& value : values) {
      const std::string_view v = value;
      keys_.insert(v);
      if (v.starts_with(kTextPrefix)) {
        texts_.insert(v.substr(kTextPrefix.size()));
      } else if (v.starts_with("int:")) {
        ints_ = true;
      } else if (v.starts_with("float:")) {
        doubles_ = true;
      } else if (v.starts_with("dual-int:")) {
        dual_ints_ = true;
      } else if (v.starts_with("dual-float:")) {
        dual_doubles_ = true;
      }
    }
  }

  bool contains(const SymbolValue& value) const {
    bool possible = false;
    switch (value.kind) {
      case SymbolKind::Text: return texts_.contains(value.text);
      case SymbolKind::Int: possible = ints_; break;
      case SymbolKind::Double: possible = doubles_; break;
      case SymbolKind::DualInt: possible = dual_ints_; break;
      case SymbolKind::DualDouble: possible = dual_doubles_; break;
    }
    return possible && keys_.contains(symbol_value_key(value));
  }

  bool has_null() const { return keys_.contains("null"); }

 private:
  std::unordered_set<std::string_view> keys_;
  std::unordered_set<std::string_view> texts_;
  bool ints_ = false;
  bool doubles_ = false;
  bool dual_ints_ = false;
  bool dual_doubles_ = false;
};

std::unexpected<std::string> too_many_matches() {
  return fail("Результат фильтра превышает " + std::to_string(kMaxFilterMatches) +
              " строк. Уточните выбор или задайте лимит");
}

// Whether `record` passes every filter, tested in order until one rejects it.
inline Result<bool> passes(std::span<const ResolvedFilter> filters, std::span<const std::byte> record) {
  for (const ResolvedFilter& f : filters) {
    auto index = decode_symbol_index(record, f.field);
    if (!index) [[unlikely]] return fail(std::move(index.error()));
    const bool present = index->has_value() ? f.is_matched(**index) : f.null_selected;
    if (present == f.exclude) return false;
  }
  return true;
}

// Bytes after the last record in the pass's buffer, so that a field's bits
// can always be fetched with one eight-byte load.
constexpr size_t kLoadSlack = 8;

// One filter as the pass tests it: where its bits lie, and a bitmap that
// already says whether a row with symbol i passes (exclusion folded in).
struct Probe {
  size_t first_byte = 0;
  uint32_t shift = 0;
  uint64_t mask = 0;
  int64_t bias = 0;
  uint64_t symbols = 0;
  std::vector<uint64_t> passing;
  bool null_passes = false;
  // Fields of more than 56 bits may need a ninth byte, fields without bits
  // hold one value, and bits outside the record are an error to report:
  // all take the general decoder.
  bool general = false;
  const ResolvedFilter* filter = nullptr;
};

Probe make_probe(const ResolvedFilter& f, uint64_t record_size) {
  Probe p;
  p.filter = &f;
  const uint32_t width = f.field.BitWidth;
  const bool inside = uint64_t{f.field.BitOffset} + width <= record_size * 8;
  p.general = width == 0 || width > 56 || !inside;
  p.first_byte = f.field.BitOffset / 8;
  p.shift = f.field.BitOffset % 8;
  p.mask = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  p.bias = f.field.Bias;
  p.symbols = f.field.NoOfSymbols;
  p.passing = f.matched;
  if (f.exclude) {
    for (uint64_t& word : p.passing) word = ~word;
  }
  p.null_passes = f.null_selected != f.exclude;
  return p;
}

// 1 when the record passes the probe, 0 when not, -1 when the field cannot
// be decoded (the caller asks the general decoder for the message).
inline int probe_record(const Probe& p, const std::byte* record, size_t record_size) {
  if (p.general) [[unlikely]] {
    const ResolvedFilter& f = *p.filter;
    auto index = decode_symbol_index(std::span(record, record_size), f.field);
    if (!index) return -1;
    const bool present = index->has_value() ? f.is_matched(**index) : f.null_selected;
    return present != f.exclude ? 1 : 0;
  }
  // The layout check keeps every field's bits inside its record; the load
  // may run into the next record or the slack, whose bits are masked off.
  const uint64_t raw = (detail::load_le64(record + p.first_byte) >> p.shift) & p.mask;
  const int64_t index = static_cast<int64_t>(raw) + p.bias;  // raw < 2^56: no overflow
  if (static_cast<uint64_t>(index) < p.symbols) [[likely]] {
    const auto i = static_cast<uint64_t>(index);
    return static_cast<int>((p.passing[i >> 6] >> (i & 63)) & 1);
  }
  if (index < 0) return p.null_passes ? 1 : 0;
  return -1;
}

// The general decoder's message for a record that a probe could not decode.
[[gnu::cold]] std::unexpected<std::string> decode_failure(const Probe& p, const std::byte* record, size_t size) {
  auto index = decode_symbol_index(std::span(record, size), p.filter->field);
  if (!index) return fail(std::move(index.error()));
  return fail("Битовое поле выходит за границы записи QVD");  // not reached: both decoders agree
}

// The first read is small, so a load whose row limit is met in the first
// records reads little; later reads grow to the full buffer.
constexpr size_t kFirstFilterRead = size_t{64} << 10;

}  // namespace

Result<ResolvedFilter> resolve_filter(FileSystem& fs, OpenDocument& document, uint64_t field_index,
                                      bool exclude, std::span<const std::string> values) {
  if (Status loaded = load_field_symbols(fs, document, field_index); !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  const auto cached = document.symbol_cache.find(field_index);
  if (cached == document.symbol_cache.end()) return fail("Не удалось получить загруженные значения поля");
  const SymbolList& list = cached->second;

  ResolvedFilter r;
  r.field = document.header.fields[field_index];
  r.field_index = field_index;
  r.exclude = exclude;
  const uint32_t symbols = r.field.NoOfSymbols;
  r.matched.assign((uint64_t{symbols} + 63) / 64, 0);
  const FilterValues wanted(values);
  const size_t walked = std::min<size_t>(list.size(), symbols);
  for (size_t i = 0; i < walked; ++i) {
    if (wanted.contains(list[i])) {
      r.matched[i >> 6] |= uint64_t{1} << (i & 63);
      ++r.matched_count;
    }
  }
  r.null_selected = wanted.has_null();

  const bool nullable = r.field.Bias < 0;
  const double numerator = static_cast<double>(r.matched_count) + (r.null_selected && nullable ? 1.0 : 0.0);
  const double denominator = static_cast<double>(symbols) + (nullable ? 1.0 : 0.0);
  const double fraction = denominator == 0.0 ? 0.0 : numerator / denominator;
  r.selectivity = exclude ? 1.0 - fraction : fraction;
  return r;
}

void order_filters(std::vector<ResolvedFilter>& filters) {
  // Sorted by (selectivity, position in the request): stable without the
  // temporary buffer of std::stable_sort.
  std::vector<size_t> order(filters.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (filters[a].selectivity != filters[b].selectivity) return filters[a].selectivity < filters[b].selectivity;
    return a < b;
  });
  std::vector<ResolvedFilter> sorted;
  sorted.reserve(filters.size());
  for (size_t i : order) sorted.push_back(std::move(filters[i]));
  filters = std::move(sorted);
}

Result<std::vector<uint64_t>> evaluate_filters(FileSystem& fs, const OpenDocument& document,
                                               std::span<const ResolvedFilter> filters, uint64_t cap) {
  auto file = fs.open_read(document.path);
  if (!file) return fail("Не удалось открыть QVD для фильтрации", file.error());
  const auto start = row_block_start(document.header_size, document.header);
  if (!start) return std::unexpected(start.error());
  if (Status sought = (*file)->seek(*start); !sought) {
    return fail("Не удалось перейти к строкам QVD", sought.error());
  }

  const uint64_t records = document.header.NoOfRecords;
  const uint64_t record_size = document.header.RecordByteSize;
  std::vector<uint64_t> matches;
  matches.reserve(static_cast<size_t>(std::min<uint64_t>(cap, 100'000)));
  if (cap == 0) return matches;

  if (record_size == 0) {
    // Records without bytes are all alike: one test settles every row, so
    // a header that claims billions of them costs nothing to scan.
    if (records == 0) return matches;
    auto pass = passes(filters, {});
    if (!pass) return std::unexpected(std::move(pass.error()));
    if (!*pass) return matches;
    const uint64_t count = std::min(cap, records);
    if (cap > kMaxFilterMatches && count > kMaxFilterMatches) return too_many_matches();
    matches.resize(static_cast<size_t>(count));
    for (uint64_t m = 0; m < count; ++m) matches[static_cast<size_t>(m)] = m;
    return matches;
  }

  std::vector<Probe> probes;
  probes.reserve(filters.size());
  for (const ResolvedFilter& f : filters) probes.push_back(make_probe(f, record_size));

  // Whole records per read, so no record straddles two reads.
  const uint64_t most_per_read = std::max<uint64_t>(1, kFilterReadBuffer / record_size);
  uint64_t per_read = std::clamp<uint64_t>(kFirstFilterRead / record_size, 1, most_per_read);
  std::vector<std::byte> buffer;
  uint64_t m = 0;  // the next record to test
  while (m < records) {
    const uint64_t count = std::min(per_read, records - m);
    const size_t want = static_cast<size_t>(count * record_size);
    if (buffer.size() < want + kLoadSlack) buffer.resize(want + kLoadSlack);
    size_t have = 0;
    std::optional<std::string> read_failure;
    while (have < want) {
      auto got = (*file)->read(std::span(buffer).subspan(have, want - have));
      if (!got) {
        read_failure = std::move(got.error());
        break;
      }
      if (*got == 0) {
        read_failure = "failed to fill whole buffer";
        break;
      }
      have += *got;
    }

    // Records read whole are tested even when the read stopped short: the
    // cap may be met before the record that could not be read.
    const size_t size = static_cast<size_t>(record_size);
    const std::byte* record = buffer.data();
    const std::byte* const end = record + (have / size) * size;
    // The lead filter rejects most records: its numbers stay in registers.
    const Probe& lead = probes.front();
    const bool lead_general = lead.general;
    const size_t lead_byte = lead.first_byte;
    const uint32_t lead_shift = lead.shift;
    const uint64_t lead_mask = lead.mask;
    const int64_t lead_bias = lead.bias;
    const uint64_t lead_symbols = lead.symbols;
    const uint64_t* const lead_passing = lead.passing.data();
    for (; record != end; record += size, ++m) {
      if (!lead_general) [[likely]] {
        const uint64_t raw = (detail::load_le64(record + lead_byte) >> lead_shift) & lead_mask;
        const int64_t index = static_cast<int64_t>(raw) + lead_bias;
        if (static_cast<uint64_t>(index) < lead_symbols) [[likely]] {
          const auto i = static_cast<uint64_t>(index);
          if (((lead_passing[i >> 6] >> (i & 63)) & 1) == 0) continue;
        } else if (index < 0) {
          if (!lead.null_passes) continue;
        } else {
          return decode_failure(lead, record, size);
        }
      }
      bool pass = true;
      for (size_t k = lead_general ? 0 : 1; k < probes.size(); ++k) {
        const int verdict = probe_record(probes[k], record, size);
        if (verdict == 1) continue;
        if (verdict < 0) [[unlikely]] return decode_failure(probes[k], record, size);
        pass = false;
        break;
      }
      if (!pass) continue;
      if (cap > kMaxFilterMatches && matches.size() >= kMaxFilterMatches) return too_many_matches();
      matches.push_back(m);
      if (matches.size() >= cap) return matches;
    }
    if (read_failure) return fail("Не удалось прочитать строку " + std::to_string(m + 1), *read_failure);
    per_read = std::min(per_read * 2, most_per_read);
  }
  return matches;
}

}  // namespace dravo
