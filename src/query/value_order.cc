#include "query/value_order.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>

#include "query/shared_work.h"
#include "qvd/symbol_table.h"

namespace dravo {

namespace {

// One collator for every call, made once; each call sorts with its own
// clone, since a collator must not be used by two threads at once.
Result<std::unique_ptr<icu::Collator>> russian_collator() {
  static std::once_flag once;
  static std::unique_ptr<icu::Collator> shared;
  static UErrorCode made = U_ZERO_ERROR;
  // The outcome is fixed by the first call: if creation fails, `shared` stays empty and every
  // later call reports the same error from `made`.
  std::call_once(once, [] {
    shared.reset(icu::Collator::createInstance(icu::Locale("ru"), made));
    if (U_FAILURE(made)) shared.reset();
  });
  if (!shared) return fail("Не удалось подготовить сравнение текстов", u_errorName(made));
  std::unique_ptr<icu::Collator> copy(shared->clone());
  if (!copy) return fail("Не удалось подготовить сравнение текстов");
  return copy;
}

// How the values of a list are keyed for ordering: number(i) tells whether
// value i has a number, key(i) its number as an unsigned integer in the
// numbers' order, equal exactly where the numbers are (every NaN alike).
//
// A list of integers alone: their own order, in 32 bits, which is the
// order of the same integers as doubles.
struct IntegerKeys {
  const SymbolList& values;
  static bool number(size_t) { return true; }
  uint64_t key(size_t i) const { return static_cast<uint32_t>(values.number_bits(i)) ^ uint32_t{1} << 31; }
};

struct DoubleKeys {
  const SymbolList& values;
  static bool number(size_t) { return true; }
  uint64_t key(size_t i) const { return number_order(std::bit_cast<double>(values.number_bits(i))); }
};

// Any mix of kinds: every number as a double, texts apart.
struct MixedKeys {
  const SymbolList& values;
  bool number(size_t i) const { return values.kind(i) != SymbolKind::Text; }
  uint64_t key(size_t i) const {
    switch (values.kind(i)) {
      case SymbolKind::Int:
      case SymbolKind::DualInt: return number_order(static_cast<int32_t>(values.number_bits(i)));
      default: return number_order(std::bit_cast<double>(values.number_bits(i)));
    }
  }
};

using Elements = std::vector<uint64_t, UninitializedAllocator<uint64_t>>;

// A stored entry's number, little-endian.
uint32_t stored_u32(const std::byte* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}
uint64_t stored_u64(const std::byte* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// The numbers' keys as a pass over a stored table collected them, as
// MixedKeys makes them; a bit a value tells the texts, where there are any.
struct CollectedKeys {
  const Elements& keys;
  const std::vector<bool>& texts;
  bool number(size_t i) const { return texts.empty() || !texts[i]; }
  uint64_t key(size_t i) const { return keys[i]; }
};

// Orders `a` by the bits from 32 to 32 + `width` of its elements, stably,
// in passes of at most 11-bit digits (their counts stay in a core's first
// cache), through `b` as the other buffer; a digit that every element
// shares takes no pass. The order ends in `a`.
void radix_sort(Elements& a, Elements& b, unsigned width) {
  constexpr unsigned kMostDigitBits = 11;
  const unsigned passes = std::max(1u, (width + kMostDigitBits - 1) / kMostDigitBits);
  const unsigned digit = (width + passes - 1) / passes;
  const size_t buckets = size_t{1} << digit;
  const uint64_t mask = buckets - 1;
  // Every pass's counts from one look at the elements.
  std::vector<uint32_t> counts(passes * buckets, 0);
  for (const uint64_t e : a) {
    const uint64_t bits = e >> 32;
    for (unsigned p = 0; p < passes; ++p) ++counts[p * buckets + ((bits >> (p * digit)) & mask)];
  }
  const size_t n = a.size();
  for (unsigned p = 0; p < passes; ++p) {
    uint32_t* const start = counts.data() + p * buckets;
    if (std::find(start, start + buckets, static_cast<uint32_t>(n)) != start + buckets) continue;
    uint32_t sum = 0;
    for (size_t d = 0; d < buckets; ++d) sum += std::exchange(start[d], sum);
    const unsigned shift = 32 + p * digit;
    uint64_t* const out = b.data();
    for (const uint64_t e : a) out[start[(e >> shift) & mask]++] = e;
    a.swap(b);
  }
}

// Ranks the values that have a number, from 0, into ranks.rank (sized to
// `count` unless the values are in place); the indices of the others go to
// `texts`. Returns how many distinct numbers there are.
template <class Keys>
uint32_t rank_numbers(const Keys& keys, size_t count, ValueRanks& ranks, std::vector<uint32_t>& texts) {
  // One look tells whether the numbers are in order already, and which
  // bits of their keys differ at all.
  size_t numbers = 0;
  bool ascending = true;
  bool increasing = true;
  uint64_t previous = 0;
  uint64_t any = 0;
  uint64_t all = ~uint64_t{0};
  for (size_t i = 0; i < count; ++i) {
    if (!keys.number(i)) {
      texts.push_back(static_cast<uint32_t>(i));
      continue;
    }
    const uint64_t k = keys.key(i);
    if (numbers != 0) {
      ascending &= k >= previous;
      increasing &= k > previous;
    }
    previous = k;
    any |= k;
    all &= k;
    ++numbers;
  }
  if (ascending && increasing && texts.empty()) return static_cast<uint32_t>(count);  // in place
  ranks.rank.resize(count);
  uint32_t* const rank = ranks.rank.data();
  if (numbers == 0) return 0;
  uint32_t next = 0;
  if (ascending) {
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
      if (!keys.number(i)) continue;
      const uint64_t k = keys.key(i);
      if (!first && k != previous) ++next;
      first = false;
      previous = k;
      rank[i] = next;
    }
    return next + 1;
  }

  // Each number as one element: the 32 highest bits of its key that differ
  // between numbers, then its index. Keys that differ in more bits than
  // that are told apart after the sort, among the few that tie on these.
  const uint64_t differ = any ^ all;  // not zero: the numbers are not in order
  const auto high = static_cast<unsigned>(std::bit_width(differ));
  const unsigned width = std::min(high - static_cast<unsigned>(std::countr_zero(differ)), 32u);
  const unsigned shift = high - width;
  const uint64_t part = (uint64_t{1} << width) - 1;
  const bool whole_keys = shift == static_cast<unsigned>(std::countr_zero(differ));
  Elements a(numbers);
  Elements b(numbers);
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    if (keys.number(i)) a[at++] = ((keys.key(i) >> shift) & part) << 32 | i;
  }
  radix_sort(a, b, width);
  b = Elements();

