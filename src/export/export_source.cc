#include "export/export_source.h"

#include <algorithm>
#include <array>
#include <cstring>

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

namespace {

// The values a block of rows needs from column `c`, read by position, and
// each row's place among them.
Status fetch_block_values(ExportSource& source, size_t c, std::span<const std::byte> records, uint32_t record_size,
                          size_t rows, BlockValues& b) {
  const ExportColumn& column = source.columns[c];
  b.values.truncate(0);
  b.slots.assign(rows, 0);
  std::vector<uint32_t> wanted;
  wanted.reserve(rows);
  // Mostly the rows name their values in rising order, as a table of a
  // value a row stores them: then each row's place is counted on the way.
  bool rising = true;
  for (size_t r = 0; r < rows; ++r) {
    const int64_t index = column_index(records.subspan(r * record_size, record_size), column);
    if (index < 0) continue;  // null, or told when the row is written
    const auto i = static_cast<uint32_t>(index);
    if (!wanted.empty() && i <= wanted.back()) {
      if (i < wanted.back()) {
        rising = false;
        break;
      }
    } else {
      wanted.push_back(i);
    }
    b.slots[r] = static_cast<uint32_t>(wanted.size() - 1);
  }
  if (!rising) {
    // Indices with their rows, sorted: the places follow.
    std::vector<uint64_t> pairs;
    pairs.reserve(rows);
    for (size_t r = 0; r < rows; ++r) {
      const int64_t index = column_index(records.subspan(r * record_size, record_size), column);
      if (index >= 0) pairs.push_back(static_cast<uint64_t>(index) << 20 | r);
    }
    std::ranges::sort(pairs);
    wanted.clear();
    for (const uint64_t pair : pairs) {
      const auto i = static_cast<uint32_t>(pair >> 20);
      if (wanted.empty() || wanted.back() != i) wanted.push_back(i);
      b.slots[static_cast<size_t>(pair & ((1u << 20) - 1))] = static_cast<uint32_t>(wanted.size() - 1);
    }
  }
  return source.loads->read_at(column.index, wanted, b.values);
}

// The rows a block at a time, one after another, each block's values read
// by position first.
Status scan_result_blocks(ExportSource& source, const RowVisit& visit, const std::function<void(uint64_t done)>& done) {
  const uint32_t record_size = source.document.header.RecordByteSize;
  // A multiple of 1,024 rows, so that no writer's batch of rows spans two
  // blocks: the values of a block last only until the next is read.
  const uint64_t block_rows =
      std::clamp<uint64_t>(kExportBlockBytes / std::max<uint32_t>(record_size, 1), 1024, kExportBlockRows) / 1024 *
      1024;
  auto each_row = [&](const RowBlock& block) -> Status {
    source.block.swap(*block.values);
    source.block_first = block.first;
    Status s;
    for (size_t r = 0; r < block.rows && s; ++r) s = visit(block.first + r, block.numbers[r], block.record(r));
    source.block.swap(*block.values);
    return s;
  };
  RowBlockBuffers buffers(1);
  return scan_result_row_blocks(source, block_rows, buffers, each_row, done);
}

}  // namespace

Status scan_result_row_blocks(ExportSource& source, uint64_t block_rows, RowBlockBuffers& buffers,
                              const BlockVisit& visit, const std::function<void(uint64_t done)>& done) {
  static_assert(kExportBlockRows <= (1u << 20), "a row's place in its block takes 20 bits");
  block_rows = std::clamp<uint64_t>(block_rows, 1, kExportBlockRows);
  // The values read by position last as long as their block, and a few
  // blocks may be in hand at once: where they are long, blocks are fewer
  // rows (whole thousands of them still), so that what a block holds stays
  // about the same whatever the texts.
  double value_bytes_a_row = 0;
  for (const ExportColumn& column : source.columns) {
    if (!column.by_position || column.field->NoOfSymbols == 0) continue;
    value_bytes_a_row +=
        static_cast<double>(symbol_list_estimate(*column.field)) / static_cast<double>(column.field->NoOfSymbols);
  }
  if (value_bytes_a_row * static_cast<double>(block_rows) > static_cast<double>(kExportBlockValueBytes)) {
    const auto fit = static_cast<uint64_t>(static_cast<double>(kExportBlockValueBytes) / value_bytes_a_row);
    block_rows = std::min(block_rows, std::max<uint64_t>(fit / 1024 * 1024, 1024));
  }
  const uint32_t record_size = source.document.header.RecordByteSize;
  using Set = RowBlockBuffers::Set;
  std::vector<Set>& all = buffers.sets;
  const size_t sets = all.size();
  for (Set& set : all) {
    set.records.resize(static_cast<size_t>(block_rows * record_size) + kRecordSlack);
    set.numbers.resize(static_cast<size_t>(block_rows));
    set.values.resize(source.columns.size());
  }
  size_t turn = 0;
  size_t held = 0;
  uint64_t first = 0;
  auto visit_block = [&]() -> Status {
    if (held == 0) return {};
    Set& set = all[turn];
    for (size_t c = 0; c < source.columns.size(); ++c) {
      if (!source.columns[c].by_position) continue;
      if (Status s = fetch_block_values(source, c, set.records, record_size, held, set.values[c]); !s) return s;
    }
    const RowBlock block{first, held, record_size, set.records.data(), set.numbers.data(), &set.values};
    held = 0;
    turn = (turn + 1) % sets;
    return visit(block);
  };
  bool written_failed = false;  // the failure is the writing's, not the reading's
  auto gather = [&](const RecordRun& run) -> Status {
    for (size_t i = 0; i < run.records.size();) {
      Set& set = all[turn];
      if (held == 0) first = run.first_row + i;
      // Records that lie one after another, as a result in file order
      // reads them, are copied at once.
      size_t n = 1;
      const size_t most = std::min<size_t>(run.records.size() - i, static_cast<size_t>(block_rows - held));
      while (n < most && run.records[i + n] == run.records[i] + n * record_size) ++n;
      std::memcpy(set.records.data() + held * record_size, run.records[i], n * record_size);
      std::copy_n(run.record_numbers.data() + i, n, set.numbers.data() + held);
      i += n;
      if ((held += n) == block_rows) {
        if (Status s = visit_block(); !s) {
          written_failed = true;
          return s;
        }
      }
    }
    return {};
  };
  // The end is told once the last block is handed out.
  auto told = [&](uint64_t rows) {
    if (done && rows < source.rows) done(rows);
  };
  if (Status s = scan_result_runs(source, gather, told); !s) {
    // The rows read before a failure are written first, as row by row they
    // would be: one of them may fail sooner.
    if (written_failed || s.error() == kCancelledMessage || s.error() == kDocumentChangedMessage) return s;
    if (Status w = visit_block(); !w) return w;
    return s;
  }
  if (Status s = visit_block(); !s) return s;
  if (Status same = check_read_unchanged(source.document); !same) return same;
  if (done) done(source.rows);
  return {};
}

Status scan_result_rows(ExportSource& source, const RowVisit& visit, const std::function<void(uint64_t done)>& done) {
  if (std::ranges::any_of(source.columns, &ExportColumn::by_position)) return scan_result_blocks(source, visit, done);
  auto each_row = [&](const RecordRun& run) -> Status {
    for (size_t i = 0; i < run.records.size(); ++i) {
      if (Status s = visit(run.first_row + i, run.record_numbers[i], run.record(i)); !s) return s;
    }
    return {};
  };
  return scan_result_runs(source, each_row, done);
}

}  // namespace dravo
