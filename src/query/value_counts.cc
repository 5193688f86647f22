#include "query/value_counts.h"

#include "query/result_scan.h"

namespace dravo {

namespace {

// Counts of `Count`: four bytes a value where the result has fewer than
// 2^32 rows, so that more of them stay in a core's cache while the rows
// increment them in no particular order.
template <class Count>
Result<OpenDocument::ValueCounts> count_values(FileSystem& fs, OpenDocument& doc, const QvdFieldHeader& field,
                                           const StopCheck& stop) {
  const uint64_t symbols = field.NoOfSymbols;
  std::vector<Count, LargeBlockAllocator<Count>> counts(static_cast<size_t>(symbols) + 1, 0);
  const FieldDecoder decoder(field, doc.header.RecordByteSize);
  Status scanned = scan_result_records(fs, doc, doc.query_result, stop, [&](const ScanBlock& block) -> Result<bool> {
    Count* const count = counts.data();
    for (uint64_t p = block.begin; p < block.end; ++p) {
      const std::byte* record = block.record(p);
      const int64_t symbol = decoder.index(record);
      if (symbol >= 0) [[likely]] {
        ++count[symbol];
      } else if (symbol == FieldDecoder::kNull) {
        ++count[symbols];
      } else {
        return decoder.failure(record, block.record_number(p));
      }
    }
    return true;
  });
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  return OpenDocument::ValueCounts(counts.begin(), counts.end());
}

}  // namespace

Result<const OpenDocument::ValueCounts*> result_value_counts(FileSystem& fs, OpenDocument& doc, uint64_t field_index,
                                                         const StopCheck& stop) {
  if (field_index >= doc.header.fields.size()) {
    return fail("Поле с индексом " + std::to_string(field_index) + " не существует");
  }
  if (auto kept = doc.value_counts.find(field_index); kept != doc.value_counts.end()) return &kept->second;
  const QvdFieldHeader& field = doc.header.fields[static_cast<size_t>(field_index)];
  const uint64_t rows = doc.query_result.configured() ? doc.query_result.rows() : doc.header.NoOfRecords;
  auto counts = rows <= UINT32_MAX ? count_values<uint32_t>(fs, doc, field, stop)
                                   : count_values<uint64_t>(fs, doc, field, stop);
  if (!counts) return std::unexpected(std::move(counts.error()));
  if (stop.requested() || doc.stop->requested()) return fail(kCancelledMessage);
  return &doc.value_counts.emplace(field_index, std::move(*counts)).first->second;
}

}  // namespace dravo
