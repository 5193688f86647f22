#include "export/export_source.h"

#include <algorithm>
#include <array>

#include "base/zeroed_memory.h"

namespace dravo {

namespace {

// Records are read in blocks of about this size: a dense result reads the
// row block sequentially, a sparse one skips what lies between its rows
// without a read per row.
constexpr size_t kRecordBlock = 1024 * 1024;
// A sorted result jumps about the file: each read takes little more than
// its record.
constexpr size_t kSortedRecordBlock = 4096;

class RecordBlocks {
 public:
  RecordBlocks(ReadFile& file, uint64_t start, uint32_t record_size, uint64_t records, size_t block)
      : file_(file), start_(start), record_size_(record_size), records_(records),
        capacity_(record_size == 0 ? 0 : std::max<uint64_t>(1, block / record_size)) {
    // Mapped apart from the heap: a fresh megabyte of small pages would
    // cost more faults than the reads into it.
    auto buffer = ZeroedArray<std::byte>::allocate(static_cast<size_t>(capacity_ * record_size) + kRecordSlack);
    if (buffer) buffer_ = std::move(*buffer);
  }

  // False when there was no memory for the buffer.
  bool ready() const { return buffer_.size() > 0; }

  // Whether record `n` is in the buffer; load() brings it there.
  bool holds(uint64_t n) const { return record_size_ == 0 || (n >= first_ && n < first_ + count_); }

  // Record `n` (counted from 0), which the buffer holds: valid until the next load.
  const std::byte* at(uint64_t n) const { return buffer_.data() + (n - first_) * record_size_; }

  // Reads the block that starts with record `n`.
  Status load(uint64_t n) {
    count_ = 0;
    if (n >= records_) return fail("Строка " + std::to_string(n + 1) + " выходит за границы QVD");
    const uint64_t rows = std::min(capacity_, records_ - n);
    auto position = record_position(start_, n, record_size_);
    if (!position) return std::unexpected(std::move(position.error()));
    const size_t bytes = static_cast<size_t>(rows * record_size_);
    for (size_t done = 0; done < bytes;) {
      auto got = file_.read_at(*position + done, buffer_.span().subspan(done, bytes - done));
      if (!got) return fail("Не удалось прочитать строку " + std::to_string(n + 1), got.error());
      if (*got == 0) return fail("Не удалось прочитать строку " + std::to_string(n + 1), "failed to fill whole buffer");
      done += *got;
    }
    first_ = n;
    count_ = rows;
    return {};
  }

 private:
  ReadFile& file_;
  uint64_t start_;
  uint32_t record_size_;
  uint64_t records_;
  uint64_t capacity_;
  ZeroedArray<std::byte> buffer_;
  uint64_t first_ = 0;
  uint64_t count_ = 0;
};

}  // namespace

ColumnBits column_bits(const QvdFieldHeader& field, uint32_t record_size) {
  ColumnBits b;
  const uint64_t width = field.BitWidth;
  b.first = field.BitOffset / 8;
  b.shift = field.BitOffset % 8;
  const uint64_t bytes = (width + b.shift + 7) / 8;
  // Bits beyond the record, or none at all, are left to the careful way.
  b.quick = width > 0 && width <= 64 && uint64_t{b.first} + bytes <= record_size;
  b.ninth = bytes == 9;
  b.mask = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  return b;
}

std::unexpected<std::string> column_failure(std::span<const std::byte> record, const ExportColumn& column,
                                            uint64_t record_number) {
  auto symbol = decode_symbol_index(record, *column.field);
  if (!symbol) return std::unexpected(std::move(symbol.error()));
  return fail("В строке " + std::to_string(record_number + 1) + " отсутствует значение поля " + column.field->FieldName);
}

Status scan_result_runs(ExportSource& source, const RunVisit& visit, const std::function<void(uint64_t done)>& done) {
  OpenDocument& doc = source.document;
  auto start = row_block_start(doc.header_size, doc.header);
  if (!start) return std::unexpected(std::move(start.error()));
  RecordBlocks blocks(*doc.data_file, *start, doc.header.RecordByteSize, doc.header.NoOfRecords,
                      source.result.order.empty() ? kRecordBlock : kSortedRecordBlock);
  if (!blocks.ready()) return fail("Недостаточно памяти для выгрузки");
  std::array<const std::byte*, kRecordRunRows> records{};
  std::array<uint64_t, kRecordRunRows> numbers{};
  RecordRun run;
  run.record_size = doc.header.RecordByteSize;
  size_t pending = 0;
  // The records of a run stay in the block buffer until it loads again.
  auto hand_over = [&]() -> Status {
    if (pending == 0) return {};
    run.records = std::span(records.data(), pending);
    run.record_numbers = std::span(numbers.data(), pending);
    pending = 0;
    return visit(run);
  };
  QueryResult::RowCursor row_records = source.result.rows_from(0);
  for (uint64_t row = 0; row < source.rows; ++row) {
    if (row % kExportStopStep == 0) {
      if (Status s = hand_over(); !s) return s;
      if (source.stop.requested()) return fail(kCancelledMessage);
      if (row % kExportProgressStep == 0 && row > 0 && done) done(row);
    }
    const uint64_t n = row_records.next();
    if (!blocks.holds(n)) {
      if (Status s = hand_over(); !s) return s;
      if (Status s = blocks.load(n); !s) return s;
    }
    if (pending == 0) run.first_row = row;
    records[pending] = blocks.at(n);
    numbers[pending] = n;
    if (++pending == kRecordRunRows) {
      if (Status s = hand_over(); !s) return s;
    }
  }
  if (Status s = hand_over(); !s) return s;
  if (Status same = check_read_unchanged(doc); !same) return same;
  if (done) done(source.rows);
  return {};
}

Status scan_result_rows(ExportSource& source, const RowVisit& visit, const std::function<void(uint64_t done)>& done) {
  auto each_row = [&](const RecordRun& run) -> Status {
    for (size_t i = 0; i < run.records.size(); ++i) {
      if (Status s = visit(run.first_row + i, run.record_numbers[i], run.record(i)); !s) return s;
    }
    return {};
  };
  return scan_result_runs(source, each_row, done);
}

}  // namespace dravo
