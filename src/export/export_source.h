#pragma once
// What every format's writer reads from: the open document's result rows
// and the chosen fields with their loaded values, walked in result order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/stop.h"
#include "document/open_document.h"
#include "qvd/number_format.h"
#include "qvd/record.h"
#include "qvd/symbol_list.h"
#include "query/symbol_loads.h"

namespace dravo {

// Called now and then while rows are written: rows done of all rows.
using ExportProgress = std::function<void(uint64_t done, uint64_t total)>;

// The stop request is looked at every this many rows.
inline constexpr uint64_t kExportStopStep = 4096;
// Progress is told every this many rows, and once at the end.
inline constexpr uint64_t kExportProgressStep = 65536;

// Where a column's bits lie in every record, worked out once: the rows of
// an export take them millions of times.
struct ColumnBits {
  uint32_t first = 0;  // the byte the bits start in
  uint32_t shift = 0;  // the bit within it
  uint64_t mask = 0;
  bool ninth = false;  // the bits run on into a ninth byte
  // Taken with one load of eight bytes (and the ninth); otherwise the
  // careful way, which also explains bits that do not fit the record.
  bool quick = false;
};
ColumnBits column_bits(const QvdFieldHeader& field, uint32_t record_size);

struct ExportColumn {
  size_t index = 0;  // the field's index in the source
  const QvdFieldHeader* field = nullptr;
  // Every value of the field, loaded; a QVD export copies the values from
  // the file instead, and has them here only where the document held them.
  // None for a table too large to keep, whose values a CSV or Excel export
  // reads by position a block of rows at a time (ExportSource::value).
  const SymbolList* symbols = nullptr;
  std::optional<DateTimeFormat> format;  // set when numbers show as dates or times
  ColumnBits bits;  // from column_bits()
  uint64_t values = 0;  // how many values records may refer to
  bool by_position = false;  // see `symbols`
};

// Records handed out by scan_result_rows() are followed by at least this
// many readable bytes, so that a column's bits are always one 8-byte load.
inline constexpr size_t kRecordSlack = 8;

// The values that the columns read by position give one block of rows:
// `slots[r]` names the value of the block's row r in `values`.
struct BlockValues {
  SymbolList values;
  std::vector<uint32_t> slots;
};

struct ExportSource {
  OpenDocument& document;
  std::vector<ExportColumn> columns;  // in output order
  const QueryResult& result;
  uint64_t rows = 0;
  StopCheck stop;
  // Reads the values of columns read by position; needed when any is.
  SymbolLoads* loads = nullptr;
  // By column, for those read by position: the values of the block of
  // rows from `block_first` on, which scan_result_rows() hands out.
  std::vector<BlockValues> block;
  uint64_t block_first = 0;

  // The value of column `c` at symbol `index` (not null, valid) in result row `row`.
  SymbolValue value(size_t c, int64_t index, uint64_t row) const {
    return value_in(block, block_first, c, index, row);
  }
  // The same, with the values read by position for the block of rows from
  // `first` on in `values`.
  SymbolValue value_in(const std::vector<BlockValues>& values, uint64_t first, size_t c, int64_t index,
                       uint64_t row) const {
    const ExportColumn& column = columns[c];
    if (!column.by_position) [[likely]] return (*column.symbols)[static_cast<size_t>(index)];
    const BlockValues& b = values[c];
    return b.values[b.slots[static_cast<size_t>(row - first)]];
  }
};

// Rows a block of an export whose columns are read by position takes: the
// values its rows need are read together before the rows are written.
inline constexpr uint64_t kExportBlockRows = 65536;
inline constexpr size_t kExportBlockBytes = 8 << 20;
// About what the values a block of rows reads by position may take.
inline constexpr size_t kExportBlockValueBytes = 8 << 20;

// The symbol index of `column` in `record`, or kNullSymbol; kBadSymbol when
// the record holds no valid index, which column_failure() then explains.
// Inline and free of allocation: it runs once per row and field.
inline constexpr int64_t kNullSymbol = -1;
inline constexpr int64_t kBadSymbol = -2;

// The raw number at `b` (quick) in a record with kRecordSlack readable
// bytes after it.
[[gnu::always_inline]] inline uint64_t quick_bits(const std::byte* record, const ColumnBits& b) {
  const std::byte* p = record + b.first;
  uint64_t raw = detail::load_le64(p) >> b.shift;
  if (b.ninth) raw |= static_cast<uint64_t>(p[8]) << (64 - b.shift);
  return raw & b.mask;
}

// `record` must come from scan_result_rows(), which leaves kRecordSlack
// readable bytes after it.
[[gnu::always_inline]] inline int64_t column_index(std::span<const std::byte> record, const ExportColumn& column) {
  const QvdFieldHeader& f = *column.field;
  uint64_t raw = 0;
  if (column.bits.quick) [[likely]] {
    raw = quick_bits(record.data(), column.bits);
  } else if (!detail::extract_bits(record, f.BitOffset, f.BitWidth, raw)) [[unlikely]] {
    return kBadSymbol;
  }
  const int64_t index = detail::biased_index(raw, f.Bias, f.NoOfSymbols);
  if (index >= 0 && static_cast<uint64_t>(index) >= column.values) [[unlikely]] return kBadSymbol;
  return index;
}

// Why `record` holds no valid index of `column`; `record_number` counts from 0.
[[gnu::cold]] std::unexpected<std::string> column_failure(std::span<const std::byte> record, const ExportColumn& column,
                                                         uint64_t record_number);

// A run of consecutive result rows whose records are all readable at once,
// each followed by kRecordSlack readable bytes: a writer can take one
// column across many rows before it turns to the next.
struct RecordRun {
  uint64_t first_row = 0;                      // the result row of records[0]
  std::span<const std::byte* const> records;   // record_size bytes each
  std::span<const uint64_t> record_numbers;    // counted from 0
  uint32_t record_size = 0;

