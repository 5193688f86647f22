/*
 * Turns the values of a field into dense integer ranks. Values with a number are mapped to
 * unsigned keys and sorted first; texts follow, sorted by the bytes of their collation keys. One
 * running counter numbers both groups, so text ranks continue where the number ranks end, and its
 * final value is the count of distinct ranks.
 */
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

// A double's bits as an unsigned number in the order of the doubles:
// -0 taken as 0, every NaN after +∞.
uint64_t number_order(double d) {
  if (std::isnan(d)) return UINT64_MAX;
  // -0.0 compares equal to 0.0, so this assignment clears its sign bit and both zeros get one key.
  if (d == 0.0) d = 0.0;
  const auto bits = std::bit_cast<uint64_t>(d);
  // Negatives are inverted, since a larger magnitude must come earlier; the rest get the top bit,
  // to lie above them. So -2.0 gives 0x3FFFFFFFFFFFFFFF, -1.0 gives 0x400FFFFFFFFFFFFF and 1.0
  // gives 0xBFF0000000000000.
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

bool number_of(const SymbolValue& v, double& out) {
  switch (v.kind) {
    case SymbolKind::Int:
    case SymbolKind::DualInt: out = v.integer; return true;
    case SymbolKind::Double:
    case SymbolKind::DualDouble: out = v.number; return true;
    case SymbolKind::Text: return false;
  }
  return false;
}

}  // namespace

Result<ValueRanks> rank_values(const SymbolList& values, size_t count) {
  // A table holding fewer values than asked for yields a shorter `rank`; callers must check a
  // symbol against its size.
  count = std::min(count, values.size());
  std::vector<std::pair<uint64_t, uint32_t>> numbers;  // order key, symbol
  std::vector<uint32_t> texts;
  for (size_t i = 0; i < count; ++i) {
    double d = 0.0;
    if (number_of(values[i], d)) {
      numbers.emplace_back(number_order(d), static_cast<uint32_t>(i));
    } else {
      texts.push_back(static_cast<uint32_t>(i));
    }
  }
  ValueRanks ranks;
  ranks.rank.assign(count, 0);
  std::sort(numbers.begin(), numbers.end());
  uint32_t next = 0;
  for (size_t k = 0; k < numbers.size(); ++k) {
    // The counter moves only when the key changes: 5, 5, 7 get ranks 0, 0, 1, and the step after
    // the loop makes 2 the first text rank.
    if (k > 0 && numbers[k].first != numbers[k - 1].first) ++next;
    ranks.rank[numbers[k].second] = next;
  }
  if (!numbers.empty()) ++next;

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
      const std::string_view t = values[texts[k]].text;
      text = icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())));
      int32_t length = (*collator)->getSortKey(text, scratch.data(), static_cast<int32_t>(scratch.size()));
      // getSortKey returns the length the key needs even when the buffer is too small, so one
      // retry is enough. The grown buffer serves the texts that follow.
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
    // Positions in `texts` are sorted rather than the keys, which stay put in the buffer. A rank
    // is therefore stored through two steps: sorted place to position in `texts`, then to symbol.
    std::sort(by_key.begin(), by_key.end(), [&](uint32_t a, uint32_t b) { return key_of(a) < key_of(b); });
    for (size_t k = 0; k < by_key.size(); ++k) {
      // Different texts with identical collation keys share a rank.
      if (k > 0 && key_of(by_key[k]) != key_of(by_key[k - 1])) ++next;
      ranks.rank[texts[by_key[k]]] = next;
    }
    ++next;
  }
  ranks.distinct = next;
  return ranks;
}

}  // namespace dravo
