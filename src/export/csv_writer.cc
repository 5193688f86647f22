#include "export/csv_writer.h"

#include <array>
#include <charconv>

#include "qvd/value_display.h"

namespace dravo {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool needs_quotes(std::string_view cell, char separator) {
  if (cell.empty()) return false;
  if (is_blank(cell.front()) || is_blank(cell.back())) return true;
  for (char c : cell) {
    if (c == separator || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

}  // namespace

void append_csv_field(std::string& out, std::string_view cell, char separator) {
  if (!needs_quotes(cell, separator)) {
    out.append(cell);
    return;
  }
  out.push_back('"');
  for (size_t quote; (quote = cell.find('"')) != std::string_view::npos; cell.remove_prefix(quote + 1)) {
    out.append(cell.substr(0, quote + 1)).push_back('"');
  }
  out.append(cell).push_back('"');
}

void append_display_text(std::string& out, const SymbolValue& value) {
  switch (value.kind) {
    case SymbolKind::Int: {
      std::array<char, 16> digits;
      const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value.integer).ptr;
      out.append(digits.data(), end);
      return;
    }
    case SymbolKind::Double: out.append(format_double_display(value.number)); return;
    case SymbolKind::Text:
    case SymbolKind::DualInt:
    case SymbolKind::DualDouble: out.append(value.text); return;
  }
}

Status write_csv(ExportSource& source, OutputBuffer& out, const CsvOptions& options, const ExportProgress& progress) {
  const char sep = options.separator;
  std::string& text = out.text();
  if (options.bom) text.append("\xEF\xBB\xBF");
  for (size_t c = 0; c < source.columns.size(); ++c) {
    if (c > 0) text.push_back(sep);
    append_csv_field(text, source.columns[c].field->FieldName, sep);
  }
  text.append("\r\n");

  // Rows are looked up a batch at a time and written after: the lookups
  // land all over the values' memory, and a run of them without the
  // writing in between lets the processor wait for several at once.
  constexpr size_t kBatch = 64;
  const size_t columns = source.columns.size();
  std::vector<std::optional<SymbolValue>> batch;
  batch.reserve(kBatch * columns);
  auto write_batch = [&] {
    for (size_t at = 0; at < batch.size(); at += columns) {
      for (size_t c = 0; c < columns; ++c) {
        if (c > 0) text.push_back(sep);
        const std::optional<SymbolValue>& value = batch[at + c];
        if (!value) continue;
        const auto& format = source.columns[c].format;
        if (auto shown = format ? formatted_number(&*format, *value) : std::nullopt) {
          append_csv_field(text, *shown, sep);
        } else if (value->kind == SymbolKind::Int || value->kind == SymbolKind::Double) {
          // Numbers never need quotes; texts are checked as they are written.
          append_display_text(text, *value);
        } else {
          append_csv_field(text, value->text, sep);
        }
      }
      text.append("\r\n");
    }
    batch.clear();
  };
  auto visit = [&](uint64_t row, uint64_t record_number, std::span<const std::byte> record) -> Status {
    for (const ExportColumn& column : source.columns) {
      const int64_t index = column_index(record, column);
      if (index < 0) {
        if (index == kBadSymbol) return column_failure(record, column, record_number);
        batch.emplace_back();
        continue;
      }
      const SymbolValue value = (*column.symbols)[static_cast<size_t>(index)];
      if (!value.text.empty()) __builtin_prefetch(value.text.data());
      batch.emplace_back(value);
    }
    if (batch.size() < kBatch * columns && row + 1 < source.rows) return {};
    write_batch();
    return out.flush_if_full();
  };
  auto done = [&](uint64_t rows) {
    if (progress) progress(rows, source.rows);
  };
  if (Status s = scan_result_rows(source, visit, done); !s) return s;
  return out.flush();
}

}  // namespace dravo
