#pragma once
// Ordering a query result by up to three fields.

#include <cstdint>
#include <span>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "base/stop.h"
#include "document/open_document.h"
#include "query/query_records.h"

namespace dravo {

inline constexpr size_t kMaxSortKeys = 3;

// Checks the keys against the document's fields: a field out of range,
// more than kMaxSortKeys keys or a field named twice fail.
Status check_sort_keys(const OpenDocument& document, std::span<const SortKey> keys);

// The order of `result`'s rows (positions before any sort) by `keys`, the
// first deciding, ties by the next, then file order. A field's values are
// ranked by the first sort by it, from its list where the cache holds it
// whole, else from one pass over its stored table (a table too large to
// keep: 8 bytes a value for numbers, the texts alone for texts), and the
// ranks kept in the cache, so that later sorts by it, either way round and
// whatever the filters, rank nothing and read no list; the rows are
// then ordered by rank with counting sorts, so the work is linear in the
// rows, and passes over many rows are shared out over threads, each part of
// the rows with counts of its own (at most 4 bytes a row for them all).
// The last key, where no two of its values are equal and it has no
// fewer values than the result has rows and at most three times as many
// (a unique id, say), puts each row at its rank in one pass over the
// records, into an order of 4 bytes a value with a bit a value for the
// places taken; should two rows share a value after all, it is sorted as
// below. The last key is sorted straight from two passes over the records
// (count, then place), touching the order itself (4 bytes a row) and a
// count per value, where the key has no more values than the result has
// rows (or few values). Otherwise, and for every further key, each row's
// rank is read once into an array and the order is sorted by it in passes
// of 16-bit digits: 12 bytes a row at the peak. Fails for results of 2^32
// rows or more.
Result<RowOrder> sort_result(FileSystem& fs, OpenDocument& document, const QueryResult& result,
                                          std::span<const SortKey> keys, const StopCheck& stop);

}  // namespace dravo
