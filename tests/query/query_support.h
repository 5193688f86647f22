#pragma once
// Shared by the query tests: opening a file into a document slot, and
// short forms for requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/file_system.h"
#include "commands/records.h"
#include "document/app_state.h"
#include "query/query.h"

namespace dravo::testing {

// Opens `path` into `slot` the way open_qvd does; fails the test otherwise.
// The document reads through a handle opened by `fs`.
inline void open_into(DocumentSlot& slot, const Path& path, FileSystem& fs = os_file_system()) {
  auto identity = check_open_path(fs, path);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  auto doc = read_document(fs, path, *identity);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto guard = slot.lock();
  ASSERT_TRUE(guard.has_value());
  **guard = std::move(*doc);
}

// The numbers of a record set, in order.
inline RecordNumbers numbers_of(const RecordSet& set) {
  RecordNumbers out(static_cast<size_t>(set.size()));
  RecordSet::Cursor c = set.cursor(0);
  for (uint64_t& n : out) n = c.next();
  return out;
}

inline ValueFilter include(uint64_t field, std::vector<std::string> values) {
  return {field, "include", std::move(values)};
}

inline ValueFilter exclude(uint64_t field, std::vector<std::string> values) {
  return {field, "exclude", std::move(values)};
}

inline QueryRequest request(std::vector<ValueFilter> filters, std::optional<uint64_t> row_limit = std::nullopt) {
  return {row_limit, std::move(filters), {}};
}

// The cell of `field` in a row of `page`; a field not asked for has none.
inline const PageCell& cell_of(const RowsPage& page, PageRows::Row row, size_t field) {
  size_t at = field;
  if (page.field_indices) {
    const auto& asked = *page.field_indices;
    at = static_cast<size_t>(std::find(asked.begin(), asked.end(), field) - asked.begin());
  }
  if (at >= row.size()) throw std::out_of_range("no cell of field " + std::to_string(field));
  return row[at];
}

// The display texts of one field over a page's rows.
inline std::vector<std::string> column(const RowsPage& page, size_t field) {
  std::vector<std::string> out;
  for (const auto& row : page.rows) out.emplace_back(cell_of(page, row, field).display);
  return out;
}

}  // namespace dravo::testing
