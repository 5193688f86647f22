#include "export/export_source.h"

namespace dravo {

Status scan_result_rows(ExportSource& source, const RowVisit& visit, const std::function<void(uint64_t done)>& done) {
  OpenDocument& doc = source.document;
  auto start = row_block_start(doc.header_size, doc.header);
  if (!start) return std::unexpected(std::move(start.error()));
  RowReader reader(*doc.data_file);
  // A header without rows may claim any record size; no byte backs it.
  std::vector<std::byte> record(source.rows > 0 ? doc.header.RecordByteSize : 0);
  for (uint64_t row = 0; row < source.rows; ++row) {
    if (row % kExportStopStep == 0) {
      if (source.stop.requested()) return fail(kCancelledMessage);
      if (row % kExportProgressStep == 0 && row > 0 && done) done(row);
    }
    const uint64_t n = source.record_of(row);
    auto position = record_position(*start, n, doc.header.RecordByteSize);
    if (!position) return std::unexpected(std::move(position.error()));
    if (Status read = reader.read_record(n, *position, record); !read) return read;
    if (Status s = visit(row, n, record); !s) return s;
  }
  if (Status same = check_read_unchanged(doc); !same) return same;
  if (done) done(source.rows);
  return {};
}

}  // namespace dravo
