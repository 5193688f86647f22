#pragma once
// The order of a field's values, for sorting results: values with a number
// (integers, numbers, duals) by that number before texts, -0 equal to 0,
// -∞ first and +∞ last among numbers, NaN after +∞; texts by Russian
// collation of their display text. Each value gets a rank once, so that
// rows are then ordered by small integers, never by comparing values.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "base/file_system.h"
#include "base/stop.h"
#include "base/zeroed_memory.h"
#include "qvd/qvd_header.h"
#include "qvd/symbol_table.h"
#include "qvd/symbol_list.h"

namespace dravo {

// A double's bits as an unsigned number in the order of the doubles:
// -0 taken as 0, every NaN after +∞.
inline uint64_t number_order(double d) {
  if (std::isnan(d)) return UINT64_MAX;
  if (d == 0.0) d = 0.0;
  const auto bits = std::bit_cast<uint64_t>(d);
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

struct ValueRanks {
  // rank[i]: the place of value i; equal values share a rank. Ranks run
  // from 0 to `distinct` - 1. Empty where every value is in its own place
  // already (value i ranks i): the values are in order, no two equal.
  std::vector<uint32_t, UninitializedAllocator<uint32_t>> rank;
  uint32_t distinct = 0;
  uint32_t values = 0;  // how many values were ranked

  bool in_place() const { return rank.empty(); }
  uint32_t of(size_t value) const { return in_place() ? static_cast<uint32_t>(value) : rank[value]; }
  // No two values share a rank.
  bool unique() const { return distinct == values; }
};

// Ranks the first `count` values of `values`: numbers by an LSD radix sort
// of their order keys, none at all when they are in order already; texts
// by their collation keys, made and sorted on several threads where there
// are many (shared_work.h). Fails when the collator cannot be had, and
// with kCancelledMessage soon after `stop` is requested.
Result<ValueRanks> rank_values(const SymbolList& values, size_t count, const StopCheck& stop = {});

// The same ranks for the whole table of `field`, from its stored entries
// rather than a list of its values: one pass that keeps nothing where the
// values are numbers in order, no two equal; else a second one, with 8
// bytes a value for the numbers' order and the texts alone as a list; `positions` (when
// given) learns where the values start on the way. Fails as the table's
// read does.
Result<ValueRanks> rank_stored_values(ReadFile& file, uint64_t header_size, const QvdFieldHeader& field,
                                     const StopCheck& stop = {}, SymbolPositions* positions = nullptr);

}  // namespace dravo
