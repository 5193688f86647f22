#pragma once
// The result as a QVD of its own: only the chosen fields, each with a
// symbol table of just the values that occur in the result, in order of
// first occurrence, and the smallest bit width that holds them.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "export/export_source.h"
#include "export/output_buffer.h"
#include "qvd/symbol_list.h"
#include "qvd/symbol_table.h"

namespace dravo {

// The comments of the source's header: the table's and each field's, by
// field index; empty where the header has none.
struct HeaderComments {
  std::string table;
  std::vector<std::string> fields;
};

// Never fails: a header that cannot be read has no comments.
HeaderComments read_header_comments(std::string_view header_text);

// "2026-03-01 14:05:09", as QVD headers write times, in UTC.
std::string qvd_time_text(std::chrono::system_clock::time_point time);

// What the first pass may keep of every cell's new index, in bytes, so
// that the second packs them without reading the rows again.
inline constexpr uint64_t kQvdKeptCellsBudget = 32 * 1024 * 1024;

// Kept values whose order is not the table's are gathered this many bytes
// of the new table at a time, each window one walk through the table.
inline constexpr size_t kQvdGatherWindow = 16 * 1024 * 1024;

// An export of every record, too many for its cells to be kept, takes
// them on up to this many workers.
inline constexpr size_t kQvdPackThreads = 4;

// Tables encoded from the document's values, up to this many bytes of them,
// are encoded by the workers of such an export while it copies the others.
inline constexpr uint64_t kQvdEncodedAhead = 32 * 1024 * 1024;

// How the value tables are written: each kept value's stored bytes copied
// from the source's tables, read through a buffer of `table_buffer` bytes;
// or encoded from the columns' loaded values, which every column must then
// have: the way the copy is checked against.
enum class QvdValues { kCopied, kDecoded };

struct QvdWriteOptions {
  uint64_t kept_cells_budget = kQvdKeptCellsBudget;
  QvdValues values = QvdValues::kCopied;
  size_t table_buffer = kSymbolEntryBuffer;
  size_t gather_window = kQvdGatherWindow;
  // Workers that take the records of an export of every record, beside
  // the calling thread, which reads and writes; and how many bytes of
  // records they take at a time.
  size_t pack_threads = kQvdPackThreads;
  size_t piece_bytes = kExportBufferSize;
};

// Writes the whole file: header, NUL, symbol tables and records. The
// result's rows are read once to find the values that occur, then packed
// into records from what that pass kept or, for a result larger than the
// budget, read again; each pass is half of the progress. Between them the
// tables are copied, each checked as it is read: one the result keeps
// whole and in order is read once, any other first to measure what it
// keeps; values the columns hold already, met out of table order, are
// encoded from there, which gives the same bytes. A result of every record
// of the file, in file order, is read in pieces of `piece_bytes` by both
// passes, each piece taken by the workers while the next is read (and, in
// the second pass, the last one written): by column in the first pass and
// by rows in the second. Memory is the buffers, plus 4 bytes a value and 4
// a kept value for each field whose result does not meet its values in
// table order.
Status write_qvd(ExportSource& source, OutputBuffer& out, std::chrono::system_clock::time_point export_time,
                 const ExportProgress& progress, const QvdWriteOptions& options = {});

}  // namespace dravo
