#pragma once
// What every format's writer reads from: the open document's result rows
// and the chosen fields with their loaded values, walked in result order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/stop.h"
#include "document/open_document.h"
#include "qvd/record.h"
#include "qvd/symbol_list.h"

namespace dravo {

// Called now and then while rows are written: rows done of all rows.
using ExportProgress = std::function<void(uint64_t done, uint64_t total)>;

// The stop request is looked at every this many rows.
inline constexpr uint64_t kExportStopStep = 4096;
// Progress is told every this many rows, and once at the end.
inline constexpr uint64_t kExportProgressStep = 65536;

struct ExportColumn {
  size_t index = 0;  // the field's index in the source
  const QvdFieldHeader* field = nullptr;
  const SymbolList* symbols = nullptr;
};

struct ExportSource {
  OpenDocument& document;
  std::vector<ExportColumn> columns;  // in output order
  const std::vector<uint64_t>* matching = nullptr;  // none: the first `rows` records
  uint64_t rows = 0;
  StopCheck stop;

  uint64_t record_of(uint64_t row) const { return matching ? (*matching)[static_cast<size_t>(row)] : row; }
};

// The symbol index of `column` in `record` (nullopt for null), checked
// against the loaded values. `record_number` counts from 0.
inline Result<std::optional<uint32_t>> column_symbol(std::span<const std::byte> record, const ExportColumn& column,
                                                     uint64_t record_number) {
  auto symbol = decode_symbol_index(record, *column.field);
  if (!symbol) return symbol;
  if (symbol->has_value() && **symbol >= column.symbols->size()) [[unlikely]] {
    return fail("В строке " + std::to_string(record_number + 1) + " отсутствует значение поля " +
                column.field->FieldName);
  }
  return symbol;
}

// Reads the result's records in result order and hands each to `visit`
// (row of the result, record number, record bytes). Ends with
// kCancelledMessage soon after a stop request, and fails when the file
// changed under the reading. `done` hears of the rows read now and then and
// once at the end.
using RowVisit = std::function<Status(uint64_t row, uint64_t record, std::span<const std::byte> bytes)>;
Status scan_result_rows(ExportSource& source, const RowVisit& visit, const std::function<void(uint64_t done)>& done);

}  // namespace dravo
