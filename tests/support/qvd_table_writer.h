#pragma once
// Writes whole QVD tables for tests and benchmarks: symbol tables back to
// back, then the row block, with every field's raw record number given by
// a callback. Records are streamed in chunks, so a table of a gigabyte
// never sits in memory. Failures throw.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/qvd_fixture.h"

namespace dravo::testing {

struct TableField {
  std::string name;
  // Entries as the data area stores them: symbol_int(), symbol_text(), ...
  std::vector<std::string> symbols;
  uint32_t bit_width = 0;
  int32_t bias = 0;
  // Packed right after the previous field when absent.
  std::optional<uint32_t> bit_offset;
};

struct TableLayout {
  std::string name = "T";
  std::vector<TableField> fields;
  uint64_t records = 0;
  // The smallest size that holds every field's bits when absent.
  std::optional<uint32_t> record_size;
};

// The raw number stored for `field` in the record of `row`; its symbol
// index is raw + the field's bias. Only the low bit_width bits are kept.
using RawValue = std::function<uint64_t(uint64_t row, size_t field)>;

// Writes the table to `path` (replacing it) and returns the header model
// that was written.
FixtureTable write_table(const std::filesystem::path& path, const TableLayout& layout, const RawValue& raw);

// ORs the low `bit_width` bits of `value` into `record` at `bit_offset`;
// the record must hold those bits and have them zero.
void or_bits(unsigned char* record, uint32_t bit_offset, uint32_t bit_width, uint64_t value);

}  // namespace dravo::testing
