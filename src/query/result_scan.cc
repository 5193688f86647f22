#include "query/result_scan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "query/shared_work.h"

namespace dravo {

namespace {

// As the filter pass reads: large enough that system calls cost little,
// small enough that a block stays in a core's second-level cache while its
// records are decoded.
constexpr size_t kScanBlock = size_t{256} << 10;
// Spare bytes behind a block's last record, so that an eight-byte load starting inside that record
// stays within the buffer.
constexpr size_t kSlack = 8;

}  // namespace

// Decodes the record again in full to obtain the exact message. It returns an error even when that
// decoding succeeds, so it suits only a cell already found unusable.
std::unexpected<std::string> FieldDecoder::failure(const std::byte* record, uint64_t record_number) const {
  auto decoded = decode_symbol_index(std::span(record, static_cast<size_t>(record_size_)), *field_);
  if (!decoded) return fail(std::move(decoded.error()));
  return fail("В строке " + std::to_string(record_number + 1) + " отсутствует значение поля " + field_->FieldName);
}

namespace {

// Reads the rows of the result from position `from` up to `to` from
// `file`, a block at a time, into `visit`; `advance(bytes)` after each
// block. True when every block was visited, false when `visit` ended it.
template <class Visit, class Advance>
Result<bool> scan_positions(ReadFile& file, const OpenDocument& doc, uint64_t start, const RecordSet* matching,
                            uint64_t from, uint64_t to, const StopCheck& stops, const Visit& visit,
                            const Advance& advance) {
  if (from >= to) return true;
  const uint64_t size = doc.header.RecordByteSize;
  auto record_of = [&](uint64_t position) { return matching ? matching->at(position) : position; };
  const uint64_t per_block = size == 0 ? UINT64_MAX : std::max<uint64_t>(1, kScanBlock / size);
  // Records past the last row wanted are never read.
  const uint64_t end_record = std::min(record_of(to - 1) + 1, doc.header.NoOfRecords);
  const uint64_t first_record = std::min(record_of(from), end_record);
  const uint64_t most_records = std::min(per_block, end_record - first_record);
  std::vector<std::byte> buffer(static_cast<size_t>(most_records * size) + kSlack);
  // Where in the block each of its rows' records lies.
  std::vector<uint32_t> offsets(matching ? static_cast<size_t>(most_records) : 0);
  uint64_t position = from;
  while (position < to) {
    if (stops.requested()) return fail(kCancelledMessage);
    // The block starts at the next record wanted and holds whole records.
    const uint64_t first = record_of(position);
    if (first >= end_record) return fail("Строка " + std::to_string(first + 1) + " выходит за границы QVD");
    const uint64_t count = std::min(per_block, end_record - first);
    const size_t bytes = static_cast<size_t>(count * size);
    if (bytes > 0) {
      auto at = record_position(start, first, static_cast<uint32_t>(size));
      if (!at) return std::unexpected(std::move(at.error()));
      for (size_t done = 0; done < bytes;) {
        auto got = file.read_at(*at + done, std::span(buffer).subspan(done, bytes - done));
        if (!got) return fail("Не удалось прочитать строку " + std::to_string(first + 1), got.error());
        if (*got == 0) return fail("Не удалось прочитать строку " + std::to_string(first + 1), "failed to fill whole buffer");
        done += *got;
      }
    }
    const uint64_t end = first + count;
    const uint64_t before = position;
    if (matching == nullptr) {
      position = std::min(to, end);
    } else {
      position += matching->offsets_below(position, first, end, offsets.data());
    }
    const ScanBlock block{before, position, buffer.data(), first, size, matching ? offsets.data() : nullptr};
    auto go_on = visit(block);
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    if (!*go_on) return false;
    advance((position - before) * size);
  }
  return true;
}

struct ScanSource {
  std::unique_ptr<ReadFile> opened;
  ReadFile* file = nullptr;
  uint64_t start = 0;
  uint64_t rows = 0;
};

Result<ScanSource> scan_source(FileSystem& fs, OpenDocument& doc, const QueryResult& result) {
  ScanSource source;
  source.file = doc.data_file.get();
  if (source.file == nullptr) {
    auto o = fs.open_read(doc.path);
    if (!o) return fail("Не удалось открыть QVD", o.error());
    source.opened = std::move(*o);
    source.file = source.opened.get();
  }
  auto start = row_block_start(doc.header_size, doc.header);
  if (!start) return std::unexpected(std::move(start.error()));
  source.start = *start;
  source.rows = result.configured() ? result.rows() : doc.header.NoOfRecords;
  return source;
}

void begin_records(ProgressReporter* progress, uint64_t rows, uint64_t size) {
  if (progress == nullptr) return;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(rows, size, &bytes)) bytes = UINT64_MAX;
  progress->begin(ProgressPhase::kRecords, bytes);
}

}  // namespace

