#include "export/csv_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <span>

#include "export/slice_workers.h"
#include "qvd/value_display.h"

namespace dravo {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool needs_quotes(std::string_view cell, char separator) {
  // Empty cells stay unquoted, and front() and back() below need at least one character.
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
  // Each round copies up to and including a quote, then adds a second one. For a"b it writes a""
  // after the opening quote, and the rest gives "a""b".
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
    // A dual value shows its text, not its number.
    case SymbolKind::Text:
    case SymbolKind::DualInt:
    case SymbolKind::DualDouble: out.append(value.text); return;
  }
}

template <class Text>
void append_csv_cell(Text& out, const ExportColumn& column, const SymbolValue& value, char sep) {
  // A formatted number goes through the quoting check, as it may hold the separator: 1,5 must be
  // quoted when the separator is a comma. Values the format gives nothing for fall through to the
  // plain forms.
  if (auto shown = column.format ? formatted_number(&*column.format, value) : std::nullopt) {
    append_csv_field(out, *shown, sep);
  } else if (value.kind == SymbolKind::Int || value.kind == SymbolKind::Double) {
    // Numbers never need quotes; texts are checked as they are written.
    append_display_text(out, value);
  } else {
    append_csv_field(out, value.text, sep);
  }
}

// The template bodies live in this file, so other files can link against these two text types
// only.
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
    // With slots of 8, "abc" becomes a byte 3, the three letters and four zeros.
    slots[i * slot] = static_cast<char>(length);
    std::memcpy(slots.data() + i * slot + 1, texts_.data() + ends_[i], length);
  }
  texts_ = std::move(slots);
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<uint32_t>().swap(ends_);
  slot_ = slot;
}

namespace {

inline constexpr size_t kNoBadCell = SIZE_MAX;

// Rows are looked up a batch at a time and written after: the lookups
// land all over the values' memory, and a run of them without the
// writing in between lets the processor wait for several at once. A
// batch first asks for the places of its values, then looks them up and
// asks for their texts, and only then writes them. One for each thread
// that writes rows.
class alignas(64) CsvRows {
 public:
  CsvRows(const ExportSource& source, const std::vector<RenderedColumn>& rendered, const std::vector<char>& render,
          char sep)
      : source_(source), rendered_(rendered), render_(render), sep_(sep), columns_(source.columns.size()),
        batch_(kBatch * columns_), later_(columns_, 0) {
    // Columns whose values are looked up in the batch's second step.
    for (size_t c = 0; c < columns_; ++c) later_[c] = !render_[c] && !source.columns[c].by_position;
    any_later_ = std::ranges::find(later_, 1) != later_.end();
  }

  // Takes the cells of the row of `record`; `value(c, index)` gives those
  // of the columns read by position. The column of the row's first bad
  // cell, the row then left out, or kNoBadCell.
  template <class Value>
  size_t add(std::span<const std::byte> record, const Value& value) {
    const size_t start = filled_;
    for (size_t c = 0; c < columns_; ++c) {
      const ExportColumn& column = source_.columns[c];
      const int64_t index = column_index(record, column);
      Cell& cell = batch_[filled_++];
      cell.index = index;
      if (index < 0) {
        if (index == kBadSymbol) {
          filled_ = start;
          return c;
        }
        continue;
      }
      if (render_[c]) {
        __builtin_prefetch(rendered_[c].address(static_cast<size_t>(index)));
        continue;
      }
      if (later_[c]) {
        column.symbols->prefetch(static_cast<size_t>(index));
        continue;
      }
      // The values of a block read by position lie close together.
      cell.value = value(c, index);
    }
    return kNoBadCell;
  }

  bool full() const { return filled_ == batch_.size(); }

