#include "query/result_scan.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace dravo {

namespace {

// As the filter pass reads: large enough that system calls cost little,
// small enough that a block stays in a core's second-level cache while its
// records are decoded.
constexpr size_t kScanBlock = size_t{256} << 10;
constexpr size_t kSlack = 8;

}  // namespace

std::unexpected<std::string> FieldDecoder::failure(const std::byte* record, uint64_t record_number) const {
  auto decoded = decode_symbol_index(std::span(record, static_cast<size_t>(record_size_)), *field_);
  if (!decoded) return fail(std::move(decoded.error()));
  return fail("В строке " + std::to_string(record_number + 1) + " отсутствует значение поля " + field_->FieldName);
}

Status scan_result_records(FileSystem& fs, OpenDocument& doc, const QueryResult& result, const StopCheck& stop,
                           const BlockVisit& visit) {
  const StopCheck stops = stop.with(doc.stop);
  std::unique_ptr<ReadFile> opened;
  ReadFile* file = doc.data_file.get();
  if (file == nullptr) {
    auto o = fs.open_read(doc.path);
    if (!o) return fail("Не удалось открыть QVD", o.error());
    opened = std::move(*o);
    file = opened.get();
  }
  auto start = row_block_start(doc.header_size, doc.header);
  if (!start) return std::unexpected(std::move(start.error()));
  const uint64_t size = doc.header.RecordByteSize;
  const RecordSet* matching = result.matching();
  const uint64_t rows = result.configured() ? result.rows() : doc.header.NoOfRecords;
  auto record_of = [&](uint64_t position) { return matching ? matching->at(position) : position; };

  ProgressReporter* const progress = stop.progress();
  if (progress != nullptr) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(rows, size, &bytes)) bytes = UINT64_MAX;
    progress->begin(ProgressPhase::kRecords, bytes);
  }
  const uint64_t per_block = size == 0 ? UINT64_MAX : std::max<uint64_t>(1, kScanBlock / size);
  // Records past the result's last are never read.
  const uint64_t end_record = rows == 0 ? 0 : std::min(record_of(rows - 1) + 1, doc.header.NoOfRecords);
  std::vector<std::byte> buffer(static_cast<size_t>(std::min(per_block, end_record) * size) + kSlack);
  // Where in the block each of its rows' records lies.
  std::vector<uint32_t> offsets(matching ? static_cast<size_t>(std::min(per_block, end_record)) : 0);
  uint64_t position = 0;
  while (position < rows) {
    if (stops.requested()) return fail(kCancelledMessage);
    // The block starts at the next record wanted and holds whole records.
    const uint64_t first = record_of(position);
    if (first >= end_record) return fail("Строка " + std::to_string(first + 1) + " выходит за границы QVD");
    const uint64_t count = std::min(per_block, end_record - first);
    const size_t bytes = static_cast<size_t>(count * size);
    if (bytes > 0) {
      auto at = record_position(*start, first, static_cast<uint32_t>(size));
      if (!at) return std::unexpected(std::move(at.error()));
      for (size_t done = 0; done < bytes;) {
        auto got = file->read_at(*at + done, std::span(buffer).subspan(done, bytes - done));
        if (!got) return fail("Не удалось прочитать строку " + std::to_string(first + 1), got.error());
        if (*got == 0) return fail("Не удалось прочитать строку " + std::to_string(first + 1), "failed to fill whole buffer");
        done += *got;
      }
    }
    const uint64_t end = first + count;
    const uint64_t before = position;
    if (matching == nullptr) {
      position = std::min(rows, end);
    } else {
      position += matching->offsets_below(position, first, end, offsets.data());
    }
    const ScanBlock block{before, position, buffer.data(), first, size, matching ? offsets.data() : nullptr};
    auto go_on = visit(block);
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    if (!*go_on) return {};
    if (progress != nullptr) progress->advance((position - before) * size);
  }
  if (Status same = check_read_unchanged(doc); !same) return same;
  if (progress != nullptr) progress->end();
  return {};
}

}  // namespace dravo