  auto index_of = [](uint64_t e) { return static_cast<uint32_t>(e); };
  for (size_t run = 0; run < numbers;) {
    const uint64_t high_bits = a[run] >> 32;
    size_t end = run + 1;
    while (end < numbers && a[end] >> 32 == high_bits) ++end;
    if (run != 0) ++next;
    if (whole_keys || end - run == 1) {
      for (size_t j = run; j < end; ++j) rank[index_of(a[j])] = next;
    } else {
      std::sort(a.begin() + static_cast<ptrdiff_t>(run), a.begin() + static_cast<ptrdiff_t>(end),
                [&](uint64_t x, uint64_t y) { return keys.key(index_of(x)) < keys.key(index_of(y)); });
      for (size_t j = run; j < end; ++j) {
        if (j != run && keys.key(index_of(a[j])) != keys.key(index_of(a[j - 1]))) ++next;
        rank[index_of(a[j])] = next;
      }
    }
    run = end;
  }
  return next + 1;
}

// A text's collation key as it is sorted: its eight bytes after those
// that every key begins with as a number, which tells most keys apart at
// once, and the whole key.
struct TextKey {
  uint64_t head = 0;
  const char* bytes = nullptr;
  uint32_t size = 0;
  uint32_t text = 0;  // the text's place in the texts ranked
};

// The keys' order, the first `shared` bytes of every key being the same.
struct KeyOrder {
  size_t shared = 0;

