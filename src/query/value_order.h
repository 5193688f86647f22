#pragma once
// The order of a field's values, for sorting results: values with a number
// (integers, numbers, duals) by that number before texts, -0 equal to 0,
// -∞ first and +∞ last among numbers, NaN after +∞; texts by Russian
// collation of their display text. Each value gets a rank once, so that
// rows are then ordered by small integers, never by comparing values.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "qvd/symbol_list.h"

namespace dravo {

struct ValueRanks {
  // rank[i]: the place of symbol i; equal values share a rank. Ranks run
  // from 0 to `distinct` - 1.
  std::vector<uint32_t> rank;
  uint32_t distinct = 0;
};

// Ranks the first `count` values of `values`. Fails only when the
// collator cannot be had.
Result<ValueRanks> rank_values(const SymbolList& values, size_t count);

}  // namespace dravo
