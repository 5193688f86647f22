#pragma once
// What the open document's rows are, as the last load chose them.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/zeroed_memory.h"
#include "query/record_set.h"

namespace dravo {

// Row numbers of a result, four bytes each.
using RowOrder = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;

// A result's row order. Never changed once made, so that the result's
// copies (a save's snapshot) share it: a sorted result of many millions of
// rows holds four bytes a row.
class SharedRowOrder {
 public:
  SharedRowOrder() = default;
  SharedRowOrder& operator=(RowOrder order) {
    rows_ = order.empty() ? nullptr : std::make_shared<const RowOrder>(std::move(order));
    return *this;
  }

  bool empty() const { return rows_ == nullptr; }
  size_t size() const { return rows_ ? rows_->size() : 0; }
  const uint32_t& operator[](size_t i) const { return (*rows_)[i]; }

  friend bool operator==(const SharedRowOrder& a, const SharedRowOrder& b) {
    return a.rows_ == b.rows_ || (a.rows_ && b.rows_ && *a.rows_ == *b.rows_);
  }

 private:
  std::shared_ptr<const RowOrder> rows_;
};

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
  // The records a filter let through. Never changed once made, so that
  // the result's copies (a save's snapshot) share them.
  struct MatchingRecords {
    std::shared_ptr<const RecordSet> records;

    static MatchingRecords of(RecordSet set) { return {std::make_shared<const RecordSet>(std::move(set))}; }
    friend bool operator==(const MatchingRecords& a, const MatchingRecords& b) {
      return a.records == b.records || (a.records && b.records && *a.records == *b.records);
    }
  };

  std::variant<NotConfigured, LeadingRows, MatchingRecords> state;
  // A sorted result: row i is the state's row order[i]. Empty when the
  // rows keep file order. Four bytes a row, so sorting refuses results of
  // 2^32 rows or more.
  SharedRowOrder order;

  bool configured() const { return !std::holds_alternative<NotConfigured>(state); }

  // Rows of the result in file order, before any sort.
  uint64_t rows() const {
    if (const auto* leading = std::get_if<LeadingRows>(&state)) return leading->count;
    if (const auto* matching = std::get_if<MatchingRecords>(&state)) return matching->records ? matching->records->size() : 0;
    return 0;
  }

  // The records a filter let through, or nothing where the rows are the
  // first records of the file.
  const RecordSet* matching() const {
    const auto* m = std::get_if<MatchingRecords>(&state);
    if (m == nullptr || !m->records || m->records->form() == RecordSet::Form::kLeading) return nullptr;
    return m->records.get();
  }

  // The record number of the state's row `position` (file order).
  uint64_t record_at_position(uint64_t position) const {
    if (const RecordSet* set = matching()) return set->at(position);
    return position;
  }

  // The record number of row `row` as the result is ordered.
  uint64_t record_at(uint64_t row) const {
    return record_at_position(order.empty() ? row : uint64_t{order[row]});
  }

  // The record numbers of rows from `row` on, one after another: in file
  // order a walk, with no search past the first.
  class RowCursor {
   public:
    uint64_t next() {
      if (!result_->order.empty()) return result_->record_at(row_++);
      if (set_ != nullptr) return records_.next();
      return row_++;
    }

   private:
    friend struct QueryResult;
    const QueryResult* result_ = nullptr;
    const RecordSet* set_ = nullptr;
    uint64_t row_ = 0;
    RecordSet::Cursor records_;
  };
  RowCursor rows_from(uint64_t row) const {
    RowCursor c;
    c.result_ = this;
    c.row_ = row;
    if (order.empty()) {
      c.set_ = matching();
      if (c.set_ != nullptr) c.records_ = c.set_->cursor(row);
    }
    return c;
  }

  // The record numbers of `out.size()` rows from `row` on.
  void records_at(uint64_t row, std::span<uint64_t> out) const {
    if (const RecordSet* set = matching(); set != nullptr && order.empty()) return set->copy(row, out);
    RowCursor c = rows_from(row);
    for (uint64_t& record : out) record = c.next();
  }

  friend bool operator==(const QueryResult&, const QueryResult&) = default;
};

}  // namespace dravo