  std::string_view rest(const TextKey& key) const { return std::string_view(key.bytes, key.size).substr(shared); }
  bool less(const TextKey& a, const TextKey& b) const {
    if (a.head != b.head) return a.head < b.head;
    return rest(a) < rest(b);
  }
  bool equal(const TextKey& a, const TextKey& b) const { return a.head == b.head && rest(a) == rest(b); }
  bool operator()(const TextKey& a, const TextKey& b) const { return less(a, b); }
};

// Written whole right after they are sized.
using Keys = std::vector<TextKey, UninitializedAllocator<TextKey>>;

// Eight bytes of a key from `from` on, the first highest, zeros past its
// end: in the keys' own order, since a key ends with its only zero byte.
uint64_t key_head(const TextKey& key, size_t from) {
  unsigned char head[8] = {};
  if (from < key.size) std::memcpy(head, key.bytes + from, std::min<size_t>(key.size - from, 8));
  uint64_t h = 0;
  for (const unsigned char c : head) h = h << 8 | c;
  return h;
}

// Ranks the texts of `values` listed in `texts` by their collation keys,
// from `first` on, into rank[] at `places` (one for each of `texts`); answers the rank after the last. The keys
// are made in parts on threads of their own (shared_work.h), each with its
// own collator; they are then cut into buckets at keys sampled from them,
// every key past the same samples into the same bucket, so equal keys meet
// in one, and the buckets are sorted at once. Each bucket's first key is
// a new rank, and the ranks are the same however the work was cut.
Result<uint32_t> rank_texts(const SymbolList& values, const std::vector<uint32_t>& texts,
                            const std::vector<uint32_t>& places, uint32_t first, uint32_t* rank,
                            const StopCheck& stop) {
  const SortSharing sharing = sort_sharing();
  const size_t n = texts.size();
  const size_t parts = shared_parts(n, sharing.texts_each, sharing);
  auto part_begin = [&](size_t p) { return n / parts * p + n % parts * p / parts; };
  std::vector<std::unique_ptr<icu::Collator>> collators(parts);
  for (auto& c : collators) {
    auto made = russian_collator();
    if (!made) return std::unexpected(std::move(made.error()));
    c = std::move(*made);
  }
  Keys keys(n);
  // Each part's keys back to back; its keys point into it once the part
  // is done, when it no longer moves.
  std::vector<std::vector<char, UninitializedAllocator<char>>> bytes(parts);
  // Room for keys of about twice their texts' bytes, which most keys fit:
  // a buffer grown again and again would copy itself as often. It is taken
  // here, and large ones straight from the system, rather than from the
  // heaps of the parts' threads, which would keep the memory once freed.
  std::vector<size_t> room(parts);
  run_parts(parts, [&](size_t p) {
    size_t text_bytes = 0;
    for (size_t k = part_begin(p); k < part_begin(p + 1); ++k) text_bytes += values.text(texts[k]).size();
    room[p] = 2 * text_bytes + 8 * (part_begin(p + 1) - part_begin(p));
  });
  for (size_t p = 0; p < parts; ++p) bytes[p].reserve(room[p]);
  std::atomic<bool> stopped{false};
  run_parts(parts, [&](size_t p) {
    icu::Collator& collator = *collators[p];
    auto& buffer = bytes[p];
    std::vector<uint8_t> scratch(256);
    // Each text in UTF-16, ill-formed bytes as U+FFFD, as UnicodeString's
    // fromUTF8 takes them, without a string made for each.
    std::vector<UChar> text(64);
    for (size_t k = part_begin(p); k < part_begin(p + 1); ++k) {
      if (k % 4096 == 0 && (stopped.load(std::memory_order_relaxed) || stop.requested())) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      const std::string_view t = values.text(texts[k]);
      if (text.size() < t.size() + 1) text.resize(t.size() + 1);  // never more units than bytes
      int32_t units = 0;
      UErrorCode converted = U_ZERO_ERROR;
      u_strFromUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &units, t.data(),
                           static_cast<int32_t>(t.size()), 0xfffd, nullptr, &converted);
      if (U_FAILURE(converted)) units = 0;
      int32_t length = collator.getSortKey(text.data(), units, scratch.data(), static_cast<int32_t>(scratch.size()));
      if (length > static_cast<int32_t>(scratch.size())) {
        scratch.resize(static_cast<size_t>(length));
        length = collator.getSortKey(text.data(), units, scratch.data(), length);
      }
      length = std::max(length, 0);
      buffer.insert(buffer.end(), reinterpret_cast<const char*>(scratch.data()),
                    reinterpret_cast<const char*>(scratch.data()) + length);
      keys[k].size = static_cast<uint32_t>(length);
      keys[k].text = static_cast<uint32_t>(k);
    }
    const char* at = buffer.data();
    for (size_t k = part_begin(p); k < part_begin(p + 1); ++k) {
      keys[k].bytes = at;
      at += keys[k].size;
    }
  });
  if (stopped || stop.requested()) return fail(kCancelledMessage);
  // The bytes every key begins with (texts that share a beginning, as
  // names numbered after one word do), which the heads then skip.
  std::vector<size_t> shared(parts);
  run_parts(parts, [&](size_t p) {
    const std::string_view one(keys[0].bytes, keys[0].size);
    size_t same = one.size();
    for (size_t k = part_begin(p); k < part_begin(p + 1) && same > 0; ++k) {
      const std::string_view key(keys[k].bytes, std::min<size_t>(keys[k].size, same));
      same = static_cast<size_t>(std::mismatch(key.begin(), key.end(), one.begin()).first - key.begin());
    }
    shared[p] = same;
  });
  const KeyOrder order{*std::min_element(shared.begin(), shared.end())};
  run_parts(parts, [&](size_t p) {
    for (size_t k = part_begin(p); k < part_begin(p + 1); ++k) keys[k].head = key_head(keys[k], order.shared);
  });

