#include "export/csv_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <new>
#include <cstring>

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

template <class Text>
void append_csv_field(Text& out, std::string_view cell, char separator) {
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

template <class Text>
void append_display_text(Text& out, const SymbolValue& value) {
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

template <class Text>
void append_csv_cell(Text& out, const ExportColumn& column, const SymbolValue& value, char sep) {
  if (auto shown = column.format ? formatted_number(&*column.format, value) : std::nullopt) {
    append_csv_field(out, *shown, sep);
  } else if (value.kind == SymbolKind::Int || value.kind == SymbolKind::Double) {
    // Numbers never need quotes; texts are checked as they are written.
    append_display_text(out, value);
  } else {
    append_csv_field(out, value.text, sep);
  }
}

template void append_csv_field(std::string&, std::string_view, char);
template void append_csv_field(ExportText&, std::string_view, char);
template void append_display_text(std::string&, const SymbolValue&);
template void append_display_text(ExportText&, const SymbolValue&);
template void append_csv_cell(std::string&, const ExportColumn&, const SymbolValue&, char);
template void append_csv_cell(ExportText&, const ExportColumn&, const SymbolValue&, char);

Result<bool> RenderedColumn::render(const ExportColumn& column, char sep, uint64_t limit, const StopCheck& stop) {
  const SymbolList& symbols = *column.symbols;
  // Offsets are 32 bits wide.
  limit = std::min<uint64_t>(limit, UINT32_MAX);
  *this = {};
  auto give_up = [&] {
    *this = {};
    return false;
  };
  // Every text takes at least its own bytes rendered: what cannot fit is
  // not tried.
  if (uint64_t{symbols.size() + 1} * sizeof(uint32_t) + symbols.text_bytes() > limit) return give_up();
  try {
    ends_.reserve(symbols.size() + 1);
    ends_.push_back(0);
    size_t longest = 0;
    for (size_t i = 0; i < symbols.size(); ++i) {
      if (i % kExportStopStep == 0 && stop.requested()) return fail(kCancelledMessage);
      append_csv_cell(texts_, column, symbols[i], sep);
      if (texts_.capacity() + ends_.capacity() * sizeof(uint32_t) > limit) return give_up();
      ends_.push_back(static_cast<uint32_t>(texts_.size()));
      longest = std::max<size_t>(longest, ends_[i + 1] - ends_[i]);
    }
    for (size_t slot : {8u, 16u, 32u}) {
      if (longest >= slot) continue;
      // The slots are filled while the texts are still there.
      if (bytes() + symbols.size() * slot <= limit) into_slots(slot);
      break;
    }
  } catch (const std::bad_alloc&) {
    // Without the memory the cells are written one by one.
    return give_up();
  }
  return true;
}

void RenderedColumn::into_slots(size_t slot) {
  const size_t count = ends_.size() - 1;
  std::string slots(count * slot, '\0');
  for (size_t i = 0; i < count; ++i) {
    const size_t length = ends_[i + 1] - ends_[i];
    slots[i * slot] = static_cast<char>(length);
    std::memcpy(slots.data() + i * slot + 1, texts_.data() + ends_[i], length);
  }
  texts_ = std::move(slots);
  std::vector<uint32_t>().swap(ends_);
  slot_ = slot;
}

Status write_csv(ExportSource& source, OutputBuffer& out, const CsvOptions& options, const ExportProgress& progress,
                 uint64_t rendering_budget) {
  const char sep = options.separator;
  ExportText& text = out.text();
  if (options.bom) text.append("\xEF\xBB\xBF");
  for (size_t c = 0; c < source.columns.size(); ++c) {
    if (c > 0) text.push_back(sep);
    append_csv_field(text, source.columns[c].field->FieldName, sep);
  }
  text.append("\r\n");

  const size_t columns = source.columns.size();
  // Values shown more than once a row on average are rendered once,
  // fewest values first, as they gain most, while the budget lasts.
  std::vector<size_t> order;
  for (size_t c = 0; c < columns; ++c) {
    const ExportColumn& column = source.columns[c];
    if (!column.by_position && column.symbols->size() <= source.rows) order.push_back(c);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return source.columns[a].symbols->size() < source.columns[b].symbols->size();
  });
  std::vector<RenderedColumn> rendered(columns);
  // Plain flags: they are read for every cell.
  std::vector<char> render(columns, 0);
  for (size_t c : order) {
    auto done = rendered[c].render(source.columns[c], sep, rendering_budget, source.stop);
    if (!done) return std::unexpected(std::move(done.error()));
    render[c] = *done;
    if (*done) rendering_budget -= std::min(rendering_budget, rendered[c].bytes());
  }

  // Rows are looked up a batch at a time and written after: the lookups
  // land all over the values' memory, and a run of them without the
  // writing in between lets the processor wait for several at once. A
  // batch first asks for the places of its values, then looks them up and
  // asks for their texts, and only then writes them.
  constexpr size_t kBatch = 64;
  struct Cell {
    int64_t index;  // kNullSymbol for a null
    SymbolValue value;  // looked up for columns not rendered
  };
  std::vector<Cell> batch(kBatch * columns);
  // Columns whose values are looked up in the batch's second step.
  std::vector<char> later(columns, 0);
  for (size_t c = 0; c < columns; ++c) later[c] = !render[c] && !source.columns[c].by_position;
  const bool any_later = std::ranges::find(later, 1) != later.end();
  size_t filled = 0;
  auto write_batch = [&] {
    for (size_t at = 0; any_later && at < filled; at += columns) {
      for (size_t c = 0; c < columns; ++c) {
        Cell& cell = batch[at + c];
        if (cell.index < 0 || !later[c]) continue;
        cell.value = (*source.columns[c].symbols)[static_cast<size_t>(cell.index)];
        if (!cell.value.text.empty()) __builtin_prefetch(cell.value.text.data());
      }
    }
    for (size_t at = 0; at < filled; at += columns) {
      for (size_t c = 0; c < columns; ++c) {
        if (c > 0) text.push_back(sep);
        const Cell& cell = batch[at + c];
        if (cell.index < 0) continue;
        if (render[c]) {
          text.append(rendered[c].cell(static_cast<size_t>(cell.index)));
        } else {
          append_csv_cell(text, source.columns[c], cell.value, sep);
        }
      }
      text.append("\r\n");
    }
    filled = 0;
  };
  auto visit = [&](uint64_t row, uint64_t record_number, std::span<const std::byte> record) -> Status {
    for (size_t c = 0; c < columns; ++c) {
      const ExportColumn& column = source.columns[c];
      const int64_t index = column_index(record, column);
      Cell& cell = batch[filled++];
      cell.index = index;
      if (index < 0) {
        if (index == kBadSymbol) return column_failure(record, column, record_number);
        continue;
      }
      if (render[c]) {
        __builtin_prefetch(rendered[c].address(static_cast<size_t>(index)));
        continue;
      }
      if (later[c]) {
        column.symbols->prefetch(static_cast<size_t>(index));
        continue;
      }
      // The values of a block read by position lie close together.
      cell.value = source.value(c, index, row);
    }
    if (filled < batch.size() && row + 1 < source.rows) return {};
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
