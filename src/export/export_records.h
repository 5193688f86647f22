#pragma once
// What an export is asked to write and what it answers. Members of the
// answer are declared in the order they are written on the wire.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/file_system.h"

namespace dravo {

enum class ExportFormat { kCsv, kXlsx, kQvd };

struct CsvOptions {
  char separator = ';';  // ';', ',' or '\t'
  bool bom = true;
};

struct ExportRequest {
  Path path;
  ExportFormat format = ExportFormat::kCsv;
  std::vector<uint64_t> field_indices;  // in output order, each once
  CsvOptions csv;
  // CSV writes dates and times as the grid shows them by their fields'
  // formats; Excel writes them as dates whatever this says.
  bool field_formats = false;
};

struct ExportSummary {
  std::string path;
  std::string format;  // "csv", "xlsx" or "qvd"
  uint64_t rows = 0;
  uint64_t fields = 0;
  uint64_t bytes = 0;
  // Texts cut to what one Excel cell holds; left out when none was.
  std::optional<uint64_t> truncated_cells;
};

}  // namespace dravo
