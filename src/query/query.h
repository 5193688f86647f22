#pragma once
// The query engine: how the open document's rows are loaded, paged and
// listed. Each operation takes the document lock for its whole work.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "base/stop.h"
#include "query/query_records.h"
#include "document/app_state.h"

namespace dravo {

// Long work ends with kCancelledMessage soon after `stop` or the
// document's own flag is requested, and then changes nothing.
Result<QueryStatus> configure_query(FileSystem& fs, DocumentSlot& slot, const QueryRequest& request,
                                    const StopCheck& stop = {});

// With `asked_fields_only`, each row holds the cells of the asked fields
// alone, as the page's field_indices list them; otherwise a cell of every
// field. With `field_formats`, plain numbers of date, time and interval
// fields show by their field's format (see qvd/number_format.h).
Result<RowsPage> get_rows(FileSystem& fs, DocumentSlot& slot, uint64_t offset, uint64_t limit,
                          const std::vector<uint64_t>& field_indices, const StopCheck& stop = {},
                          bool asked_fields_only = true, bool field_formats = false);

// With `with_counts`, each value tells how many rows of the result (of the
// file before the first load) hold it, and the most frequent come first;
// the counts take one pass over the result's records, kept until the
// result changes. Without, no record is read. Labels follow
// `field_formats` as cells do; keys stay those of the stored values, so
// filters are untouched by how values show.
Result<FieldValuesPage> get_field_values(FileSystem& fs, DocumentSlot& slot, uint64_t field_index,
                                         std::string_view search, uint64_t limit, const StopCheck& stop = {},
                                         bool with_counts = false, bool field_formats = false);

// The figures of one field over the result, from the same counts. With
// `field_formats`, its most frequent values are labelled as the value lists
// label them, and a date or time field's numeric figures carry their texts.
Result<FieldProfile> profile_field(FileSystem& fs, DocumentSlot& slot, uint64_t field_index,
                                   const StopCheck& stop = {}, bool field_formats = false);

}  // namespace dravo
