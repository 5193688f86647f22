#pragma once
// The folder catalogue and its scan progress. Members are declared in the
// order they are written on the wire.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravo {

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