  std::span<const std::byte> record(size_t i) const { return {records[i], record_size}; }
};
inline constexpr size_t kRecordRunRows = 128;

// The symbol indices of `column` over a whole run, as column_index() gives
// them, into `indices`; what the column needs is held in registers for the
// run. Returns the row of the first kBadSymbol, or the run's length.
inline size_t decode_column(const RecordRun& run, const ExportColumn& column, int64_t* indices) {
  const size_t rows = run.records.size();
  if (!column.bits.quick) [[unlikely]] {
    for (size_t r = 0; r < rows; ++r) {
      if ((indices[r] = column_index(run.record(r), column)) == kBadSymbol) return r;
    }
    return rows;
  }
  const ColumnBits bits = column.bits;
  const int32_t bias = column.field->Bias;
  const auto limit = static_cast<uint32_t>(std::min<uint64_t>(column.field->NoOfSymbols, column.values));
  const std::byte* const* records = run.records.data();
  for (size_t r = 0; r < rows; ++r) {
    const int64_t index = detail::biased_index(quick_bits(records[r], bits), bias, limit);
    if (index == kBadSymbol) [[unlikely]] return r;
    indices[r] = index;
  }
  return rows;
}

// Reads the result's records in result order and hands them to `visit` in
// runs of at most kRecordRunRows rows. A run never spans a stop check or
// a progress report; otherwise as scan_result_rows().
using RunVisit = std::function<Status(const RecordRun& run)>;
Status scan_result_runs(ExportSource& source, const RunVisit& visit, const std::function<void(uint64_t done)>& done);

// Reads the result's records in result order and hands each to `visit`
// (row of the result, record number, record bytes). Ends with
// kCancelledMessage soon after a stop request, and fails when the file
// changed under the reading. `done` hears of the rows read now and then and
// once at the end. With columns read by position the rows come a block at
// a time, each block's values read before its rows are handed out.
using RowVisit = std::function<Status(uint64_t row, uint64_t record, std::span<const std::byte> bytes)>;
Status scan_result_rows(ExportSource& source, const RowVisit& visit, const std::function<void(uint64_t done)>& done);

// A block of consecutive result rows, their records copied side by side
// (kRecordSlack readable bytes after the last), with the values of the
// columns read by position, by column (empty for the others).
struct RowBlock {
  uint64_t first = 0;  // the result row of the first record
  size_t rows = 0;
  uint32_t record_size = 0;
  const std::byte* records = nullptr;
  const uint64_t* numbers = nullptr;  // each row's record number, counted from 0
  std::vector<BlockValues>* values = nullptr;

  std::span<const std::byte> record(size_t r) const { return {records + r * record_size, record_size}; }
};

// The buffers scan_result_row_blocks() reads blocks of rows into, by
// turns: kept by its caller, so that they outlive whatever still reads
// them when it returns.
struct RowBlockBuffers {
  struct Set {
    std::vector<std::byte> records;
    std::vector<uint64_t> numbers;
    std::vector<BlockValues> values;
  };
  std::vector<Set> sets;

  explicit RowBlockBuffers(size_t count) : sets(std::max<size_t>(count, 1)) {}
};

// Reads the result's rows as scan_result_rows() does, but hands them to
// `visit` a block of up to `block_rows` (at most kExportBlockRows) at a
// time, each block's values read by position before. The blocks take the
// buffers' sets by turns: a block's set is read into again only once the
// visits of the blocks after it, one fewer than there are sets, have
// returned, so that a visit may leave its block to other threads until
// the next visit. When reading fails, the rows read before are handed out
// first.
using BlockVisit = std::function<Status(const RowBlock& block)>;
Status scan_result_row_blocks(ExportSource& source, uint64_t block_rows, RowBlockBuffers& buffers,
                              const BlockVisit& visit, const std::function<void(uint64_t done)>& done);

}  // namespace dravo
