#pragma once
// How many rows of the document's query result hold each value of a field.

#include <cstdint>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "base/stop.h"
#include "document/open_document.h"

namespace dravo {

// One count per symbol of the field, then the rows where it is null; over
// every record of the file while no load is configured. Counted in one
// pass over the result's records the first time, then kept in the
// document until its result changes.
Result<const OpenDocument::ValueCounts*> result_value_counts(FileSystem& fs, OpenDocument& document,
                                                         uint64_t field_index, const StopCheck& stop);

}  // namespace dravo
