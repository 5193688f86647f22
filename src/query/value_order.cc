#include "query/value_order.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace dravo {

namespace {

// One collator for every call, made once; each call sorts with its own
// clone, since a collator must not be used by two threads at once.
Result<std::unique_ptr<icu::Collator>> russian_collator() {
  static std::once_flag once;
  static std::unique_ptr<icu::Collator> shared;
  static UErrorCode made = U_ZERO_ERROR;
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

}  // namespace

Result<ValueRanks> rank_values(const SymbolList& values, size_t count) {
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
    auto collator = russian_collator();
    if (!collator) return std::unexpected(std::move(collator.error()));
    // Sort keys once per value, back to back in one buffer: comparing keys
    // is then a memcmp.
    std::string keys;
    std::vector<size_t> key_end(texts.size());
    std::vector<uint8_t> scratch(256);
    icu::UnicodeString text;
    for (size_t k = 0; k < texts.size(); ++k) {
      const std::string_view t = values.text(texts[k]);
      text = icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())));
      int32_t length = (*collator)->getSortKey(text, scratch.data(), static_cast<int32_t>(scratch.size()));
      if (length > static_cast<int32_t>(scratch.size())) {
        scratch.resize(static_cast<size_t>(length));
        length = (*collator)->getSortKey(text, scratch.data(), length);
      }
      keys.append(reinterpret_cast<const char*>(scratch.data()), static_cast<size_t>(std::max(length, 0)));
      key_end[k] = keys.size();
    }
    auto key_of = [&](uint32_t k) {
      const size_t begin = k == 0 ? 0 : key_end[k - 1];
      return std::string_view(keys).substr(begin, key_end[k] - begin);
    };
    std::vector<uint32_t> by_key(texts.size());
    for (uint32_t k = 0; k < by_key.size(); ++k) by_key[k] = k;
    std::sort(by_key.begin(), by_key.end(), [&](uint32_t a, uint32_t b) { return key_of(a) < key_of(b); });
    for (size_t k = 0; k < by_key.size(); ++k) {
      if (k > 0 && key_of(by_key[k]) != key_of(by_key[k - 1])) ++next;
      ranks.rank[texts[by_key[k]]] = next;
    }
    ++next;
  }
  ranks.distinct = next;
  return ranks;
}

}  // namespace dravo
