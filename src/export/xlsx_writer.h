#pragma once
// The result as an Excel workbook of one sheet, written by libxlsxwriter in
// its constant-memory mode: each row goes to disk as soon as the next one
// begins, whatever the row count.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "base/result.h"
#include "export/export_source.h"

namespace dravo {

// Excel's sheet: 1,048,576 rows of which the first holds the field names,
// and 16,384 columns; a cell holds at most 32,767 characters (UTF-16 units).
inline constexpr uint64_t kExcelMaxDataRows = 1'048'575;
inline constexpr uint64_t kExcelMaxColumns = 16'384;
inline constexpr size_t kExcelMaxCellUnits = 32'767;

// Refuses, before anything is written, a result that does not fit a sheet.
Status check_excel_limits(uint64_t rows, uint64_t fields);

// `name` as a sheet name: characters Excel forbids ([ ] : * ? / \) and
// control characters, which no XML attribute may hold, replaced by "_",
// cut to 31 characters, never empty.
std::string excel_sheet_name(std::string_view name);

// The longest prefix of the UTF-8 `text` of at most `units` UTF-16 units,
// never cutting a character.
std::string_view cut_to_utf16_units(std::string_view text, size_t units);

// Appends `text` for the library to write into a cell. Excel reads
// "_xHHHH_" (H a hex digit of either case) in a cell as the character
// HHHH, and the library writes control characters other than tab and line
// feed so, but leaves such a run of the text itself as it is: its
// underscore is escaped here ("_x000D_" becomes "_x005F_x000D_").
void append_excel_text(std::string& out, std::string_view text);

// What a cell holds of `value`, into `out` as append_excel_text() gives
// it: cut to kExcelMaxCellUnits of the text's own characters, the escapes
// added after. The library counts the escapes added here (not its own)
// against its limit of 32,767 characters, so a text that passes it only
// by them, a rare one, loses as many characters more from its end.
// Returns the bytes of `value` kept.
size_t excel_cell_text(std::string_view value, std::string& out);

struct XlsxWritten {
  uint64_t truncated_cells = 0;
};

// Writes the workbook to `path`, which the library opens itself. `folder`
// takes the library's own temporary files. Ends with kCancelledMessage
// soon after a stop request, leaving `path` to the caller to delete.
Result<XlsxWritten> write_xlsx(ExportSource& source, const Path& path, const Path& folder,
                               const ExportProgress& progress);

}  // namespace dravo
