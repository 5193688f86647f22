#include "query/filter.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "qvd/record.h"
#include "qvd/symbol_table.h"
#include "qvd/value_display.h"

namespace dravo {

namespace {

constexpr std::string_view kTextPrefix = "text:";

// The values of one filter, split so that text symbols, by far the most
// common, are compared without building their keys: a text's key is
// "text:" and the text. Integers and numbers are compared as what their
// keys stand for, a key read back only where writing that value gives the
// key again (no other value can have it then); duals build their key only
// when some value could be a key of that kind.
class FilterValues {
 public:
  explicit FilterValues(std::span<const std::string> values) {
    for (const std::string& value : values) {
      const std::string_view v = value;
      keys_.insert(v);
      if (v.starts_with(kTextPrefix)) {
        texts_.insert(v.substr(kTextPrefix.size()));
      } else if (v.starts_with("int:")) {
        int32_t i = 0;
        const std::string_view digits = v.substr(4);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        if (error == std::errc() && end == digits.data() + digits.size() &&
            symbol_value_key(SymbolValue::make_int(i)) == v) {
          ints_.insert(i);
        }
      } else if (v.starts_with("float:")) {
        uint64_t bits = 0;
        const std::string_view digits = v.substr(6);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
        if (error == std::errc() && end == digits.data() + digits.size() &&
            symbol_value_key(SymbolValue::make_double(std::bit_cast<double>(bits))) == v) {
          doubles_.insert(bits);
        }
      } else if (v.starts_with("dual-int:")) {
        dual_ints_ = true;
      } else if (v.starts_with("dual-float:")) {
        dual_doubles_ = true;
      }
    }
    // Sixteen bits or more per text: a symbol that is not among them
    // passes the sieve about once in sixteen times or less.
    size_t bits = 4096;
    while (bits < texts_.size() * 16) bits *= 2;
    sieve_.assign(bits / 64, 0);
    sieve_mask_ = bits - 1;
    for (std::string_view text : texts_) {
      const uint64_t b = fingerprint(text) & sieve_mask_;
      sieve_[b >> 6] |= uint64_t{1} << (b & 63);
    }
  }

  bool contains(const SymbolValue& value) const {
    bool possible = false;
    switch (value.kind) {
      case SymbolKind::Text: return may_be_text(value.text) && texts_.contains(value.text);
      case SymbolKind::Int: return !ints_.empty() && ints_.contains(value.integer);
      case SymbolKind::Double: return !doubles_.empty() && doubles_.contains(std::bit_cast<uint64_t>(value.number));
      case SymbolKind::DualInt: possible = dual_ints_; break;
      case SymbolKind::DualDouble: possible = dual_doubles_; break;
    }
    return possible && keys_.contains(symbol_value_key(value));
  }

  bool has_null() const { return keys_.contains("null"); }

 private:
  // Mixes a text's length and its first and last eight bytes: cheaper than
  // hashing every byte, and texts that differ only in the middle are
  // still told apart by the set itself.
  static uint64_t fingerprint(std::string_view text) {
    const size_t n = text.size();
    uint64_t head = 0;
    uint64_t tail = 0;
    if (n >= 8) {
      std::memcpy(&head, text.data(), 8);
      std::memcpy(&tail, text.data() + n - 8, 8);
    } else if (n > 0) {
      std::memcpy(&head, text.data(), n);
    }
    const uint64_t h = head * 0x9e3779b97f4a7c15u ^ (tail + n) * 0xc2b2ae3d27d4eb4fu;
    return h ^ (h >> 29);
  }

  // False when the text is certainly not among the values.
  bool may_be_text(std::string_view text) const {
    const uint64_t b = fingerprint(text) & sieve_mask_;
    return ((sieve_[b >> 6] >> (b & 63)) & 1) != 0;
  }

