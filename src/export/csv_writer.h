#pragma once
// The result as CSV (RFC 4180): a heading row of field names, then one line
// per row of the texts the grid shows, lines ended by CR LF, UTF-8.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "export/export_records.h"
#include "export/export_source.h"
#include "export/output_buffer.h"
#include "qvd/symbol_list.h"

namespace dravo {

// Each appender writes into a std::string or an export's ExportText.

// Appends `cell` as one CSV field: in quotes, with quotes doubled, when it
// holds the separator, a quote, CR or LF, or begins or ends with a blank.
template <class Text>
void append_csv_field(Text& out, std::string_view cell, char separator);

// Appends the text the grid shows for `value` (what cell_from_symbol
// displays), without building a cell.
template <class Text>
void append_display_text(Text& out, const SymbolValue& value);

// One non-null cell of `column` as CSV: the number as the grid formats it
// by the column's format, or its display text, quoted where it must be.
template <class Text>
void append_csv_cell(Text& out, const ExportColumn& column, const SymbolValue& value, char sep);

extern template void append_csv_field(std::string&, std::string_view, char);
extern template void append_csv_field(ExportText&, std::string_view, char);
extern template void append_display_text(std::string&, const SymbolValue&);
extern template void append_display_text(ExportText&, const SymbolValue&);
extern template void append_csv_cell(std::string&, const ExportColumn&, const SymbolValue&, char);
extern template void append_csv_cell(ExportText&, const ExportColumn&, const SymbolValue&, char);

// Every value of a column written out once as CSV, so that a cell costs a
// copy instead of a number's formatting, a date's layout or a text's
// quoting check on every row it appears in. Short values sit in slots of a
// fixed size, their length in the first byte: a cell's address is then
// known from its index alone and can be fetched ahead without a lookup.
class RenderedColumn {
 public:
  // Renders every value of `column` within `limit` bytes; false, holding
  // nothing, when they do not fit. Fails only when stopped.
  Result<bool> render(const ExportColumn& column, char sep, uint64_t limit, const StopCheck& stop);

  // Where cell(i) will read from, to fetch it ahead.
  const char* address(size_t i) const {
    return slot_ ? texts_.data() + i * slot_ : reinterpret_cast<const char*>(&ends_[i]);
  }
  std::string_view cell(size_t i) const {
    if (slot_) {
      const char* at = texts_.data() + i * slot_;
      return {at + 1, static_cast<uint8_t>(*at)};
    }
    return {texts_.data() + ends_[i], ends_[i + 1] - ends_[i]};
  }
  // Memory held; the size of a slot, 0 when the texts lie back to back.
  uint64_t bytes() const { return texts_.capacity() + ends_.capacity() * sizeof(uint32_t); }
  size_t slot() const { return slot_; }

 private:
  void into_slots(size_t slot);

  std::string texts_;
  std::vector<uint32_t> ends_;  // without slots, value i is texts_[ends_[i] .. ends_[i + 1])
  size_t slot_ = 0;
};

// What rendering the repeated columns of one export may take, in bytes.
// Columns beyond it are written value by value, as they occur.
inline constexpr uint64_t kCsvRenderingBudget = 32 * 1024 * 1024;

// A result of this many rows or more is written a block of rows at a
// time on threads of its own: workers each take a slice of a block into a
// text of their own, while a writer writes the texts of the block before
// in order and the calling thread reads the block after. Lookups all over
// the values then overlap across cores. Memory: three blocks' records and
// values read by position, and two blocks' texts.
inline constexpr uint64_t kCsvWorkersFromRows = 2 * kExportBlockRows;
inline constexpr size_t kCsvWorkerThreads = 8;
// What the slices of one block may hold, in bytes, all together: a slice
// stops once its text passes its share, and the writer writes the rest of
// its rows itself.
inline constexpr size_t kCsvBlockTextBytes = 8 << 20;

struct CsvWriteOptions {
  uint64_t rendering_budget = kCsvRenderingBudget;
  // Workers beside the calling thread, for a result of `workers_from_rows`
  // rows or more (0: none, every row written by the calling thread), that
  // take blocks of up to `block_rows` rows.
  size_t worker_threads = kCsvWorkerThreads;
  uint64_t workers_from_rows = kCsvWorkersFromRows;
  uint64_t block_rows = kExportBlockRows;
  size_t block_text_bytes = kCsvBlockTextBytes;
};

// The same bytes whichever way the rows are written, and the same failure:
// the first bad cell in row order, as a reading row by row meets it.
Status write_csv(ExportSource& source, OutputBuffer& out, const CsvOptions& options, const ExportProgress& progress,
                 const CsvWriteOptions& write = {});

}  // namespace dravo
