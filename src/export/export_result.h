#pragma once
// Exporting the open document's current result (its rows in result order,
// the chosen fields in the chosen order) to CSV, Excel or QVD. The file is
// written as a save writes one: to a temporary file beside the
// destination, flushed, then renamed over it, so a failure, a cancel or a
// killed process leaves the destination as it was.

#include <chrono>

#include "base/file_system.h"
#include "base/result.h"
#include "base/stop.h"
#include "document/app_state.h"
#include "export/export_records.h"
#include "export/export_source.h"
#include "query/symbol_loads.h"

namespace dravo {

inline constexpr const char* kExportOpenFileMessage = "Нельзя экспортировать в открытый файл";

// "csv", "xlsx" or "qvd".
const char* export_format_name(ExportFormat format);
Result<ExportFormat> parse_export_format(std::string_view name);

// The rows and chosen fields of `doc`'s result, what the writers read: for
// a text or Excel export every value of those fields, read through `loads`
// as one "symbols" phase of `stop`'s progress; a QVD export copies the
// values from the file as it writes them, and loads none. The document
// must stay locked meanwhile, and `loads` kept once the work that reads
// the source has succeeded.
Result<ExportSource> prepare_export_source(SymbolLoads& loads, OpenDocument& doc, const ExportRequest& request,
                                           const StopCheck& stop);

// Holds the document lock for the whole export. Ends with kCancelledMessage
// soon after `stop` or the document's own flag is requested, and then
// leaves no temporary file. `progress` hears of the rows written.
Result<ExportSummary> export_result(FileSystem& fs, DocumentSlot& slot, const ExportRequest& request,
                                    const StopCheck& stop, const ExportProgress& progress);

}  // namespace dravo
