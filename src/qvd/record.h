#pragma once
// The row block: one fixed-size record per row, each packing one small
// unsigned number per field. That number plus the field's Bias is the row's
// symbol index in the field, or marks the value null when below zero.
//
// Bit i of a record is bit (i mod 8) of byte i / 8, bit 0 being a byte's
// least significant bit; a field's bits read as a little-endian number.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "qvd/qvd_header.h"

namespace dravo {

// Records are read through a buffer of this size.
inline constexpr size_t kRecordReadBuffer = 8192;

// header_size + the table's Offset: where the record of row 0 begins.
Result<uint64_t> row_block_start(uint64_t header_size, const QvdHeader& header);

// start + row × record_byte_size.
Result<uint64_t> record_position(uint64_t start, uint64_t row, uint32_t record_byte_size);

// Reads records from a file the caller opened and keeps open. A record
// that begins where the previous one ended is read on from the buffer
// without a seek, so a forward scan reads the file sequentially.
class RowReader {
 public:
  explicit RowReader(ReadFile& file);

  // Fills `out` with the record of `row` (counted from 0) at `position`.
  Status read_record(uint64_t row, uint64_t position, std::span<std::byte> out);

  // Just past the last record read; unset before the first and after a failure.
  std::optional<uint64_t> next_position() const { return next_position_; }

 private:
  Status read_exact(std::span<std::byte> out);

  ReadFile& file_;
  std::vector<std::byte> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  std::optional<uint64_t> next_position_;
};

namespace detail {

// The failures of the decoders, kept out of line and off the hot path.
[[gnu::cold]] std::unexpected<std::string> bits_failure(uint32_t bit_width);
[[gnu::cold]] std::unexpected<std::string> index_failure(const QvdFieldHeader& field, uint64_t raw);

inline uint64_t load_le64(const std::byte* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// The decoders' core in plain values, so that a loop over records keeps
// everything in registers: false when the bits cannot be taken.
inline bool extract_bits(std::span<const std::byte> record, uint32_t bit_offset,
                         uint32_t bit_width, uint64_t& raw) {
  raw = 0;
  if (bit_width == 0) return true;
  if (bit_width > 64) return false;
  const uint32_t shift = bit_offset % 8;
  const size_t first = bit_offset / 8;
  const size_t count = (bit_width + shift + 7) / 8;  // 1 to 9 bytes
  if (first > record.size() || count > record.size() - first) return false;
  const std::byte* p = record.data() + first;
  if (record.size() - first >= 8) {
    raw = load_le64(p) >> shift;
    // A ninth byte only when the bits run past the eighth, so shift > 0.
    if (count == 9) raw |= static_cast<uint64_t>(p[8]) << (64 - shift);
  } else {
    // Near the end of the record, where fewer than eight bytes remain.
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i) bytes |= static_cast<uint64_t>(p[i]) << (8 * i);
    raw = bytes >> shift;
  }
  if (bit_width < 64) raw &= (uint64_t{1} << bit_width) - 1;
  return true;
}

// raw + bias, exactly, for an index below `symbols`: the index, -1 for
// null, or -2 when the sum is not a valid index.
inline int64_t biased_index(uint64_t raw, int32_t bias, uint32_t symbols) {
  uint64_t index = 0;
  if (bias >= 0) {
    if (raw > UINT32_MAX) return -2;
    index = raw + static_cast<uint64_t>(bias);
  } else {
    const auto down = static_cast<uint64_t>(-static_cast<int64_t>(bias));
    if (raw < down) return -1;
    index = raw - down;
  }
  return index < symbols ? static_cast<int64_t>(index) : -2;
}

}  // namespace detail

// The raw number of a field: `bit_width` (0 to 64) bits of `record` from
// bit `bit_offset`, bit `bit_offset` the least significant. No allocation,
// at most nine bytes read.
inline Result<uint64_t> record_bits(std::span<const std::byte> record, uint32_t bit_offset,
                                    uint32_t bit_width) {
  uint64_t raw = 0;
  if (!detail::extract_bits(record, bit_offset, bit_width, raw)) [[unlikely]] {
    return detail::bits_failure(bit_width);
  }
  return raw;
}

// The symbol index of `field` in `record`: its raw number plus its Bias,
// computed exactly; nullopt (no value in this row) when that is below zero.
// Inline, because filters call it once per record and field.
inline Result<std::optional<uint32_t>> decode_symbol_index(std::span<const std::byte> record,
                                                           const QvdFieldHeader& field) {
  uint64_t raw = 0;
  if (!detail::extract_bits(record, field.BitOffset, field.BitWidth, raw)) [[unlikely]] {
    return detail::bits_failure(field.BitWidth);
  }
  const int64_t index = detail::biased_index(raw, field.Bias, field.NoOfSymbols);
  if (index >= 0) [[likely]] return std::optional<uint32_t>(static_cast<uint32_t>(index));
  if (index == -1) return std::optional<uint32_t>();
  return detail::index_failure(field, raw);
}

}  // namespace dravo