  // Bucket bounds: keys sampled evenly, sorted, every eighth of them kept.
  const size_t buckets = parts == 1 ? 1 : parts * 4;
  std::vector<TextKey> bounds;
  if (buckets > 1) {
    const size_t samples = std::min(n, buckets * 8);
    for (size_t s = 0; s < samples; ++s) bounds.push_back(keys[s * n / samples]);
    std::sort(bounds.begin(), bounds.end(), order);
    std::vector<TextKey> kept;
    for (size_t b = 1; b < buckets; ++b) kept.push_back(bounds[b * samples / buckets]);
    bounds = std::move(kept);
  }
  auto bucket_of = [&](const TextKey& key) {
    return static_cast<size_t>(std::upper_bound(bounds.begin(), bounds.end(), key, order) - bounds.begin());
  };
  // How many keys of each part go to each bucket, then where they go.
  std::vector<std::vector<uint32_t>> counts(parts, std::vector<uint32_t>(buckets + 1, 0));
  std::vector<uint16_t, UninitializedAllocator<uint16_t>> bucket(buckets > 1 ? n : 0);
  run_parts(parts, [&](size_t p) {
    if (buckets == 1) return;
    for (size_t k = part_begin(p); k < part_begin(p + 1); ++k) {
      bucket[k] = static_cast<uint16_t>(bucket_of(keys[k]));
      ++counts[p][bucket[k]];
    }
  });
  Keys sorted;
  std::vector<size_t> bucket_start(buckets + 1, 0);
  if (buckets == 1) {
    sorted = std::move(keys);
    bucket_start[1] = n;
  } else {
    for (size_t b = 0; b < buckets; ++b) {
      size_t at = bucket_start[b];
      for (auto& count : counts) at += std::exchange(count[b], static_cast<uint32_t>(at));
      bucket_start[b + 1] = at;
    }
    sorted.resize(n);
    run_parts(parts, [&](size_t p) {
      for (size_t k = part_begin(p); k < part_begin(p + 1); ++k) sorted[counts[p][bucket[k]]++] = keys[k];
    });
    keys = Keys();
  }
  // The buckets sorted, each by whichever thread takes it next; then the
  // new ranks each holds.
  std::atomic<size_t> next_bucket{0};
  std::vector<uint32_t> bucket_ranks(buckets + 1, 0);
  run_parts(parts, [&](size_t) {
    for (size_t b; (b = next_bucket.fetch_add(1)) < buckets;) {
      const auto begin = sorted.begin() + static_cast<ptrdiff_t>(bucket_start[b]);
      const auto end = sorted.begin() + static_cast<ptrdiff_t>(bucket_start[b + 1]);
      std::sort(begin, end, order);
      uint32_t distinct = 0;
      for (auto at = begin; at != end; ++at) distinct += at == begin || !order.equal(*(at - 1), *at) ? 1 : 0;
      bucket_ranks[b + 1] = distinct;
    }
  });
  for (size_t b = 1; b <= buckets; ++b) bucket_ranks[b] += bucket_ranks[b - 1];
  next_bucket = 0;
  run_parts(parts, [&](size_t) {
    for (size_t b; (b = next_bucket.fetch_add(1)) < buckets;) {
      uint32_t r = first + bucket_ranks[b];
      for (size_t at = bucket_start[b]; at < bucket_start[b + 1]; ++at) {
        if (at != bucket_start[b] && !order.equal(sorted[at - 1], sorted[at])) ++r;
        rank[places[sorted[at].text]] = r;
      }
    }
  });
  return first + bucket_ranks[buckets];
}

}  // namespace

