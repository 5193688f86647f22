#include "query/sort.h"

#include <algorithm>
#include <bit>
#include <string>

#include "query/result_scan.h"
#include "query/value_order.h"

namespace dravo {

namespace {

// One key as the rows are ranked by it.
struct KeyRanks {
  std::vector<uint32_t> by_symbol;  // descending already folded in
  uint32_t null_rank = 0;           // last in both directions
  uint32_t ranks = 0;               // null_rank + 1
};

Result<KeyRanks> rank_key(const OpenDocument& doc, const SortKey& key) {
  const auto cached = doc.symbol_cache.find(key.field_index);
  if (cached == doc.symbol_cache.end()) return fail("Не удалось получить загруженные значения поля");
  const QvdFieldHeader& field = doc.header.fields[static_cast<size_t>(key.field_index)];
  auto ranked = rank_values(cached->second.values, field.NoOfSymbols);
  if (!ranked) return std::unexpected(std::move(ranked.error()));
  KeyRanks k;
  k.by_symbol.resize(ranked->values);
  for (size_t i = 0; i < k.by_symbol.size(); ++i) k.by_symbol[i] = ranked->of(i);
  if (key.descending) {
    for (uint32_t& r : k.by_symbol) r = ranked->distinct - 1 - r;
  }
  k.null_rank = ranked->distinct;
  k.ranks = ranked->distinct + 1;
  return k;
}

// Hands every row of the result with its rank by `key` to `visit`, in file
// order, in one pass over the records.
template <class Visit>
Status scan_ranks(FileSystem& fs, OpenDocument& doc, const QueryResult& result, const StopCheck& stop,
                  const SortKey& key, const KeyRanks& k, Visit&& visit) {
  const FieldDecoder decoder(doc.header.fields[static_cast<size_t>(key.field_index)], doc.header.RecordByteSize);
  const uint64_t loaded = k.by_symbol.size();
  const uint32_t* const by_symbol = k.by_symbol.data();
  return scan_result_records(fs, doc, result, stop, [&](const ScanBlock& block) -> Status {
    for (uint64_t p = block.begin; p < block.end; ++p) {
      const std::byte* record = block.record(p);
      const int64_t symbol = decoder.index(record);
      if (symbol >= 0 && static_cast<uint64_t>(symbol) < loaded) [[likely]] {
        visit(p, by_symbol[symbol]);
      } else if (symbol == FieldDecoder::kNull) {
        visit(p, k.null_rank);
      } else {
        return decoder.failure(record, block.record_number(p));
      }
    }
    return {};
  });
}

// One stable counting pass: the rows of `from` (every row in file order
// when `from` is empty) ordered by the digit (rank >> shift) & mask of
// each row's rank into `to`.
void counting_pass(const RowOrder& rank, const RowOrder& from, RowOrder& to, unsigned shift, uint32_t mask) {
  std::vector<uint32_t> start(static_cast<size_t>(mask) + 2, 0);
  for (uint32_t r : rank) ++start[((r >> shift) & mask) + 1];
  for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
  uint32_t* const out = to.data();
  if (from.empty()) {
    for (size_t row = 0; row < rank.size(); ++row) out[start[(rank[row] >> shift) & mask]++] = static_cast<uint32_t>(row);
  } else {
    for (uint32_t row : from) out[start[(rank[row] >> shift) & mask]++] = row;
  }
}

// The last key is sorted straight from the records, its rows counted by
// rank and then placed, while it has at most this many ranks or no more
// ranks than rows: the counts cost 4 bytes a rank. Placing rows into that
// many places misses the cache, yet measured faster than radix passes
// through an array of ranks, which touch 8 more bytes a row (on 5,000,000
// rows of 200,000 texts, 250 ms against 450 ms).
constexpr uint32_t kDirectRanks = uint32_t{1} << 16;

}  // namespace

Status check_sort_keys(const OpenDocument& doc, std::span<const SortKey> keys) {
  if (keys.size() > kMaxSortKeys) {
    return fail("Сортировать можно не больше чем по " + std::to_string(kMaxSortKeys) + " полям");
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k].field_index >= doc.header.fields.size()) {
      return fail("Поле сортировки " + std::to_string(keys[k].field_index) + " не существует");
    }
    for (size_t j = 0; j < k; ++j) {
      if (keys[j].field_index == keys[k].field_index) {
        return fail("Поле «" + doc.header.fields[keys[k].field_index].FieldName + "» указано в сортировке дважды");
      }
    }
  }
  return {};
}

Result<RowOrder> sort_result(FileSystem& fs, OpenDocument& doc, const QueryResult& result,
                             std::span<const SortKey> keys, const StopCheck& stop) {
  const uint64_t rows = result.rows();
  if (rows > UINT32_MAX) {
    return fail("Сортировка доступна для результатов не больше 4 294 967 295 строк. Задайте лимит строк или фильтр");
  }
  const auto n = static_cast<size_t>(rows);
  RowOrder order;
  if (keys.empty() || n == 0) return order;

  // The last key first: every later pass is stable, so earlier keys decide
  // and file order breaks the remaining ties.
  RowOrder rank;
  RowOrder spare;
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    auto k = rank_key(doc, *key);
    if (!k) return std::unexpected(std::move(k.error()));
    if (order.empty() && (k->ranks <= kDirectRanks || k->ranks <= n)) {
      // Rows counted by rank, then placed straight into the order: one
      // more pass over the records instead of an array of ranks.
      std::vector<uint32_t> start(static_cast<size_t>(k->ranks) + 1, 0);
      Status counted = scan_ranks(fs, doc, result, stop, *key, *k, [&](uint64_t, uint32_t r) { ++start[r + 1]; });
      if (!counted) return std::unexpected(std::move(counted.error()));
      for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
      order.resize(n);
      uint32_t* const out = order.data();
      Status placed = scan_ranks(fs, doc, result, stop, *key, *k,
                                 [&](uint64_t p, uint32_t r) { out[start[r]++] = static_cast<uint32_t>(p); });
      if (!placed) return std::unexpected(std::move(placed.error()));
      continue;
    }
    rank.resize(n);
    spare.resize(n);
    uint32_t* const ranks = rank.data();
    Status scanned = scan_ranks(fs, doc, result, stop, *key, *k, [&](uint64_t p, uint32_t r) { ranks[p] = r; });
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    // Digits of at most 16 bits, as few passes as that allows.
    const unsigned bits = std::bit_width(k->null_rank);
    const unsigned passes = std::max(1u, (bits + 15) / 16);
    const unsigned digit = (bits + passes - 1) / passes;
    const uint32_t mask = digit == 0 ? 0 : static_cast<uint32_t>((uint64_t{1} << digit) - 1);
    for (unsigned pass = 0; pass < passes; ++pass) {
      counting_pass(rank, order, spare, pass * digit, mask);
      order.swap(spare);
      if (spare.size() != n) spare.resize(n);
    }
  }
  return order;
}

}  // namespace dravo
