#pragma once
// Query requests, their status and their pages. Members are declared in the
// order they are written on the wire.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qvd/cell_value.h"

namespace dravo {

// A page's rows, every row as wide as the first, in one block of cells: a
// page of a thousand rows is one allocation instead of a thousand. Rows
// read as spans of their cells.
class PageRows {
 public:
  using Row = std::span<const CellValue>;

  class const_iterator {
   public:
    const_iterator(const PageRows* rows, size_t at) : rows_(rows), at_(at) {}
    Row operator*() const { return (*rows_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    const PageRows* rows_;
    size_t at_;
  };

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t width() const { return width_; }
  Row operator[](size_t row) const { return Row(cells_).subspan(row * width_, width_); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }

  // Starts over with rows of `width` cells, room made for `rows` of them.
  void reset(size_t width, size_t rows = 0) {
    cells_.clear();
    cells_.reserve(width * rows);
    width_ = width;
    count_ = 0;
  }
  void clear() { reset(width_); }
  // A new row of null cells, to be filled in place.
  std::span<CellValue> add_row() {
    cells_.resize(cells_.size() + width_);
    ++count_;
    return std::span(cells_).subspan(cells_.size() - width_, width_);
  }
  // Every cell, row after row, for filling in place.
  std::span<CellValue> cells() { return cells_; }
  // A row given whole; the first row of an empty page sets the width, and
  // a later row is cut or filled with nulls to it.
  void push_back(std::initializer_list<CellValue> row) {
    if (count_ == 0) reset(row.size());
    std::span<CellValue> cells = add_row();
    std::copy_n(row.begin(), std::min(row.size(), width_), cells.begin());
  }

 private:
  std::vector<CellValue> cells_;
  size_t width_ = 0;
  size_t count_ = 0;
};

struct RowsPage {
  uint64_t offset = 0;
  uint64_t limit = 0;
  uint64_t total = 0;
  // The fields asked for, ascending and once each, when rows hold only
  // their cells, in this order: a header of thousands of fields would
  // otherwise send a cell of every field in every row. Left out when rows
  // hold a cell of every field, null where not asked for.
  std::optional<std::vector<uint64_t>> field_indices;
  PageRows rows;
};

struct FieldValueOption {
  std::string key;
  std::string label;
  std::optional<uint64_t> count;  // rows that hold the value; left out unless asked
};

struct FieldValuesPage {
  std::vector<FieldValueOption> values;
  bool has_more = false;
};

struct ValueFilter {
  uint64_t field_index = 0;
  std::string mode;  // "include" or "exclude", checked by the query engine
  std::vector<std::string> values;
};

// One key of a result's order.
struct SortKey {
  uint64_t field_index = 0;
  bool descending = false;
};

struct QueryRequest {
  std::optional<uint64_t> row_limit;  // absent: no limit
  std::vector<ValueFilter> value_filters;
  std::vector<SortKey> sort;  // empty: file order
};

// A value and the rows of the result that hold it.
struct ValueCount {
  std::string key;
  std::string label;
  uint64_t count = 0;
};

// The texts of two ends, as a field's date or time format shows them.
struct RangeLabels {
  std::string from;
  std::string to;
};

struct HistogramBin {
  double from = 0.0;
  double to = 0.0;
  uint64_t count = 0;
  std::optional<RangeLabels> labels;  // left out unless the field's format shows its numbers
};

struct NumericLabels {
  std::string min;
  std::string max;
  std::string mean;
  std::string p25;
  std::string p50;
  std::string p75;
};

// Over the rows whose value has a finite number.
struct NumericProfile {
  uint64_t count = 0;
  double min = 0.0;
  double max = 0.0;
  double mean = 0.0;
  double p25 = 0.0;
  double p50 = 0.0;
  double p75 = 0.0;
  std::vector<HistogramBin> histogram;
  // The figures as the field's date or time format shows them; left out
  // unless asked for and the field has such a format.
  std::optional<NumericLabels> labels;
};

// Over the rows whose value carries a text, in characters.
struct TextLengthProfile {
  uint64_t min = 0;
  uint64_t max = 0;
  double mean = 0.0;
};

struct FieldProfile {
  uint64_t field_index = 0;
  uint64_t rows = 0;
  uint64_t null_count = 0;
  uint64_t distinct_count = 0;
  std::vector<ValueCount> top_values;
  std::optional<NumericProfile> numeric;
  std::optional<TextLengthProfile> text_length;
};

struct QueryStatus {
  uint64_t total = 0;
  uint64_t source_total = 0;
  bool filtered = false;
  std::string load_mode;  // "full", "single-field" or "combined"
  std::optional<uint64_t> lead_field_index;  // left out when absent
};

}  // namespace dravo