  std::unordered_set<std::string_view> keys_;
  std::unordered_set<std::string_view> texts_;
  std::vector<uint64_t> sieve_;  // bit fingerprint & sieve_mask_ set for every text
  uint64_t sieve_mask_ = 0;
  std::unordered_set<int32_t> ints_;
  std::unordered_set<uint64_t> doubles_;  // bit patterns
  bool dual_ints_ = false;
  bool dual_doubles_ = false;
};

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
  uint32_t width = 0;
  uint64_t mask = 0;
  int64_t bias = 0;
  uint64_t symbols = 0;
  const uint64_t* passing = nullptr;  // the filter's own bitmap, or `inverted`
  std::vector<uint64_t> inverted;     // an exclusion's bitmap, complemented
  bool null_passes = false;
  // Fields of more than 56 bits may need a ninth byte, fields without bits
  // hold one value, and bits outside the record are an error to report:
  // all take the general decoder.
  bool general = false;
  const ResolvedFilter* filter = nullptr;

  bool symbol_passes(uint64_t i) const { return ((passing[i >> 6] >> (i & 63)) & 1) != 0; }
};

Probe make_probe(const ResolvedFilter& f, uint64_t record_size) {
  Probe p;
  p.filter = &f;
  const uint32_t width = f.field.BitWidth;
  const bool inside = uint64_t{f.field.BitOffset} + width <= record_size * 8;
  p.general = width == 0 || width > 56 || !inside;
  p.first_byte = f.field.BitOffset / 8;
  p.shift = f.field.BitOffset % 8;
  p.width = width;
  p.mask = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  p.bias = f.field.Bias;
  p.symbols = f.field.NoOfSymbols;
  if (f.exclude) {
    p.inverted = f.matched;
    for (uint64_t& word : p.inverted) word = ~word;
    p.passing = p.inverted.data();
  } else {
    p.passing = f.matched.data();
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
    return p.symbol_passes(static_cast<uint64_t>(index)) ? 1 : 0;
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

// Whether any bit from `first` to `last` (both included) is set.
bool any_bit(const uint64_t* bits, uint64_t first, uint64_t last) {
  const uint64_t head = ~uint64_t{0} << (first & 63);
  const uint64_t tail = ~uint64_t{0} >> (63 - (last & 63));
  uint64_t w = first >> 6;
  const uint64_t end = last >> 6;
  if (w == end) return (bits[w] & head & tail) != 0;
  if ((bits[w] & head) != 0) return true;
  for (++w; w < end; ++w) {
    if (bits[w] != 0) return true;
  }
  return (bits[end] & tail) != 0;
}

// A coarse first test of the lead filter: one byte per group of 2^g
// consecutive raw numbers, set when some number of the group could let the
// record through or cannot be decoded. A record whose group is clear is
// rejected by the lead filter for certain; any other takes every test. The
// bytes stay in a core's first-level cache, so the pass costs little more
// than a load, a shift and a mask per record.
struct Screen {
  uint32_t shift = 0;  // of the eight-byte load: the field's shift + g
  uint64_t mask = 0;   // the group number's bits
  std::vector<uint8_t> flags;
};

// At most 2^kScreenGroupBits groups: 16 KiB of flags.
constexpr uint32_t kScreenGroupBits = 14;

// The screen pays while at most one record in kScreenShare falls into a
// set group: every such record costs a mispredicted branch and the full
// tests. Measured on 100,000,000 records of 10 bytes: 500 of 1,000,000
// customers, whose groups hold 3% of the records, ran 8% faster screened
// than tested symbol by symbol; 1,000 customers, 6%, ran 20% slower.
constexpr uint64_t kScreenShare = 25;

// The screen of a lead probe, or nothing when it would not pay: the probe
// takes the general decoder, or more than one in kScreenShare of the
// groups that decodable records fall into are set (exclusions, nulls that
// pass, many values).
std::optional<Screen> make_screen(const Probe& p) {
  if (p.general) return std::nullopt;
  const uint32_t g = p.width > kScreenGroupBits ? p.width - kScreenGroupBits : 0;
  const uint64_t groups = (p.mask >> g) + 1;
  const int64_t symbols = static_cast<int64_t>(p.symbols);
  Screen s;
  s.shift = p.shift + g;
  s.mask = p.mask >> g;
  s.flags.assign(static_cast<size_t>(groups), 0);
  uint64_t decodable = 0;  // groups that hold a null or a symbol's number
  uint64_t set = 0;        // of those, the ones set
  for (uint64_t group = 0; group < groups; ++group) {
    // Indices of the group's numbers: widths up to 56 bits and a 32-bit
    // bias keep them within int64_t.
    const int64_t low = static_cast<int64_t>(group << g) + p.bias;
    const int64_t high = low + ((int64_t{1} << g) - 1);
    if (low >= symbols) {
      s.flags[static_cast<size_t>(group)] = 1;  // no number of the group decodes
      continue;
    }
    ++decodable;
    bool flagged = low < 0 && p.null_passes;
    const int64_t first = std::max<int64_t>(low, 0);
    const int64_t last = std::min(high, symbols - 1);
    if (!flagged && first <= last) {
      flagged = any_bit(p.passing, static_cast<uint64_t>(first), static_cast<uint64_t>(last));
    }
    if (high >= symbols) flagged = true;  // its last numbers do not decode
    if (flagged) {
      s.flags[static_cast<size_t>(group)] = 1;
      ++set;
    }
  }
  if (decodable == 0 || set * kScreenShare > decodable) return std::nullopt;
  return s;
}

// The first read is small, so a load whose row limit is met in the first
// records reads little; later reads grow to the full buffer.
constexpr size_t kFirstFilterRead = size_t{64} << 10;

// The records that pass, gathered in ascending order.
class Matches {
 public:
  enum class Step { kGoOn, kCapMet, kFailed };

  Matches(std::span<const Probe> probes, size_t record_size, uint64_t cap, uint64_t records,
          RecordSetBuilder::Choice choice)
      : probes_(probes), record_size_(record_size), cap_(cap), records_(records, choice) {
    records_.reserve(std::min<uint64_t>(cap, 100'000));
  }

  // Tests record `m` with the probes from `first_probe` on, the earlier
  // ones having passed it.
  Step test(const std::byte* record, uint64_t m, size_t first_probe) {
    for (size_t k = first_probe; k < probes_.size(); ++k) {
      const int verdict = probe_record(probes_[k], record, record_size_);
      if (verdict == 1) continue;
      if (verdict < 0) [[unlikely]] {
        failure_ = decode_failure(probes_[k], record, record_size_).error();
        return Step::kFailed;
      }
      return Step::kGoOn;
    }
    records_.add(m);
    return records_.size() >= cap_ ? Step::kCapMet : Step::kGoOn;
  }

  // Adds the records of `n` words from word `first`, none of them below a
  // record added before.
  void add_words(uint64_t first, const uint64_t* words, size_t n) {
    for (size_t i = 0; i < n; ++i) records_.add_word(first + i, words[i]);
  }
  // How many more records may be added before the cap is met.
  uint64_t room() const { return cap_ - records_.size(); }

  RecordSet records() { return records_.finish(); }
  std::string& failure() { return failure_; }

 private:
  std::span<const Probe> probes_;
  size_t record_size_;
  uint64_t cap_;
  RecordSetBuilder records_;
  std::string failure_;
};

// Tests `count` whole records from `record`, the first being record `m`.
Matches::Step plain_pass(Matches& matches, std::span<const Probe> probes, const std::byte* record,
                         uint64_t count, size_t size, uint64_t m) {
  // The lead filter rejects most records: its numbers stay in registers.
  const Probe& lead = probes.front();
  if (lead.general) [[unlikely]] {
    for (uint64_t i = 0; i < count; ++i, record += size) {
      const Matches::Step step = matches.test(record, m + i, 0);
      if (step != Matches::Step::kGoOn) return step;
    }
    return Matches::Step::kGoOn;
  }
  const size_t lead_byte = lead.first_byte;
  const uint32_t lead_shift = lead.shift;
  const uint64_t lead_mask = lead.mask;
  const int64_t lead_bias = lead.bias;
  const uint64_t lead_symbols = lead.symbols;
  const uint64_t* const lead_passing = lead.passing;
  for (uint64_t i = 0; i < count; ++i, record += size) {
    const uint64_t raw = (detail::load_le64(record + lead_byte) >> lead_shift) & lead_mask;
    const int64_t index = static_cast<int64_t>(raw) + lead_bias;
    if (static_cast<uint64_t>(index) < lead_symbols) [[likely]] {
      const auto s = static_cast<uint64_t>(index);
      if (((lead_passing[s >> 6] >> (s & 63)) & 1) == 0) continue;
    } else if (index < 0) {
      if (!lead.null_passes) continue;
    } else {
      return matches.test(record, m + i, 0);  // the lead probe reports the record
    }
    const Matches::Step step = matches.test(record, m + i, 1);
    if (step != Matches::Step::kGoOn) return step;
  }
  return Matches::Step::kGoOn;
}

// Tests the records of a pair that the screen let through: `first` and,
// when `second` is set, the one after it; counts them in `passed`. Out of
// line, so that the screened loop keeps its few numbers in registers.
[[gnu::noinline]] Matches::Step test_screened(Matches& matches, const std::byte* block, const std::byte* record,
                                              size_t size, uint64_t m, bool first, bool second, uint64_t& passed) {
  passed += uint64_t{first} + uint64_t{second};
  const uint64_t at = m + static_cast<uint64_t>(record - block) / size;
  if (first) {
    const Matches::Step step = matches.test(record, at, 0);
    if (step != Matches::Step::kGoOn) return step;
  }
  if (second) return matches.test(record + size, at + 1, 0);
  return Matches::Step::kGoOn;
}

// The same as plain_pass through the lead filter's screen, two records at
// a time: each costs a load, a shift, a mask and a byte from the flags.
// Counts the records that the screen let through in `passed`. Its start
// is put on a cache line: where unrelated code shifted it by 16 or 48
// bytes, the same loop took 40 % longer.
[[gnu::noinline, gnu::aligned(64)]] Matches::Step screened_pass(Matches& matches, const Screen& screen, size_t lead_byte,
                                              const std::byte* block, uint64_t count, size_t size, uint64_t m,
                                              uint64_t& passed) {
  const uint8_t* const flags = screen.flags.data();
  const uint32_t shift = screen.shift;
  const uint64_t mask = screen.mask;
  const size_t pair = 2 * size;
  const std::byte* at = block + lead_byte;
  const std::byte* const pairs_end = at + (count / 2) * pair;
  for (; at != pairs_end; at += pair) {
    const uint8_t a = flags[(detail::load_le64(at) >> shift) & mask];
    const uint8_t b = flags[(detail::load_le64(at + size) >> shift) & mask];
    if ((a | b) == 0) [[likely]] continue;
    const Matches::Step step = test_screened(matches, block, at - lead_byte, size, m, a != 0, b != 0, passed);
    if (step != Matches::Step::kGoOn) return step;
  }
  if (count % 2 != 0 && flags[(detail::load_le64(at) >> shift) & mask] != 0) {
    return test_screened(matches, block, at - lead_byte, size, m, true, false, passed);
  }
  return Matches::Step::kGoOn;
}

// Fields of at most this many bits are tested through a table of a byte
// for every raw number, which stays in a core's first-level cache.
constexpr uint32_t kTableBits = 12;

// Fields whose bits end within this many bits of their first byte have
// their table indexed by those bits as they lie, the bits below the field
// included: a shift less for every record.
constexpr uint32_t kUnshiftedTableBits = 14;

// A verdict for every raw number of a probe's field: 1 when a record
// holding it passes, 0 when not, 2 when it decodes to no valid index.
struct RawTable {
  size_t first_byte = 0;
  uint32_t shift = 0;
  uint64_t mask = 0;
  std::vector<uint8_t> verdict;
  bool may_fail = false;  // some verdict is 2
  // The same verdicts by the bits up to the field's last from its first
  // byte (mask << shift | the bits below), where that is small.
  std::vector<uint8_t> unshifted;
};

// The tables of every probe, or nothing when one takes the general
// decoder or is too wide.
std::optional<std::vector<RawTable>> make_tables(std::span<const Probe> probes) {
  std::vector<RawTable> tables;
  for (const Probe& p : probes) {
    if (p.general || p.width > kTableBits) return std::nullopt;
    RawTable t;
    t.first_byte = p.first_byte;
    t.shift = p.shift;
    t.mask = p.mask;
    t.verdict.resize(static_cast<size_t>(p.mask) + 1);
    for (uint64_t raw = 0; raw <= p.mask; ++raw) {
      const int64_t index = static_cast<int64_t>(raw) + p.bias;
      uint8_t v = 2;
      if (index < 0) {
        v = p.null_passes ? 1 : 0;
      } else if (static_cast<uint64_t>(index) < p.symbols) {
        v = p.symbol_passes(static_cast<uint64_t>(index)) ? 1 : 0;
      }
      t.may_fail |= v == 2;
      t.verdict[static_cast<size_t>(raw)] = v;
    }
    if (p.shift + p.width <= kUnshiftedTableBits) {
      t.unshifted.resize(size_t{1} << (p.shift + p.width));
      for (size_t bits = 0; bits < t.unshifted.size(); ++bits) t.unshifted[bits] = t.verdict[bits >> p.shift];
    }
    tables.push_back(std::move(t));
  }
  return tables;
}

// The verdicts of the records m to m + count - 1 of `block` as bits of the
// words from word m / 64 on, into `words`. False when some record may hold
// no valid index: then the read takes plain_pass, which tells which. Where
// a word is whole, its 64 records are tested in one unrolled run.
template <bool kCheck, bool kUnshifted>
[[gnu::noinline]] bool one_table_pass(const RawTable& t, const std::byte* block, uint64_t count, size_t size,
                                      uint64_t m, uint64_t* words) {
  const uint8_t* const verdict = kUnshifted ? t.unshifted.data() : t.verdict.data();
  const uint32_t shift = kUnshifted ? 0 : t.shift;
  const uint64_t mask = kUnshifted ? t.unshifted.size() - 1 : t.mask;
  const std::byte* at = block + t.first_byte;
  uint8_t seen = 0;
  auto bit = [&](const std::byte* record) {
    const uint8_t v = verdict[(detail::load_le64(record) >> shift) & mask];
    if constexpr (kCheck) seen |= v;
    return uint64_t{kCheck ? static_cast<uint8_t>(v & 1) : v};
  };
  const uint64_t end = m + count;
  for (uint64_t j = m; j < end; ++words) {
    const uint64_t stop = std::min(end, (j | 63) + 1);
    uint64_t acc = 0;
    if (j % 64 == 0 && stop - j == 64) {
#pragma GCC unroll 64
      for (unsigned k = 0; k < 64; ++k) acc |= bit(at + k * size) << k;
      at += 64 * size;
      j += 64;
    } else {
      for (; j < stop; ++j, at += size) acc |= bit(at) << (j % 64);
    }
    *words = acc;
  }
  return (seen & 2) == 0;
}

// The same for several probes: a record passes when every table says so.
bool tables_pass(std::span<const RawTable> tables, const std::byte* block, uint64_t count, size_t size, uint64_t m,
                 uint64_t* words) {
  uint8_t seen = 0;
  const uint64_t end = m + count;
  const std::byte* record = block;
  for (uint64_t j = m; j < end; ++words) {
    const uint64_t stop = std::min(end, (j | 63) + 1);
    uint64_t acc = 0;
    for (; j < stop; ++j, record += size) {
      uint8_t v = 1;
      for (const RawTable& t : tables) {
        const uint8_t u = t.verdict[(detail::load_le64(record + t.first_byte) >> t.shift) & t.mask];
        seen |= u;
        v &= u;
      }
      acc |= uint64_t{v} << (j % 64);
    }
    *words = acc;
  }
  return (seen & 2) == 0;
}

// Tests a read through the tables into `matches`; false when the read
// must take plain_pass instead (some record may not decode).
bool table_pass(Matches& matches, std::span<const RawTable> tables, const std::byte* block, uint64_t count,
                size_t size, uint64_t m, std::vector<uint64_t>& words) {
  if (count == 0) return true;
  const size_t n = static_cast<size_t>((m + count - 1) / 64 - m / 64 + 1);
  if (words.size() < n) words.resize(n);
  bool through = false;
  if (tables.size() == 1) {
    const RawTable& t = tables[0];
    if (t.may_fail) {
      through = one_table_pass<true, false>(t, block, count, size, m, words.data());
    } else if (!t.unshifted.empty()) {
      through = one_table_pass<false, true>(t, block, count, size, m, words.data());
    } else {
      through = one_table_pass<false, false>(t, block, count, size, m, words.data());
    }
  } else {
    through = tables_pass(tables, block, count, size, m, words.data());
  }
  if (through) matches.add_words(m / 64, words.data(), n);
  return through;
}

}  // namespace

namespace {
std::atomic<RecordSetBuilder::Choice> result_form{RecordSetBuilder::Choice::kSmaller};
}  // namespace

void force_result_form(RecordSetBuilder::Choice choice) { result_form = choice; }
RecordSetBuilder::Choice forced_result_form() { return result_form; }

Result<ResolvedFilter> resolve_filter(FileSystem& fs, OpenDocument& document, uint64_t field_index,
                                      bool exclude, std::span<const std::string> values,
                                      const StopCheck& stop) {
  ResolvedFilter r;
  auto match = [&r](size_t i) {
    r.matched[i >> 6] |= uint64_t{1} << (i & 63);
    ++r.matched_count;
  };
  const FilterValues wanted(values);
  if (field_streamed(document, field_index)) {
    // A table beyond the budget is walked once, its values tested as they
    // pass: only the bitmap stays.
    const uint32_t symbols = document.header.fields[field_index].NoOfSymbols;
    r.matched.assign((uint64_t{symbols} + 63) / 64, 0);
    Status walked = scan_field_symbols(fs, document, field_index, [&](const SymbolEntryRun& run) {
      each_symbol_entry(run, [&](uint64_t i, const SymbolValue& value) {
        if (wanted.contains(value)) match(static_cast<size_t>(i));
      });
      return Status{};
    }, stop);
    if (!walked) return std::unexpected(std::move(walked.error()));
  } else {
    auto loaded = load_field_symbols(fs, document, field_index, stop);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    const SymbolList& list = **loaded;
    r.matched.assign((uint64_t{document.header.fields[field_index].NoOfSymbols} + 63) / 64, 0);
    const size_t walked = std::min<size_t>(list.size(), document.header.fields[field_index].NoOfSymbols);
    for (size_t i = 0; i < walked; ++i) {
      if (wanted.contains(list[i])) match(i);
    }
  }
  r.field = document.header.fields[field_index];
  r.field_index = field_index;
  r.exclude = exclude;
  const uint32_t symbols = r.field.NoOfSymbols;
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

Result<RecordSet> evaluate_filters(FileSystem& fs, const OpenDocument& document,
                                   std::span<const ResolvedFilter> filters, uint64_t cap, FilterPassStats* stats,
                                   const StopCheck& stop, RecordSetBuilder::Choice choice) {
  // The document's own handle; a document made without one (as tests make
  // them) is read through a fresh one.
  std::unique_ptr<ReadFile> opened;
  ReadFile* file = document.data_file.get();
  if (file == nullptr) {
    auto o = fs.open_read(document.path);
    if (!o) return fail("Не удалось открыть QVD для фильтрации", o.error());
    opened = std::move(*o);
    file = opened.get();
  }
  const StopCheck stops = stop.with(document.stop);
  const auto start = row_block_start(document.header_size, document.header);
  if (!start) return std::unexpected(start.error());
  if (Status sought = file->seek(*start); !sought) {
    return fail("Не удалось перейти к строкам QVD", sought.error());
  }

  const uint64_t records = document.header.NoOfRecords;
  const uint64_t record_size = document.header.RecordByteSize;
  if (cap == 0) return RecordSet{};

  if (record_size == 0) {
    // Records without bytes are all alike: one test settles every row, so
    // a header that claims billions of them costs nothing to scan, and
    // those that pass are the first ones.
    if (records == 0) return RecordSet{};
    auto pass = passes(filters, {});
    if (!pass) return std::unexpected(std::move(pass.error()));
    if (!*pass) return RecordSet{};
    return RecordSet::leading(std::min(cap, records));
  }

  std::vector<Probe> probes;
  probes.reserve(filters.size());
  for (const ResolvedFilter& f : filters) probes.push_back(make_probe(f, record_size));
  const std::optional<Screen> screen = make_screen(probes.front());
  // Values common in the file may send far more records through the
  // screen than their share of the groups: a read whose records pass it
  // too often ends the screening for the rest of the pass.
  bool screening = screen.has_value();
  // Without the screen, narrow fields are tested through tables, a word of
  // verdicts at a time, while the cap cannot be met within a read. They
  // are made when first wanted: a row limit met in the first reads needs
  // none.
  std::optional<std::vector<RawTable>> tables;
  bool tables_made = false;
  std::vector<uint64_t> table_words;
  FilterPassStats counted;
  FilterPassStats& seen = stats != nullptr ? *stats : counted;
  seen = {};

  const size_t size = static_cast<size_t>(record_size);
  Matches found(probes, size, cap, records, choice);
  // Whole records per read, so no record straddles two reads.
  const uint64_t most_per_read = std::max<uint64_t>(1, kFilterReadBuffer / record_size);
  uint64_t per_read = std::clamp<uint64_t>(kFirstFilterRead / record_size, 1, most_per_read);
  // Room for the largest read from the start, so that growing never copies;
  // pages are touched only as the reads grow into them.
  std::vector<std::byte> buffer;
  buffer.reserve(static_cast<size_t>(std::min(records, most_per_read) * record_size) + kLoadSlack);
  // The row block's bytes are the phase's units; a pass that meets its
  // cap early still ends the phase at its total.
  ProgressReporter* const progress = stop.progress();
  if (progress != nullptr) {
    uint64_t block = 0;
    if (__builtin_mul_overflow(records, record_size, &block)) block = UINT64_MAX;
    progress->begin(ProgressPhase::kRecords, block);
  }
  auto ended = [progress](RecordSet done) -> Result<RecordSet> {
    if (progress != nullptr) progress->end();
    return done;
  };
  uint64_t m = 0;  // the next record to test
  while (m < records) {
    // One read is at most kFilterReadBuffer bytes, so a stop is seen soon.
    if (stops.requested()) return fail(kCancelledMessage);
    const uint64_t count = std::min(per_read, records - m);
    const size_t want = static_cast<size_t>(count * record_size);
    if (buffer.size() < want + kLoadSlack) buffer.resize(want + kLoadSlack);
    size_t have = 0;
    std::optional<std::string> read_failure;
    while (have < want) {
      auto got = file->read(std::span(buffer).subspan(have, want - have));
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
    const uint64_t whole = have / size;
    Matches::Step step = Matches::Step::kGoOn;
    if (screening) {
      uint64_t passed = 0;
      step = screened_pass(found, *screen, probes.front().first_byte, buffer.data(), whole, size, m, passed);
      seen.screened += whole;
      if (passed * kScreenShare > whole) screening = false;
    } else {
      const bool room = found.room() >= whole;
      if (room && !tables_made) {
        tables = make_tables(probes);
        tables_made = true;
      }
      if (room && tables && table_pass(found, *tables, buffer.data(), whole, size, m, table_words)) {
        seen.tabled += whole;
        if (found.room() == 0) step = Matches::Step::kCapMet;
      } else {
        step = plain_pass(found, probes, buffer.data(), whole, size, m);
      }
      seen.plain += whole;
    }
    if (progress != nullptr) progress->advance(have);
    if (step == Matches::Step::kCapMet) return ended(found.records());
    if (step == Matches::Step::kFailed) return fail(std::move(found.failure()));
    m += whole;
    if (read_failure) return fail("Не удалось прочитать строку " + std::to_string(m + 1), *read_failure);
    per_read = std::min(per_read * 2, most_per_read);
  }
  return ended(found.records());
}

}  // namespace dravo
