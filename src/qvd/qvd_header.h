#pragma once
// The table model of a QVD header: what the reader, the query engine and
// the savers need of it. Member names follow the header's element names.
// Everything else in the header stays in the raw text beside the model.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "qvd/header_block.h"

namespace dravo {

// The six texts of a field's NumberFormat, exactly as written.
struct QvdNumberFormat {
  std::string Type;
  std::string nDec;
  std::string UseThou;
  std::string Fmt;
  std::string Dec;
  std::string Thou;
  friend bool operator==(const QvdNumberFormat&, const QvdNumberFormat&) = default;
};

// One field. Its position in QvdHeader::fields is its field index.
struct QvdFieldHeader {
  std::string FieldName;
  uint32_t BitOffset = 0;
  uint32_t BitWidth = 0;
  int32_t Bias = 0;
  uint32_t NoOfSymbols = 0;
  uint64_t Offset = 0;  // of the symbol table, from the start of the data area
  uint64_t Length = 0;  // of the symbol table
  QvdNumberFormat NumberFormat;
  std::vector<std::string> Tags;
  friend bool operator==(const QvdFieldHeader&, const QvdFieldHeader&) = default;
};

struct QvdHeader {
  std::string TableName;
  std::optional<std::string> QvBuildNo;
  uint64_t NoOfRecords = 0;
  uint32_t RecordByteSize = 0;
  uint64_t Offset = 0;  // of the row block, from the start of the data area
  uint64_t Length = 0;  // of the row block
  std::vector<QvdFieldHeader> fields;
  friend bool operator==(const QvdHeader&, const QvdHeader&) = default;
};

// Descriptive texts of the table, absent when missing or empty.
struct HeaderTexts {
  std::optional<std::string> CreatorDoc;
  std::optional<std::string> CreateUtcTime;
};

struct LoadedHeader {
  HeaderBlock block;
  QvdHeader header;
  HeaderTexts texts;  // read_table_texts of the block's text
};

// Builds the model from a header text (any bytes; the XML must be UTF-8).
Result<QvdHeader> parse_qvd_header(std::string_view header_text);

// Checks that the row block, the symbol tables and the fields' bits fit a
// file of `file_size` bytes whose data area starts at `header_size`.
Status validate_qvd_layout(const QvdHeader& header, uint64_t header_size, uint64_t file_size);

// Reads, parses and validates the header of the file at `path`; `file_size`
// is the size the caller just read from the file system.
Result<LoadedHeader> load_qvd_header(FileSystem& fs, const Path& path, uint64_t file_size);
// The same from a file just opened, so that the caller may keep reading it.
Result<LoadedHeader> load_qvd_header(ReadFile& file, uint64_t file_size);

// CreatorDoc and CreateUtcTime of the table. Never fails: a header that
// cannot be read yields neither.
HeaderTexts read_table_texts(std::string_view header_text);

}  // namespace dravo
