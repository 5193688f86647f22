#pragma once
// What the open document's rows are, as the last load chose them.

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "base/zeroed_memory.h"

namespace dravo {

// Row numbers of a result, four bytes each.
using RowOrder = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;

// Record numbers, ascending: the rows a filter let through. Millions of
// them take their memory in huge pages.
using RecordNumbers = std::vector<uint64_t, LargeBlockAllocator<uint64_t>>;

struct QueryResult {
  // Nothing chosen yet: a freshly opened document.
  struct NotConfigured {
    friend bool operator==(const NotConfigured&, const NotConfigured&) = default;
  };
  // The first `count` records of the file, in file order.
  struct LeadingRows {
    uint64_t count = 0;
    friend bool operator==(const LeadingRows&, const LeadingRows&) = default;
  };
  // Ascending record numbers without repetitions.
  struct MatchingRecords {
    RecordNumbers records;
    friend bool operator==(const MatchingRecords&, const MatchingRecords&) = default;
  };

  std::variant<NotConfigured, LeadingRows, MatchingRecords> state;
  // A sorted result: row i is the state's row order[i]. Empty when the
  // rows keep file order. Four bytes a row, so sorting refuses results of
  // 2^32 rows or more.
  RowOrder order;

  bool configured() const { return !std::holds_alternative<NotConfigured>(state); }

  // Rows of the result in file order, before any sort.
  uint64_t rows() const {
    if (const auto* leading = std::get_if<LeadingRows>(&state)) return leading->count;
    if (const auto* matching = std::get_if<MatchingRecords>(&state)) return matching->records.size();
    return 0;
  }

  // The record number of the state's row `position` (file order).
  uint64_t record_at_position(uint64_t position) const {
    if (const auto* matching = std::get_if<MatchingRecords>(&state)) return matching->records[position];
    return position;
  }

  // The record number of row `row` as the result is ordered.
  uint64_t record_at(uint64_t row) const {
    return record_at_position(order.empty() ? row : uint64_t{order[row]});
  }

  friend bool operator==(const QueryResult&, const QueryResult&) = default;
};

}  // namespace dravo
