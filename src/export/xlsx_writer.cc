#include "export/xlsx_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "export/csv_writer.h"
#include "qvd/number_format.h"

namespace dravo {

namespace {

struct WorkbookDeleter {
  void operator()(lxw_workbook* w) const { lxw_workbook_free(w); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookDeleter>;

// Length in bytes of the UTF-8 sequence led by `lead`, 1 for a stray byte.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Excel's number format for a field's date, time or interval numbers:
// the field's own layout where the grid can show it, else one by the type.
std::optional<std::string> excel_date_format(const QvdNumberFormat& format) {
  if (auto layout = DateTimeFormat::of(format)) return layout->excel_code();
  if (format.Type == "DATE") return "yyyy-mm-dd";
  if (format.Type == "TIME") return "hh:mm:ss";
  if (format.Type == "INTERVAL") return "[h]:mm:ss";
  if (format.Type == "TIMESTAMP") return "yyyy-mm-dd hh:mm:ss";
  return std::nullopt;
}

// A control character the library writes as its escape "_xHHHH_": XML
// cannot hold it, save tab and line feed.
bool escaped_by_library(char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n'; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the underscore at `at` would be read as the start of an escape
// once the text is written: "_x", four hex digits, then the run's own
// underscore or a control character, whose escape begins with one.
bool begins_escape(std::string_view text, size_t at) {
  if (text.size() - at < 7 || text[at + 1] != 'x') return false;
  for (size_t i = at + 2; i < at + 6; ++i) {
    if (!is_hex_digit(text[i])) return false;
  }
  return text[at + 6] == '_' || escaped_by_library(text[at + 6]);
}

// Characters as the library counts them against its limit: the bytes that
// do not continue a UTF-8 sequence.
size_t library_length(std::string_view text) {
  return static_cast<size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// `text` without its last `count` characters, counted as the library does.
std::string_view drop_last(std::string_view text, size_t count) {
  size_t end = text.size();
  for (; count > 0 && end > 0; --count) {
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0) --end;
  }
  return text.substr(0, end);
}

std::unexpected<std::string> excel_failure(lxw_error error) {
  return fail("Не удалось записать файл Excel", lxw_strerror(error));
}

}  // namespace

Status check_excel_limits(uint64_t rows, uint64_t fields) {
  if (rows > kExcelMaxDataRows) {
    return fail("Excel вмещает не более 1 048 575 строк данных; отберите строки фильтром или выберите CSV");
  }
  if (fields > kExcelMaxColumns) return fail("Excel вмещает не более 16 384 полей; скройте лишние поля");
  return {};
}

std::string_view cut_to_utf16_units(std::string_view text, size_t units) {
  size_t used = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    const size_t cost = length == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
    if (used + cost > units || at + length > text.size()) break;
    used += cost;
    at += length;
  }
  return text.substr(0, at);
}

std::string excel_sheet_name(std::string_view name) {
  std::string out;
  for (char c : cut_to_utf16_units(name, 31)) {
    const bool refused =
        static_cast<unsigned char>(c) < 0x20 || std::string_view("[]:*?/\\").find(c) != std::string_view::npos;
    out.push_back(refused ? '_' : c);
  }
  // Excel refuses a name that begins or ends with an apostrophe, and keeps
  // "History" for itself.
  if (!out.empty() && out.front() == '\'') out.front() = '_';
  if (!out.empty() && out.back() == '\'') out.back() = '_';
  if (out.empty() || out == "History" || out == "history") out = "Данные";
  return out;
}

void append_excel_text(std::string& out, std::string_view text) {
  size_t plain = 0;  // where the bytes not yet appended begin
  for (size_t i = text.find('_'); i != std::string_view::npos; i = text.find('_', i + 1)) {
    if (!begins_escape(text, i)) continue;
    out.append(text.substr(plain, i - plain));
    out.append("_x005F_");
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

size_t excel_cell_text(std::string_view value, std::string& out) {
  std::string_view kept = cut_to_utf16_units(value, kExcelMaxCellUnits);
  out.clear();
  append_excel_text(out, kept);
  // The library counts these escapes against Excel's limit too (a text of
  // fewer bytes cannot pass it). Each character dropped shortens the text
  // by at least itself, and a cut makes no new run, so one more cut is
  // enough.
  const size_t length = out.size() > kExcelMaxCellUnits ? library_length(out) : 0;
  if (length > kExcelMaxCellUnits) {
    kept = drop_last(kept, length - kExcelMaxCellUnits);
    out.clear();
    append_excel_text(out, kept);
  }
  return kept.size();
}

Result<XlsxWritten> write_xlsx(ExportSource& source, const Path& path, const Path& folder,
                               const ExportProgress& progress) {
  if (Status s = check_excel_limits(source.rows, source.columns.size()); !s) return std::unexpected(s.error());
  std::string tmpdir = folder.empty() ? std::string(".") : folder.native();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  // The library's own scratch files go beside the export, not into a
  // /tmp that may live in memory.
  options.tmpdir = tmpdir.data();
  // A sheet of this many cells may pass the 4 GB a plain zip entry holds.
  options.use_zip64 = source.rows * source.columns.size() > 50'000'000 ? LXW_TRUE : LXW_FALSE;
  Workbook workbook(workbook_new_opt(path.c_str(), &options));
  if (!workbook) return fail("Не удалось создать файл Excel");

  const std::string sheet_name = excel_sheet_name(source.document.header.TableName);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), sheet_name.c_str());
  if (sheet == nullptr) return fail("Не удалось создать лист Excel");
  lxw_format* bold = workbook_add_format(workbook.get());
  format_set_bold(bold);

  // One date format per field whose numbers are dates, times or intervals.
  std::vector<lxw_format*> date_formats(source.columns.size(), nullptr);
  for (size_t c = 0; c < source.columns.size(); ++c) {
    const auto code = excel_date_format(source.columns[c].field->NumberFormat);
    if (!code) continue;
    date_formats[c] = workbook_add_format(workbook.get());
    format_set_num_format(date_formats[c], code->c_str());
  }
  if (!source.columns.empty()) {
    worksheet_set_column(sheet, 0, static_cast<lxw_col_t>(source.columns.size() - 1), 16, nullptr);
  }
  worksheet_freeze_panes(sheet, 1, 0);

  XlsxWritten written;
  std::string text;  // the current cell's text, ended by NUL for the library
  auto write_text = [&](lxw_row_t row, lxw_col_t col, std::string_view value, lxw_format* format) -> lxw_error {
    if (excel_cell_text(value, text) < value.size()) ++written.truncated_cells;
    return worksheet_write_string(sheet, row, col, text.c_str(), format);
  };

  for (size_t c = 0; c < source.columns.size(); ++c) {
    if (lxw_error e = write_text(0, static_cast<lxw_col_t>(c), source.columns[c].field->FieldName, bold); e) {
      return excel_failure(e);
    }
  }

  auto visit = [&](uint64_t row, uint64_t record_number, std::span<const std::byte> record) -> Status {
    const auto sheet_row = static_cast<lxw_row_t>(row + 1);
    for (size_t c = 0; c < source.columns.size(); ++c) {
      const ExportColumn& column = source.columns[c];
      const int64_t index = column_index(record, column);
      if (index == kBadSymbol) return column_failure(record, column, record_number);
      if (index == kNullSymbol) continue;
      const SymbolValue v = source.value(c, index, row);
      const auto col = static_cast<lxw_col_t>(c);
      lxw_error e = LXW_NO_ERROR;
      if (v.kind == SymbolKind::Int) {
        e = worksheet_write_number(sheet, sheet_row, col, v.integer, date_formats[c]);
      } else if (v.kind == SymbolKind::Double && std::isfinite(v.number)) {
        e = worksheet_write_number(sheet, sheet_row, col, v.number, date_formats[c]);
      } else if (v.kind == SymbolKind::Double) {
        // Excel has no NaN or infinity: the sheet shows the grid's text.
        text.clear();
        append_display_text(text, v);
        e = worksheet_write_string(sheet, sheet_row, col, text.c_str(), nullptr);
      } else {
        e = write_text(sheet_row, col, v.text, nullptr);
      }
      if (e != LXW_NO_ERROR) return excel_failure(e);
    }
    return {};
  };
  auto done = [&](uint64_t rows) {
    if (progress) progress(rows, source.rows);
  };
  if (Status s = scan_result_rows(source, visit, done); !s) return std::unexpected(std::move(s.error()));

  // Closing writes the zip and frees the workbook, whatever its outcome.
  const lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) return excel_failure(closed);
  return written;
}

}  // namespace dravo
