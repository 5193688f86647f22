#include "query/sort.h"

#include <algorithm>
#include <bit>
#include <string>

#include "query/result_scan.h"
#include "query/value_order.h"

namespace dravo {

namespace {

// One stable counting pass of the radix sort: `from` ordered by the digit
// (rank >> shift) & mask of each row's rank into `to`.
void counting_pass(const std::vector<uint32_t>& rank, const std::vector<uint32_t>& from, std::vector<uint32_t>& to,
                   unsigned shift, uint32_t mask) {
  std::vector<uint32_t> start(static_cast<size_t>(mask) + 2, 0);
  for (uint32_t row : from) ++start[((rank[row] >> shift) & mask) + 1];
  for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
  for (uint32_t row : from) to[start[(rank[row] >> shift) & mask]++] = row;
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

Result<std::vector<uint32_t>> sort_result(FileSystem& fs, OpenDocument& doc, const QueryResult& result,
                                          std::span<const SortKey> keys, const StopCheck& stop) {
  const uint64_t rows = result.rows();
  if (rows > UINT32_MAX) {
    return fail("Сортировка доступна для результатов не больше 4 294 967 295 строк. Задайте лимит строк или фильтр");
  }
  const auto n = static_cast<size_t>(rows);
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::vector<uint32_t> rank(n);
  std::vector<uint32_t> spare(n);

  // The last key first: each pass is stable, so earlier keys decide and
  // file order breaks the remaining ties.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    const auto cached = doc.symbol_cache.find(key->field_index);
    if (cached == doc.symbol_cache.end()) return fail("Не удалось получить загруженные значения поля");
    const QvdFieldHeader& field = doc.header.fields[static_cast<size_t>(key->field_index)];
    auto ranked = rank_values(cached->second.values, field.NoOfSymbols);
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    // Descending reverses the values; a null stays last either way.
    std::vector<uint32_t>& by_symbol = ranked->rank;
    if (key->descending) {
      for (uint32_t& r : by_symbol) r = ranked->distinct - 1 - r;
    }
    const uint32_t null_rank = ranked->distinct;
    const uint64_t loaded = by_symbol.size();

    const FieldDecoder decoder(field, doc.header.RecordByteSize);
    Status scanned = scan_result_records(fs, doc, result, stop, [&](const ScanBlock& block) -> Status {
      for (uint64_t p = block.begin; p < block.end; ++p) {
        const std::byte* record = block.record(p);
        const int64_t symbol = decoder.index(record);
        if (symbol >= 0 && static_cast<uint64_t>(symbol) < loaded) [[likely]] {
          rank[p] = by_symbol[static_cast<size_t>(symbol)];
        } else if (symbol == FieldDecoder::kNull) {
          rank[p] = null_rank;
        } else {
          return decoder.failure(record, block.record_number(p));
        }
      }
      return {};
    });
    if (!scanned) return std::unexpected(std::move(scanned.error()));

    // Digits of at most 16 bits: the counts stay in a core's cache.
    const unsigned bits = std::bit_width(null_rank);
    const unsigned passes = std::max(1u, (bits + 15) / 16);
    const unsigned digit = (bits + passes - 1) / passes;
    const uint32_t mask = digit == 0 ? 0 : static_cast<uint32_t>((uint64_t{1} << digit) - 1);
    for (unsigned pass = 0; pass < passes; ++pass) {
      counting_pass(rank, order, spare, pass * digit, mask);
      order.swap(spare);
    }
  }
  return order;
}

}  // namespace dravo