// Whether a table of integers alone (every entry five bytes) holds them
// ascending, no two equal, read in parts at once (shared_work.h). False
// as well where anything else is found or a read fails: the pass over the
// entries then tells what.
bool integers_in_order(ReadFile& file, uint64_t header_size, const QvdFieldHeader& field, const StopCheck& stop) {
  constexpr uint64_t kEntry = 5;
  const uint64_t count = field.NoOfSymbols;
  uint64_t start = 0;
  if (count == 0 || field.Length != kEntry * count || __builtin_add_overflow(header_size, field.Offset, &start)) {
    return false;
  }
  const SortSharing sharing = sort_sharing();
  const size_t parts = shared_parts(count, sharing.rows_each, sharing);
  std::atomic<bool> in_order{true};
  run_parts(parts, [&](size_t p) {
    // Each part from the entry before its first, which it must follow.
    const uint64_t first = count / parts * p + count % parts * p / parts;
    const uint64_t end = count / parts * (p + 1) + count % parts * (p + 1) / parts;
    constexpr uint64_t kBlock = 64 * 1024;  // entries a read
    std::vector<std::byte> buffer(static_cast<size_t>(kBlock * kEntry));
    bool has_previous = false;
    int32_t previous = 0;
    for (uint64_t at = first == 0 ? 0 : first - 1; at < end && in_order.load(std::memory_order_relaxed);) {
      if (stop.requested()) return in_order.store(false);
      const uint64_t entries = std::min(kBlock, end - at);
      const auto bytes = static_cast<size_t>(entries * kEntry);
      for (size_t done = 0; done < bytes;) {
        auto got = file.read_at(start + at * kEntry + done, std::span(buffer).first(bytes).subspan(done));
        if (!got || *got == 0) return in_order.store(false);
        done += *got;
      }
      for (size_t e = 0; e < entries; ++e) {
        const std::byte* entry = buffer.data() + e * kEntry;
        const auto value = static_cast<int32_t>(stored_u32(entry + 1));
        if (static_cast<uint8_t>(entry[0]) != 0x01 || (has_previous && value <= previous)) return in_order.store(false);
        previous = value;
        has_previous = true;
      }
      at += entries;
    }
  });
  return in_order.load();
}

