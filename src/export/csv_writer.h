#pragma once
// The result as CSV (RFC 4180): a heading row of field names, then one line
// per row of the texts the grid shows, lines ended by CR LF, UTF-8.

#include <string>
#include <string_view>

#include "base/result.h"
#include "export/export_records.h"
#include "export/export_source.h"
#include "export/output_buffer.h"
#include "qvd/symbol_list.h"

namespace dravo {

// Appends `cell` as one CSV field: in quotes, with quotes doubled, when it
// holds the separator, a quote, CR or LF, or begins or ends with a blank.
void append_csv_field(std::string& out, std::string_view cell, char separator);

// Appends the text the grid shows for `value` (what cell_from_symbol
// displays), without building a cell.
void append_display_text(std::string& out, const SymbolValue& value);

Status write_csv(ExportSource& source, OutputBuffer& out, const CsvOptions& options, const ExportProgress& progress);

}  // namespace dravo
