#pragma once
// Query requests, their status and their pages. Members are declared in the
// order they are written on the wire.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query/page_rows.h"

namespace dravo {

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