  // Writes the rows taken since the last time.
  template <class Text>
  void write(Text& text) {
    for (size_t at = 0; any_later_ && at < filled_; at += columns_) {
      for (size_t c = 0; c < columns_; ++c) {
        Cell& cell = batch_[at + c];
        if (cell.index < 0 || !later_[c]) continue;
        cell.value = (*source_.columns[c].symbols)[static_cast<size_t>(cell.index)];
        if (!cell.value.text.empty()) __builtin_prefetch(cell.value.text.data());
      }
    }
    for (size_t at = 0; at < filled_; at += columns_) {
      for (size_t c = 0; c < columns_; ++c) {
        if (c > 0) text.push_back(sep_);
        const Cell& cell = batch_[at + c];
        if (cell.index < 0) continue;
        if (render_[c]) {
          text.append(rendered_[c].cell(static_cast<size_t>(cell.index)));
        } else {
          append_csv_cell(text, source_.columns[c], cell.value, sep_);
        }
      }
      text.append("\r\n");
    }
    filled_ = 0;
  }

 private:
  static constexpr size_t kBatch = 64;
  struct Cell {
    int64_t index;  // kNullSymbol for a null
    SymbolValue value;  // looked up for columns not rendered
  };

  const ExportSource& source_;
  const std::vector<RenderedColumn>& rendered_;
  const std::vector<char>& render_;
  char sep_;
  size_t columns_;
  std::vector<Cell> batch_;
  std::vector<char> later_;
  bool any_later_ = false;
  size_t filled_ = 0;
};

// Where writing rows of a block stopped: at `row`, with the column of its
// bad cell, or before it (kNoBadCell) with the rows before it written.
struct RowsWritten {
  size_t row = 0;
  size_t bad = kNoBadCell;
};

// Writes the block's rows from `begin` to `end` into `text` until it holds
// `room` bytes or more.
template <class Text>
RowsWritten write_block_rows(const ExportSource& source, const RowBlock& block, size_t begin, size_t end,
                             CsvRows& rows, Text& text, size_t room) {
  for (size_t r = begin; r < end; ++r) {
    const uint64_t row = block.first + r;
    const size_t bad = rows.add(block.record(r), [&](size_t c, int64_t index) {
      return source.value_in(*block.values, block.first, c, index, row);
    });
    if (bad != kNoBadCell) {
      rows.write(text);
      return {r, bad};
    }
    if (rows.full()) {
      rows.write(text);
      if (text.size() >= room) return {r + 1, kNoBadCell};
    }
  }
  rows.write(text);
  return {end, kNoBadCell};
}

// Every row, a block at a time: the workers take a block in slices while
// a writer of its own writes the block before, and the calling thread
// reads the block after. See CsvWriteOptions.
Status write_rows_on_workers(ExportSource& source, OutputBuffer& out, SliceWorkers& workers, CsvRows& own,
                             const std::function<CsvRows()>& make_rows, const CsvWriteOptions& options,
                             const std::function<void(uint64_t)>& done) {
  const size_t slices = workers.slices();
  const size_t room = std::max<size_t>(options.block_text_bytes / slices, 1);
  // Each on cache lines of its own: a text's length changes with every
  // cell, on another thread than its neighbours'.
  struct alignas(64) Slice {
    ExportText text;
    size_t end = 0;  // the slice's rows are [written.row .. end) still, when it stopped short
    RowsWritten written;
  };
  // Two blocks' texts: the one the workers take and the one being written.
  struct Taken {
    RowBlock block;
    std::vector<Slice> slices;
  };
  std::array<Taken, 2> taken;
  for (Taken& t : taken) {
    t.slices.resize(slices);
    // Room for the usual slice, and for the row that takes it past its share.
    for (Slice& s : t.slices) s.text.reserve(room + room / 4);
  }
  std::vector<CsvRows> rows;
  rows.reserve(slices);
  for (size_t i = 0; i < slices; ++i) rows.push_back(make_rows());
  size_t turn = 0;  // the texts the workers take
  const std::function<void(size_t)> render = [&](size_t slice) {
    Taken& t = taken[turn];
    Slice& s = t.slices[slice];
    const auto [begin, end] = slice_rows(t.block.rows, slice, slices);
    s.text.clear();
    s.end = end;
    s.written = write_block_rows(source, t.block, begin, end, rows[slice], s.text, room);
  };
  // The texts of a block in order, and whatever rows a slice left.
  Status written;
  const std::function<void(size_t)> write = [&](size_t) {
    const Taken& t = taken[1 - turn];
    written = {};
    for (const Slice& s : t.slices) {
      if (written = out.write_through(std::as_bytes(std::span(s.text))); !written) return;
      RowsWritten at = s.written;
      while (at.bad == kNoBadCell && at.row < s.end) {
        at = write_block_rows(source, t.block, at.row, s.end, own, out.text(), kExportBufferSize);
        if (written = out.flush_if_full(); !written) return;
      }
      if (at.bad != kNoBadCell) {
        const size_t r = at.row;
        written = column_failure(t.block.record(r), source.columns[at.bad], t.block.numbers[r]);
        return;
      }
    }
  };
  SliceWorkers writer(1);
  // Three blocks' records and values: the one read, the one the workers
  // take and the one written.
  RowBlockBuffers buffers(3);
  // Whatever ends the export, the threads are done with the blocks they
  // took before the buffers go.
  struct Running {
    SliceWorkers& threads;
    bool on = false;
    void wait() {
      if (on) threads.wait();
      on = false;
    }
    ~Running() { wait(); }
  } rendering{workers}, writing{writer};
  // Waits for the block the workers took and the one written before it;
  // then the taken one goes to the writer.
  auto move_on = [&]() -> Status {
    rendering.wait();
    writing.wait();
    if (!written) return written;
    turn = 1 - turn;
    if (taken[1 - turn].block.rows > 0) {
      writer.start(write);
      writing.on = true;
    }
    return {};
  };
  bool visit_failed = false;
  auto visit = [&](const RowBlock& block) -> Status {
    if (Status s = move_on(); !s) {
      visit_failed = true;
      return s;
    }
    taken[turn].block = block;
    workers.start(render);
    rendering.on = true;
    return {};
  };
  // Three sets of records within what one block of the row by row export
  // takes.
  const uint32_t record_size = std::max<uint32_t>(source.document.header.RecordByteSize, 1);
  const uint64_t block_rows =
      std::min<uint64_t>(options.block_rows, std::max<uint64_t>(kExportBlockBytes / 4 / record_size, 1));
  // The end is told once the last block is written.
  auto told = [&](uint64_t rows_read) {
    if (rows_read < source.rows) done(rows_read);
  };
  Status read = scan_result_row_blocks(source, block_rows, buffers, visit, told);
  if (!read && (visit_failed || read.error() == kCancelledMessage || read.error() == kDocumentChangedMessage)) {
    return read;
  }
  // The last block, before a failure to read what follows it.
  if (Status s = move_on(); !s) return s;
  writing.wait();
  if (!written) return written;
  if (read) done(source.rows);
  return read;
}

}  // namespace

