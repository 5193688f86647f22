#include "query/value_counts.h"

#include "query/result_scan.h"

namespace dravo {

namespace {

// Counts the rows of `block` from `p` on into `counts` while each count has
// room to grow: where one would pass the largest a `Count` holds, stops at
// that row so that the counts are widened and the row counted again. Where
// the result has too few rows for that, no count is checked. What the loop
// reads is copied in first, where the counts' stores (bytes, which may
// alias anything) cannot touch it: it stays in registers.
template <class Count, bool kChecked>
Result<uint64_t> count_rows(const FieldDecoder& decoder, const ScanBlock& block, uint64_t from, Count* count,
                            uint64_t symbols) {
  constexpr Count kMost = static_cast<Count>(~Count{0});
  const ScanBlock b = block;
  const FieldDecoder d = decoder;
  auto rows = [&](auto record_of) -> Result<uint64_t> {
    for (uint64_t p = from; p < b.end; ++p) {
      const std::byte* record = record_of(p);
      int64_t symbol = d.index(record);
      if (symbol < 0) [[unlikely]] {
        if (symbol != FieldDecoder::kNull) return decoder.failure(record, b.record_number(p));
        symbol = static_cast<int64_t>(symbols);
      }
      if (kChecked && count[symbol] == kMost) [[unlikely]] return p;
      ++count[symbol];
    }
    return b.end;
  };
  if (b.matching != nullptr) return rows([&](uint64_t p) { return b.record(p); });
  return rows([bytes = b.bytes, first = b.first, size = b.record_size](uint64_t p) {
    return bytes + (p - first) * size;
  });
}

Result<OpenDocument::ValueCounts> count_values(FileSystem& fs, OpenDocument& doc, const QvdFieldHeader& field,
                                               uint64_t rows, const StopCheck& stop) {
  const uint64_t symbols = field.NoOfSymbols;
  OpenDocument::ValueCounts counts(static_cast<size_t>(symbols) + 1);
  const FieldDecoder decoder(field, doc.header.RecordByteSize);
  Status scanned = scan_result_records(fs, doc, doc.query_result, stop, [&](const ScanBlock& block) -> Result<bool> {
    for (uint64_t p = block.begin; p < block.end;) {
      auto counted = counts.visit([&](auto& c) {
        using Count = typename std::remove_reference_t<decltype(c)>::value_type;
        return rows > uint64_t{static_cast<Count>(~Count{0})} ? count_rows<Count, true>(decoder, block, p, c.data(), symbols)
                                                               : count_rows<Count, false>(decoder, block, p, c.data(), symbols);
      });
      if (!counted) return std::unexpected(std::move(counted.error()));
      p = *counted;
      if (p < block.end) counts.widen();
    }
    return true;
  });
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  return counts;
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
  auto counts = count_values(fs, doc, field, rows, stop);
  if (!counts) return std::unexpected(std::move(counts.error()));
  if (stop.requested() || doc.stop->requested()) return fail(kCancelledMessage);
  return &doc.value_counts.emplace(field_index, std::move(*counts)).first->second;
}

}  // namespace dravo
