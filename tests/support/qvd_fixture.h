#pragma once
// Builds small QVD files for tests: a header in the shape that the
// producing product writes, then the NUL byte, then data bytes given by
// the test. Knows nothing of any test framework; failures throw.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvd/symbol_list.h"

namespace dravo::testing {

struct FixtureNumberFormat {
  std::string type = "UNKNOWN";
  std::string n_dec = "0";
  std::string use_thou = "0";
  std::string fmt;
  std::string dec = ".";
  std::string thou = ",";
};

struct FixtureField {
  std::string name;
  uint32_t bit_offset = 0;
  uint32_t bit_width = 0;
  int32_t bias = 0;
  uint32_t symbols = 0;  // NoOfSymbols
  uint64_t offset = 0;   // of the symbol table in the data area
  uint64_t length = 0;   // of the symbol table
  FixtureNumberFormat number_format;
  std::vector<std::string> tags;
};

struct FixtureTable {
  std::string name = "T";
  std::optional<std::string> build_no = "50667";
  std::optional<std::string> creator_doc;
  std::optional<std::string> create_utc_time;
  uint32_t record_size = 0;  // RecordByteSize
  uint64_t records = 0;      // NoOfRecords
  uint64_t offset = 0;       // of the row block in the data area
  uint64_t length = 0;       // of the row block
  std::vector<FixtureField> fields;
};

// `text` with &, < and > written as references.
std::string xml_escape(std::string_view text);

// The header text: XML declaration, QvdTableHeader with every member of
// `table`, CR LF line ends, ending with CR LF after the closing tag.
std::string header_xml(const FixtureTable& table);

// Writes `header_text`, one NUL byte and `data` to `path`, replacing it.
void write_file(const std::filesystem::path& path, std::string_view header_text,
                std::string_view data = {});

// Symbol table entries as the data area stores them: the type byte, the
// little-endian number, the text and its 0x00.
std::string symbol_int(int32_t value);
std::string symbol_double(double value);
std::string symbol_text(std::string_view text);
std::string symbol_dual_int(int32_t value, std::string_view text);
std::string symbol_dual_double(double value, std::string_view text);
// A value's entry, by its kind.
std::string symbol_of(const SymbolValue& value);

// The values in a list, as a table read whole would hold them.
SymbolList list_of(const std::vector<SymbolValue>& values);

// Writes the low `bit_width` bits of `value` into `record` from bit
// `bit_offset` on (bit 0 the least significant bit of the first byte),
// growing `record` with zero bytes as needed. Other bits stay as they are.
void put_bits(std::string& record, uint32_t bit_offset, uint32_t bit_width, uint64_t value);

}  // namespace dravo::testing
