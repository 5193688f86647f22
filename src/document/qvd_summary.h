#pragma once
// What an opened QVD tells about itself. Members are declared in the
// order they are written on the wire.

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
  // Left out of an answer that asked to go without it: a header of tens of
  // thousands of fields is megabytes the caller may not need yet.
  std::optional<std::string> raw_header;
};

}  // namespace dravo
