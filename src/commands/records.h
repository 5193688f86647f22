#pragma once
// The records that cross the command interface. Members are declared in
// the order they are written on the wire; encode.h writes them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravo {

struct FieldNumberFormat {
  std::string type;
  std::string n_dec;
  std::string use_thou;
  std::string fmt;
  std::string dec;
  std::string thou;
};

struct FieldSummary {
  uint64_t index = 0;
  std::string name;
  uint32_t bit_offset = 0;
  uint32_t bit_width = 0;
  int32_t bias = 0;
  uint32_t symbol_count = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  FieldNumberFormat number_format;
  std::vector<std::string> tags;
};

struct QvdSummary {
  std::string path;
  std::string file_name;
  std::string table_name;
  std::optional<std::string> creator_doc;      // null when absent
  std::optional<std::string> create_utc_time;  // null when absent
  std::optional<std::string> build_no;         // null when absent
  uint64_t file_size = 0;
  uint64_t header_size = 0;
  uint32_t record_byte_size = 0;
  uint64_t row_count = 0;
  uint64_t row_block_offset = 0;
  uint64_t row_block_length = 0;
  uint64_t field_count = 0;
  std::vector<FieldSummary> fields;
  std::string raw_header;
};

enum class CellKind { kNull, kInteger, kNumber, kText, kDual };

struct CellValue {
  CellKind kind = CellKind::kNull;
  std::string display;
  std::optional<double> numeric;  // left out when absent; finite when present
};

struct RowsPage {
  uint64_t offset = 0;
  uint64_t limit = 0;
  uint64_t total = 0;
  std::vector<std::vector<CellValue>> rows;
};

struct FieldValueOption {
  std::string key;
  std::string label;
};

struct FieldValuesPage {
  std::vector<FieldValueOption> values;
  bool has_more = false;
};

struct ValueFilter {
  uint64_t field_index = 0;
  std::string mode;  // "include" or "exclude", checked by the query engine
  std::vector<std::string> values;
};

struct QueryRequest {
  std::optional<uint64_t> row_limit;  // absent: no limit
  std::vector<ValueFilter> value_filters;
};

struct QueryStatus {
  uint64_t total = 0;
  uint64_t source_total = 0;
  bool filtered = false;
  std::string load_mode;  // "full", "single-field" or "combined"
  std::optional<uint64_t> lead_field_index;  // left out when absent
};

struct CatalogFolder {
  std::string path;
  std::string relative_path;
  std::string name;
};

struct CatalogEntry {
  std::string path;
  std::string file_name;
  std::string relative_path;
  std::string folder;
  std::string table_name;
  std::optional<std::string> creator_doc;      // null when absent
  std::optional<std::string> create_utc_time;  // null when absent
  std::optional<std::string> build_no;         // null when absent
  uint64_t file_size = 0;
  uint64_t header_size = 0;
  uint64_t row_count = 0;
  uint64_t field_count = 0;
  std::vector<std::string> field_names;
};

struct CatalogIssue {
  std::string path;
  std::string message;
};

struct CatalogResult {
  std::string root_path;
  std::string root_name;
  std::vector<CatalogFolder> folders;
  std::vector<CatalogEntry> qvds;
  std::vector<CatalogIssue> issues;
};

struct ScanProgress {
  std::string scan_id;
  std::string root_path;
  std::string stage;  // "discovering", "reading" or "done"
  uint64_t discovered_qvds = 0;
  uint64_t processed_qvds = 0;
  uint64_t folders_scanned = 0;
  uint64_t issue_count = 0;
  std::string current_directory;
};

}  // namespace dravo