Status scan_result_records(FileSystem& fs, OpenDocument& doc, const QueryResult& result, const StopCheck& stop,
                           const BlockVisit& visit) {
  const StopCheck stops = stop.with(doc.stop);
  auto source = scan_source(fs, doc, result);
  if (!source) return std::unexpected(std::move(source.error()));
  ProgressReporter* const progress = stop.progress();
  begin_records(progress, source->rows, doc.header.RecordByteSize);
  auto through = scan_positions(*source->file, doc, source->start, result.matching(), 0, source->rows, stops, visit,
                                [progress](uint64_t bytes) {
                                  if (progress != nullptr) progress->advance(bytes);
                                });
  if (!through) return std::unexpected(std::move(through.error()));
  if (!*through) return {};
  if (Status same = check_read_unchanged(doc); !same) return same;
  if (progress != nullptr) progress->end();
  return {};
}

Status scan_result_parts(FileSystem& fs, OpenDocument& doc, const QueryResult& result, const StopCheck& stop,
                         size_t parts, const PartVisit& visit) {
  if (parts <= 1) {
    return scan_result_records(fs, doc, result, stop, [&](const ScanBlock& block) { return visit(0, block); });
  }
  // A failing part ends the others through a flag of the scan's own.
  const auto failed = std::make_shared<StopFlag>();
  const StopCheck stops = stop.with(doc.stop).with(failed);
  auto source = scan_source(fs, doc, result);
  if (!source) return std::unexpected(std::move(source.error()));
  ProgressReporter* const progress = stop.progress();
  begin_records(progress, source->rows, doc.header.RecordByteSize);
  // The parts count the bytes they read; the calling thread's part hands
  // them on to the reporter, so that it is only ever called there.
  std::atomic<uint64_t> read{0};
  uint64_t reported = 0;
  const std::thread::id caller = std::this_thread::get_id();
  auto report = [&] {
    const uint64_t now = read.load(std::memory_order_relaxed);
    if (progress != nullptr && now > reported) progress->advance(now - reported);
    reported = now;
  };
  std::vector<Status> outcomes(parts);
  const RecordSet* matching = result.matching();
  const uint64_t rows = source->rows;
  run_parts(parts, [&](size_t part) {
    const uint64_t from = rows / parts * part + rows % parts * part / parts;
    const uint64_t to = rows / parts * (part + 1) + rows % parts * (part + 1) / parts;
    const bool on_caller = std::this_thread::get_id() == caller;
    auto through = scan_positions(
        *source->file, doc, source->start, matching, from, to, stops,
        [&](const ScanBlock& block) { return visit(part, block); },
        [&](uint64_t bytes) {
          read.fetch_add(bytes, std::memory_order_relaxed);
          if (on_caller) report();
        });
    if (!through) {
      outcomes[part] = std::unexpected(std::move(through.error()));
      failed->request();
    }
  });
  // The first part's own failure, rather than the cancellations it caused.
  const Status* cancelled = nullptr;
  for (const Status& outcome : outcomes) {
    if (outcome) continue;
    if (outcome.error() != kCancelledMessage) return outcome;
    cancelled = &outcome;
  }
  if (cancelled != nullptr) return *cancelled;
  if (Status same = check_read_unchanged(doc); !same) return same;
  report();
  if (progress != nullptr) progress->end();
  return {};
}

}  // namespace dravo