Status write_csv(ExportSource& source, OutputBuffer& out, const CsvOptions& options, const ExportProgress& progress,
                 const CsvWriteOptions& write) {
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
  uint64_t rendering_budget = write.rendering_budget;
  for (size_t c : order) {
    auto done = rendered[c].render(source.columns[c], sep, rendering_budget, source.stop);
    if (!done) return std::unexpected(std::move(done.error()));
    render[c] = *done;
    if (*done) rendering_budget -= std::min(rendering_budget, rendered[c].bytes());
  }

  auto make_rows = [&] { return CsvRows(source, rendered, render, sep); };
  CsvRows rows = make_rows();
  auto done = [&](uint64_t rows_done) {
    if (progress) progress(rows_done, source.rows);
  };
  if (write.worker_threads > 0 && source.rows >= write.workers_from_rows && source.rows > 0) {
    SliceWorkers workers(export_workers(write.worker_threads));
    if (Status s = write_rows_on_workers(source, out, workers, rows, make_rows, write, done); !s) return s;
    return out.flush();
  }
  auto visit = [&](uint64_t row, uint64_t record_number, std::span<const std::byte> record) -> Status {
    const size_t bad = rows.add(record, [&](size_t c, int64_t index) { return source.value(c, index, row); });
    if (bad != kNoBadCell) return column_failure(record, source.columns[bad], record_number);
    if (!rows.full() && row + 1 < source.rows) return {};
    rows.write(text);
    return out.flush_if_full();
  };
  if (Status s = scan_result_rows(source, visit, done); !s) return s;
  return out.flush();
}

}  // namespace dravo
