#pragma once
// One sequential pass over the records of a query result, for work that
// needs a field's symbol in every row of it (sorting, counting): the row
// block is read in large blocks, skipping what lies between sparse
// matches, and each record is handed on with its position in the result.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "base/stop.h"
#include "document/open_document.h"
#include "qvd/record.h"

namespace dravo {

// A field's symbol index in a record, decoded with one eight-byte load
// where the layout allows it. Records handed out by scan_result_records
// are followed by at least eight readable bytes.
class FieldDecoder {
 public:
  static constexpr int64_t kNull = -1;
  static constexpr int64_t kBad = -2;

  FieldDecoder(const QvdFieldHeader& field, uint64_t record_size)
      : field_(&field), first_byte_(field.BitOffset / 8), shift_(field.BitOffset % 8),
        mask_(field.BitWidth >= 64 ? ~uint64_t{0} : (uint64_t{1} << field.BitWidth) - 1), bias_(field.Bias),
        symbols_(field.NoOfSymbols),
        general_(field.BitWidth == 0 || field.BitWidth > 56 ||
                 uint64_t{field.BitOffset} + field.BitWidth > record_size * 8),
        record_size_(record_size) {}

  // The symbol index, kNull, or kBad when the record holds no valid one.
  int64_t index(const std::byte* record) const {
    if (general_) [[unlikely]] {
      auto decoded = decode_symbol_index(std::span(record, static_cast<size_t>(record_size_)), *field_);
      if (!decoded) return kBad;
      return decoded->has_value() ? int64_t{**decoded} : kNull;
    }
    const uint64_t raw = (detail::load_le64(record + first_byte_) >> shift_) & mask_;
    const int64_t index = static_cast<int64_t>(raw) + bias_;
    if (static_cast<uint64_t>(index) < symbols_) [[likely]] return index;
    return index < 0 ? kNull : kBad;
  }

  // Why `record` holds no valid index, for a record index() called bad.
  std::unexpected<std::string> failure(const std::byte* record, uint64_t record_number) const;

 private:
  const QvdFieldHeader* field_;
  size_t first_byte_;
  uint32_t shift_;
  uint64_t mask_;
  int64_t bias_;
  uint64_t symbols_;
  bool general_;
  uint64_t record_size_;
};

// Records of a result read at once: the rows from position `begin` to
// `end` (before any sort), all inside the buffer.
struct ScanBlock {
  uint64_t begin = 0;
  uint64_t end = 0;
  const std::byte* bytes = nullptr;  // record `first`, then the ones after it
  uint64_t first = 0;
  uint64_t record_size = 0;
  // Where the result holds only some records: row p's record is `first`
  // and matching[p - begin]. None: position = record number.
  const uint32_t* matching = nullptr;

  uint64_t record_number(uint64_t position) const { return matching ? first + matching[position - begin] : position; }
  const std::byte* record(uint64_t position) const { return bytes + (record_number(position) - first) * record_size; }
};

// Hands the records of `result` in file order to `visit`, a block at a
// time; a result not configured yet stands for every record of the file.
// `visit` answers whether to go on: false ends the pass there, and what
// it saw is then not checked against the file. Reports the bytes read as
// the "records" phase; ends with kCancelledMessage soon after a stop
// request and fails when the file changed under the reading.
using BlockVisit = std::function<Result<bool>(const ScanBlock& block)>;
Status scan_result_records(FileSystem& fs, OpenDocument& document, const QueryResult& result,
                           const StopCheck& stop, const BlockVisit& visit);

// As scan_result_records, with the result's rows cut into `parts` runs of
// consecutive positions, as even as they come, each read on a thread of
// its own (shared_work.h): visit(part, block) gets part's blocks in file
// order, on its thread, and false ends that part alone. Part p holds the
// positions from p * rows / parts up to (p + 1) * rows / parts. The first
// failure of a part ends the others soon after.
using PartVisit = std::function<Result<bool>(size_t part, const ScanBlock& block)>;
Status scan_result_parts(FileSystem& fs, OpenDocument& document, const QueryResult& result,
                         const StopCheck& stop, size_t parts, const PartVisit& visit);

}  // namespace dravo
