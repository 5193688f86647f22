#include "query/sort.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "query/result_scan.h"
#include "query/shared_work.h"
#include "query/value_order.h"

namespace dravo {

namespace {

// One key as the rows are ranked by it: its field's ranks, as kept with
// the field's values, read the key's way round.
struct KeyRanks {
  const ValueRanks* values = nullptr;
  bool descending = false;
  uint32_t null_rank = 0;  // last in both directions
  uint32_t ranks = 0;      // null_rank + 1
};

// The field's ranks, made when first asked for and kept with its values,
// or alone for a table too large to keep: from the list where the cache
// holds it whole, else from one pass over the stored table.
Result<KeyRanks> rank_key(FileSystem& fs, OpenDocument& doc, const SortKey& key, const StopCheck& stop) {
  auto cached = doc.symbol_cache.find(key.field_index);
  if (cached == doc.symbol_cache.end() || !cached->second.ranks) {
    const QvdFieldHeader& field = doc.header.fields[static_cast<size_t>(key.field_index)];
    const StopCheck stops = stop.with(doc.stop);
    Result<ValueRanks> ranked;
    if (cached != doc.symbol_cache.end() && cached->second.complete) {
      ranked = rank_values(cached->second.values, field.NoOfSymbols, stops);
    } else {
      std::unique_ptr<ReadFile> opened;
      ReadFile* file = doc.data_file.get();
      if (file == nullptr) {
        auto o = fs.open_read(doc.path);
        if (!o) return fail("Не удалось открыть QVD", o.error());
        opened = std::move(*o);
        file = opened.get();
      }
      // The pass learns where the values start, as a whole read would.
      auto [entry, added] = doc.symbol_cache.try_emplace(key.field_index);
      if (added) entry->second.positions.stride = position_stride(doc, field);
      ranked = rank_stored_values(*file, doc.header_size, field, stops, &entry->second.positions);
      if (!ranked && added) doc.symbol_cache.erase(entry);
    }
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    cached = doc.symbol_cache.try_emplace(key.field_index).first;
    cached->second.ranks = std::move(*ranked);
  }
  FieldSymbols& symbols = cached->second;
  KeyRanks k;
  k.values = &*symbols.ranks;
  k.descending = key.descending;
  k.null_rank = k.values->distinct;
  k.ranks = k.values->distinct + 1;
  return k;
}

// Calls `f` with the key's rank of a symbol as a function made for the
// kind of ranks and the direction, so that the passes over the records
// test neither for each row.
template <class F>
decltype(auto) with_rank_of(const KeyRanks& k, F&& f) {
  const uint32_t* const rank = k.values->rank.data();
  const uint32_t last = k.values->distinct - 1;  // only used where there are values
  if (k.values->in_place()) {
    if (k.descending) return f([last](uint64_t symbol) { return last - static_cast<uint32_t>(symbol); });
    return f([](uint64_t symbol) { return static_cast<uint32_t>(symbol); });
  }
  if (k.descending) return f([rank, last](uint64_t symbol) { return last - rank[symbol]; });
  return f([rank](uint64_t symbol) { return rank[symbol]; });
}

// Hands every row of the result with its rank by `key` to a visit, in one
// pass over the records, while the visit answers true; the rows are cut
// into `parts` (scan_result_parts), each part's in file order to a visit
// of its own, visit_of(part). Answers whether the pass went through.
template <class VisitOf>
Result<bool> scan_ranks(FileSystem& fs, OpenDocument& doc, const QueryResult& result, const StopCheck& stop,
                        const SortKey& key, const KeyRanks& k, size_t parts, const VisitOf& visit_of) {
  const FieldDecoder decoder(doc.header.fields[static_cast<size_t>(key.field_index)], doc.header.RecordByteSize);
  const uint64_t loaded = k.values->values;
  const uint32_t null_rank = k.null_rank;
  std::atomic<bool> through{true};
  Status scanned = with_rank_of(k, [&](auto rank_of) {
    // Everything a row takes is inlined into the loop over the block (the
    // visit is called twice in it, which would keep it out of line), and
    // what the loop reads is copied in first, where the visit's writes
    // cannot touch it: it stays in registers.
    auto each_block = [&](size_t part, const ScanBlock& block) __attribute__((flatten)) -> Result<bool> {
      const ScanBlock b = block;
      const FieldDecoder d = decoder;
      auto v = visit_of(part);
      auto rows = [&](auto record_of) -> Result<bool> {
        for (uint64_t p = b.begin; p < b.end; ++p) {
          const std::byte* record = record_of(p);
          const int64_t symbol = d.index(record);
          if (symbol >= 0 && static_cast<uint64_t>(symbol) < loaded) [[likely]] {
            if (!v(p, rank_of(static_cast<uint64_t>(symbol)))) {
              through.store(false, std::memory_order_relaxed);
              return false;
            }
          } else if (symbol == FieldDecoder::kNull) {
            if (!v(p, null_rank)) {
              through.store(false, std::memory_order_relaxed);
              return false;
            }
          } else {
            return decoder.failure(record, b.record_number(p));
          }
        }
        return true;
      };
      if (b.matching != nullptr) return rows([&](uint64_t p) { return b.record(p); });
      return rows([bytes = b.bytes, first = b.first, size = b.record_size](uint64_t p) {
        return bytes + (p - first) * size;
      });
    };
    return scan_result_parts(fs, doc, result, stop, parts, each_block);
  });
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  return through.load(std::memory_order_relaxed);
}

// As above, in one part, to `visit`.
template <class Visit>
Result<bool> scan_ranks(FileSystem& fs, OpenDocument& doc, const QueryResult& result, const StopCheck& stop,
                        const SortKey& key, const KeyRanks& k, const Visit& visit) {
  return scan_ranks(fs, doc, result, stop, key, k, 1, [&visit](size_t) { return visit; });
}

// Where no two values share a rank and no two rows hold the same value,
// each rank belongs to one row at most: one pass puts every row at its
// rank, and the order is the places the rows took, in turn, then the nulls
// in file order, with no counting. Nothing when two rows turn out to hold
// the same value: the pass ends at the second.
Result<std::optional<RowOrder>> order_by_unique_ranks(FileSystem& fs, OpenDocument& doc, const QueryResult& result,
                                                      const StopCheck& stop, const SortKey& key, const KeyRanks& k,
                                                      size_t n) {
  const uint32_t places = k.values->distinct;
  RowOrder order(places);
  std::vector<uint64_t> taken((static_cast<size_t>(places) + 63) / 64, 0);  // a bit a place
  RowOrder nulls;
  uint32_t* const place = order.data();
  uint64_t* const taken_bits = taken.data();
  auto put = [place, taken_bits, null_rank = k.null_rank, &nulls](uint64_t p, uint32_t r) {
    if (r == null_rank) [[unlikely]] {
      nulls.push_back(static_cast<uint32_t>(p));
      return true;
    }
    uint64_t& word = taken_bits[r / 64];
    const uint64_t bit = uint64_t{1} << (r % 64);
    if ((word & bit) != 0) return false;
    word |= bit;
    place[r] = static_cast<uint32_t>(p);
    return true;
  };
  auto through = scan_ranks(fs, doc, result, stop, key, k, put);
  if (!through) return std::unexpected(std::move(through.error()));
  if (!*through) return std::nullopt;
  const size_t placed = n - nulls.size();
  if (placed < places) {
    // The places the rows took, moved down in turn over the empty ones.
    size_t next = 0;
    for (size_t w = 0; w < taken.size(); ++w) {
      for (uint64_t bits = taken[w]; bits != 0; bits &= bits - 1) {
        place[next++] = place[w * 64 + static_cast<size_t>(std::countr_zero(bits))];
      }
    }
  }
  std::copy(nulls.begin(), nulls.end(), order.begin() + static_cast<ptrdiff_t>(placed));
  order.resize(n);
  // The result keeps its order: the room of places no row took goes back.
  if (order.capacity() - n > n / 8) order.shrink_to_fit();
  return order;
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

// Rows are put at their unique ranks while the places are at most this
// many to a row: the places cost 4 bytes each, no more than the array of
// ranks and the spare order of the digit passes would.
constexpr uint64_t kMostPlacesPerRow = 3;

// The order by the last key straight from the records: its rows counted
// by rank, then placed. Shared out, each part of the rows counts into
// counts of its own and places its rows after those of the parts before
// it with the same rank, so the order is the same; the counts cost 4 bytes
// a rank a part, and the parts are kept so few that they cost no more
// than 4 bytes a row.
Result<RowOrder> order_by_counts(FileSystem& fs, OpenDocument& doc, const QueryResult& result, const StopCheck& stop,
                                 const SortKey& key, const KeyRanks& k, size_t n, const SortSharing& sharing) {
  const size_t parts =
      std::min(shared_parts(n, sharing.rows_each, sharing), std::max<size_t>(1, n / static_cast<size_t>(k.ranks)));
  const auto ranks = static_cast<size_t>(k.ranks);
  // Zeros straight from the system, in huge pages where it has them: the
  // part's own thread first touches them.
  std::vector<ZeroedArray<uint32_t>> counts;
  for (size_t part = 0; part < parts; ++part) {
    auto zeros = ZeroedArray<uint32_t>::allocate(ranks);
    if (!zeros) return fail("Недостаточно памяти для сортировки");
    counts.push_back(std::move(*zeros));
  }
  // Where no two values share a rank, rows are counted by their symbol
  // instead, which saves looking up the rank of every row in both passes
  // (the ranks of millions of values lie far beyond the cache); the counts
  // are then taken in the order of their symbols' ranks.
  ValueRanks same_place;
  KeyRanks by = k;
  std::vector<uint32_t, UninitializedAllocator<uint32_t>> symbol_at;  // the symbol at each place of the key's order
  if (k.values->unique() && !k.values->in_place()) {
    same_place.distinct = same_place.values = k.values->values;
    by.values = &same_place;
    by.descending = false;
    symbol_at.resize(k.values->distinct);
    const uint32_t* const rank = k.values->rank.data();
    const size_t values = symbol_at.size();
    run_parts(parts, [&](size_t part) {
      for (size_t v = values / parts * part + values % parts * part / parts,
                  end = values / parts * (part + 1) + values % parts * (part + 1) / parts;
           v < end; ++v) {
        symbol_at[k.descending ? k.null_rank - 1 - rank[v] : rank[v]] = static_cast<uint32_t>(v);
      }
    });
  }
  // The null place, last, is the same either way.
  auto slot_at = [&symbol_at](size_t place) -> size_t { return place < symbol_at.size() ? symbol_at[place] : place; };
  auto counted = scan_ranks(fs, doc, result, stop, key, by, parts, [&counts](size_t part) {
    return [count = counts[part].data()](uint64_t, uint32_t r) {
      ++count[r];
      return true;
    };
  });
  if (!counted) return std::unexpected(std::move(counted.error()));
  // Each count becomes where its part's first row of that rank goes: after
  // every row of a lower rank, then after the same rank's rows of the parts
  // before. Ranks are cut into spans done at once, each from the total of
  // the spans before it.
  const size_t spans = parts;
  std::vector<uint64_t> span_start(spans + 1, 0);
  auto span_begin = [&](size_t s) { return ranks / spans * s + ranks % spans * s / spans; };
  run_parts(spans, [&](size_t s) {
    uint64_t total = 0;
    for (size_t r = span_begin(s); r < span_begin(s + 1); ++r) {
      const size_t slot = slot_at(r);
      for (const auto& count : counts) total += count[slot];
    }
    span_start[s + 1] = total;
  });
  for (size_t s = 1; s <= spans; ++s) span_start[s] += span_start[s - 1];
  run_parts(spans, [&](size_t s) {
    auto next = static_cast<uint32_t>(span_start[s]);
    for (size_t r = span_begin(s); r < span_begin(s + 1); ++r) {
      const size_t slot = slot_at(r);
      for (const auto& count : counts) next += std::exchange(count[slot], next);
    }
  });
  RowOrder order(n);
  uint32_t* const out = order.data();
  auto placed = scan_ranks(fs, doc, result, stop, key, by, parts, [&counts, out](size_t part) {
    return [out, next = counts[part].data()](uint64_t p, uint32_t r) {
      out[next[r]++] = static_cast<uint32_t>(p);
      return true;
    };
  });
  if (!placed) return std::unexpected(std::move(placed.error()));
  return order;
}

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
  const SortSharing sharing = sort_sharing();
  RowOrder rank;
  RowOrder spare;
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    auto k = rank_key(fs, doc, *key, stop);
    if (!k) return std::unexpected(std::move(k.error()));
    if (order.empty() && k->values->unique() && n <= k->values->distinct &&
        k->values->distinct <= kMostPlacesPerRow * uint64_t{n}) {
      auto placed = order_by_unique_ranks(fs, doc, result, stop, *key, *k, n);
      if (!placed) return std::unexpected(std::move(placed.error()));
      if (*placed) {
        order = std::move(**placed);
        continue;
      }
    }
    if (order.empty() && (k->ranks <= kDirectRanks || k->ranks <= n)) {
      auto counted = order_by_counts(fs, doc, result, stop, *key, *k, n, sharing);
      if (!counted) return std::unexpected(std::move(counted.error()));
      order = std::move(*counted);
      continue;
    }
    rank.resize(n);
    spare.resize(n);
    uint32_t* const ranks = rank.data();
    auto scanned = scan_ranks(fs, doc, result, stop, *key, *k, [ranks](uint64_t p, uint32_t r) {
      ranks[p] = r;
      return true;
    });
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
