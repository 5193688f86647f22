#pragma once
// The query engine: how the open document's rows are loaded, paged and
// listed. Each operation takes the document lock for its whole work.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "query/query_records.h"
#include "document/app_state.h"

namespace dravo {

Result<QueryStatus> configure_query(FileSystem& fs, DocumentSlot& slot, const QueryRequest& request);

Result<RowsPage> get_rows(FileSystem& fs, DocumentSlot& slot, uint64_t offset, uint64_t limit,
                          const std::vector<uint64_t>& field_indices);

Result<FieldValuesPage> get_field_values(FileSystem& fs, DocumentSlot& slot, uint64_t field_index,
                                         std::string_view search, uint64_t limit);

}  // namespace dravo
