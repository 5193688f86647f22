/*
 * Lays out a table's symbols and fields, then writes header, symbols and rows in one forward pass.
 * All sizes are settled before the file is opened, because the header comes first and holds them.
 * Each row is built in a zeroed chunk, into which or_bits() merges the numbers from the callback.
 */
#include "support/qvd_table_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace dravo::testing {

void or_bits(unsigned char* record, uint32_t bit_offset, uint32_t bit_width, uint64_t value) {
  if (bit_width == 0) return;
  // Skipped at 64, where the shift would be undefined; wider fields are not supported.
  if (bit_width < 64) value &= (uint64_t{1} << bit_width) - 1;
  const uint32_t shift = bit_offset % 8;
  unsigned char* p = record + bit_offset / 8;
  const uint32_t bytes = (bit_width + shift + 7) / 8;
  // Byte by byte, as a 72-bit number: the record may end right after the field.
  const uint64_t low = value << shift;
  // Holds the bits pushed out of `low`: width 64 at shift 7 spans nine bytes. Shift 0 is split off
  // because shifting by 64 is undefined.
  const uint64_t high = shift == 0 ? 0 : value >> (64 - shift);
  for (uint32_t i = 0; i < bytes; ++i) {
    const uint64_t byte = i < 8 ? low >> (8 * i) : high;
    p[i] = static_cast<unsigned char>(p[i] | static_cast<unsigned char>(byte & 0xFF));
  }
}

FixtureTable write_table(const std::filesystem::path& path, const TableLayout& layout, const RawValue& raw) {
  FixtureTable table;
  table.name = layout.name;
  std::string symbols;
  uint32_t next_bit = 0;
  uint32_t bits_needed = 0;
  for (const TableField& f : layout.fields) {
    FixtureField h;
    h.name = f.name;
    h.bit_width = f.bit_width;
    h.bias = f.bias;
    // A given offset also moves the packing point for the fields after it.
    h.bit_offset = f.bit_offset.value_or(next_bit);
    h.symbols = static_cast<uint32_t>(f.symbols.size());
    h.offset = symbols.size();
    for (const std::string& s : f.symbols) symbols += s;
    h.length = symbols.size() - h.offset;
    next_bit = h.bit_offset + f.bit_width;
    // A maximum, since a given offset may step backwards. Widths 3 and 7 packed in turn need 10
    // bits, hence 2 bytes.
    bits_needed = std::max(bits_needed, next_bit);
    table.fields.push_back(std::move(h));
  }
  table.record_size = layout.record_size.value_or((bits_needed + 7) / 8);
  // Thrown before the file is opened, so an existing one stays intact.
  if (uint64_t{table.record_size} * 8 < bits_needed) throw std::runtime_error("record too small for its fields");
  table.records = layout.records;
  table.offset = symbols.size();
  table.length = layout.records * table.record_size;

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string header = header_xml(table);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.put('\0');
  out.write(symbols.data(), static_cast<std::streamsize>(symbols.size()));

  const size_t rs = table.record_size;
  // About 4 MiB per chunk, but at least one row when a record is larger. With empty records no
  // rows are written, though the header keeps their count.
  const uint64_t chunk_rows = rs == 0 ? 0 : std::max<uint64_t>(1, (size_t{4} << 20) / rs);
  std::vector<unsigned char> chunk;
  for (uint64_t row = 0; rs != 0 && row < layout.records;) {
    const uint64_t rows = std::min(chunk_rows, layout.records - row);
    // Zeroed each time, because or_bits() cannot clear bits left by the previous chunk.
    chunk.assign(static_cast<size_t>(rows) * rs, 0);
    for (uint64_t r = 0; r < rows; ++r) {
      unsigned char* record = chunk.data() + r * rs;
      for (size_t f = 0; f < table.fields.size(); ++f) {
        const FixtureField& h = table.fields[f];
        // The callback is not asked about fields of width 0.
        if (h.bit_width != 0) or_bits(record, h.bit_offset, h.bit_width, raw(row + r, f));
      }
    }
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    row += rows;
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write the table file " + path.string());
  return table;
}

}  // namespace dravo::testing
