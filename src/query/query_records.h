#pragma once
// Query requests, their status and their pages. Members are declared in the
// order they are written on the wire.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qvd/cell_value.h"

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
  std::vector<std::vector<CellValue>> rows;
};

struct FieldValueOption {
  std::string key;
  std::string label;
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

struct QueryRequest {
  std::optional<uint64_t> row_limit;  // absent: no limit
  std::vector<ValueFilter> value_filters;
};

struct QueryStatus {
  uint64_t total = 0;
  uint64_t source_total = 0;
  bool filtered = false;
  std::string load_mode;  // "full", "single-field" or "combined"
  std::optional<uint64_t> lead_field_index;  // left out when absent
};

}  // namespace dravo
