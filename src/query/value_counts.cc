#include "query/value_counts.h"

#include "query/result_scan.h"

namespace dravo {

Result<const std::vector<uint64_t>*> result_value_counts(FileSystem& fs, OpenDocument& doc, uint64_t field_index,
                                                         const StopCheck& stop) {
  if (field_index >= doc.header.fields.size()) {
    return fail("Поле с индексом " + std::to_string(field_index) + " не существует");
  }
  if (auto kept = doc.value_counts.find(field_index); kept != doc.value_counts.end()) return &kept->second;
  const QvdFieldHeader& field = doc.header.fields[static_cast<size_t>(field_index)];
  const uint64_t symbols = field.NoOfSymbols;
  std::vector<uint64_t> counts(static_cast<size_t>(symbols) + 1, 0);
  const FieldDecoder decoder(field, doc.header.RecordByteSize);
  Status scanned = scan_result_records(fs, doc, doc.query_result, stop, [&](const ScanBlock& block) -> Status {
    uint64_t* const count = counts.data();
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
    return {};
  });
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  if (stop.requested() || doc.stop->requested()) return fail(kCancelledMessage);
  return &doc.value_counts.emplace(field_index, std::move(counts)).first->second;
}

}  // namespace dravo