Result<ValueRanks> rank_stored_values(ReadFile& file, uint64_t header_size, const QvdFieldHeader& field,
                                     const StopCheck& stop, SymbolPositions* positions) {
  const size_t count = field.NoOfSymbols;
  ValueRanks ranks;
  ranks.values = static_cast<uint32_t>(count);
  if (integers_in_order(file, header_size, field, stop)) {
    // Where the values start is known without a walk: five bytes apart.
    if (positions != nullptr && positions->walked == 0) {
      for (uint64_t v = positions->stride; v <= count; v += positions->stride) positions->starts.push_back(5 * v);
      positions->walked = count;
      positions->walked_bytes = 5 * uint64_t{count};
    }
    ranks.distinct = ranks.values;
    return ranks;
  }
  // A first pass keeps nothing while the values are numbers in order, no
  // two equal, as the ids of rows in first-use order are: then they rank
  // in place. It ends at the first that is not, and a second pass collects
  // every value's key.
  static const std::string kNotInOrder = "not in order";
  bool collect = false;
  Elements keys;
  std::vector<bool> is_text;
  SymbolList texts;
  uint64_t previous = 0;
  auto visit = [&](const SymbolEntryRun& run) -> Status {
    const std::byte* const bytes = run.bytes.data();
    size_t begin = 0;
    for (size_t k = 0; k < run.ends.size(); ++k) {
      const size_t i = static_cast<size_t>(run.first) + k;
      const std::byte* const entry = bytes + begin;
      const size_t size = run.ends[k] - begin;
      begin = run.ends[k];
      if (positions != nullptr && i == positions->walked) positions->walk(size);
      if (i >= count) continue;  // checked by the scan, which fails on it
      uint64_t key = 0;
      switch (static_cast<uint8_t>(entry[0])) {
        case 0x01:
        case 0x05: key = number_order(static_cast<int32_t>(stored_u32(entry + 1))); break;
        case 0x02:
        case 0x06: key = number_order(std::bit_cast<double>(stored_u64(entry + 1))); break;
        default: {
          if (!collect) return fail(kNotInOrder);
          // A text: its bytes between the type and the closing zero.
          if (is_text.empty()) is_text.resize(count, false);
          is_text[i] = true;
          texts.push_text(std::string_view(reinterpret_cast<const char*>(entry + 1), size - 2));
          continue;
        }
      }
      if (collect) {
        keys[i] = key;
      } else {
        if (i != 0 && key <= previous) return fail(kNotInOrder);
        previous = key;
      }
    }
    return {};
  };
  Status scanned = scan_symbol_entries(file, header_size, field, stop, visit);
  if (scanned) {
    ranks.distinct = ranks.values;
    return ranks;
  }
  if (scanned.error() != kNotInOrder) return std::unexpected(std::move(scanned.error()));
  collect = true;
  keys.resize(count);
  scanned = scan_symbol_entries(file, header_size, field, stop, visit);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  std::vector<uint32_t> places;
  uint32_t next = rank_numbers(CollectedKeys{keys, is_text}, count, ranks, places);
  keys = Elements();
  if (!places.empty()) {
    std::vector<uint32_t> listed(places.size());
    std::iota(listed.begin(), listed.end(), 0u);
    auto ranked = rank_texts(texts, listed, places, next, ranks.rank.data(), stop);
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    next = *ranked;
  }
  ranks.distinct = next;
  return ranks;
}

Result<ValueRanks> rank_values(const SymbolList& values, size_t count, const StopCheck& stop) {
  count = std::min(count, values.size());
  ValueRanks ranks;
  ranks.values = static_cast<uint32_t>(count);
  std::vector<uint32_t> texts;
  uint32_t next = 0;
  if (values.all_of_kind(SymbolKind::Int)) {
    next = rank_numbers(IntegerKeys{values}, count, ranks, texts);
  } else if (values.all_of_kind(SymbolKind::Double)) {
    next = rank_numbers(DoubleKeys{values}, count, ranks, texts);
  } else {
    next = rank_numbers(MixedKeys{values}, count, ranks, texts);
  }

  if (!texts.empty()) {
    auto ranked = rank_texts(values, texts, texts, next, ranks.rank.data(), stop);
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    next = *ranked;
  }
  ranks.distinct = next;
  return ranks;
}

}  // namespace dravo
