/*
 * Checks the bit decoders, the position arithmetic and the buffered record reader against results
 * worked out independently of them. Decoding is compared with a slow bit-by-bit reading of random
 * records, then with a table of hand-computed edge cases that also fixes the exact error texts.
 * The reader tests write a file of predictable rows and read it through a file system that counts
 * calls, limits reads and injects failures, so both the bytes and the number of seeks are checked.
 * A file of endless zeros covers positions at the very end of the 64-bit range.
 */
#include "qvd/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "support/fault_fs.h"
#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::FaultFileSystem;
using testing::FsOp;

// A view, not a copy: the string has to outlive the span and must not be resized while it is in
// use.
std::span<const std::byte> bytes_of(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

// Bit by bit, the plain reading of the bit numbering.
uint64_t reference_bits(const std::string& record, uint32_t offset, uint32_t width) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t bit = offset + i;
    const auto byte = static_cast<unsigned char>(record[bit / 8]);
    // Widened to 64 bits before the shift, because i reaches 63 at width 64. With offset 12, field
    // bit 0 is bit 4 of byte 1.
    value |= static_cast<uint64_t>((byte >> (bit % 8)) & 1) << i;
  }
  return value;
}

QvdFieldHeader bit_field(uint32_t offset, uint32_t width, int32_t bias, uint32_t symbols) {
  QvdFieldHeader f;
  f.FieldName = "F";
  f.BitOffset = offset;
  f.BitWidth = width;
  f.Bias = bias;
  f.NoOfSymbols = symbols;
  return f;
}

TEST(RecordBits, MatchesTheBitByBitReadingAtEveryWidthAndOffset) {
  // The fixed seed gives the same records on every run, so a failing width and offset can be
  // reproduced.
  std::mt19937_64 rng(7);
  for (uint32_t width = 0; width <= 64; ++width) {
    for (uint32_t offset = 0; offset < 64; ++offset) {
      SCOPED_TRACE("width " + std::to_string(width) + ", offset " + std::to_string(offset));
      // Rounded up to whole bytes: offset 3 with width 64 gives 74 / 8 = 9, the case where the
      // decoder has to fetch a ninth byte.
      const size_t needed = (offset + width + 7) / 8;
      // Exactly as long as needed (the byte-wise path near the end) and
      // with room to spare (the eight-byte load). The bytes are copied to
      // a heap block of exactly that size, so that the sanitizer sees any
      // read beyond it.
      for (size_t size : {needed, needed + 9}) {
        std::string record(size, '\0');
        for (char& c : record) c = static_cast<char>(rng());
        const uint64_t expected = reference_bits(record, offset, width);
        const std::vector<std::byte> exact(bytes_of(record).begin(), bytes_of(record).end());
        auto raw = record_bits(exact, offset, width);
        ASSERT_TRUE(raw.has_value()) << raw.error();
        ASSERT_EQ(*raw, expected) << "record size " << size;

        // An index written into random neighbours decodes back.
        const uint64_t limit = width >= 32 ? uint64_t{1} << 32 : uint64_t{1} << width;
        // Keeps the chosen index within the field's bits: width 0 allows only index 0, width 3
        // allows 8 indexes, and from width 10 on the count stays at 1000.
        const uint64_t symbols = std::min<uint64_t>(limit, 1000);
        const uint64_t index = rng() % symbols;
        testing::put_bits(record, offset, width, index);
        // Copied again, since the earlier copy was taken before the index was written into the
        // record.
        const std::vector<std::byte> packed(bytes_of(record).begin(), bytes_of(record).end());
        auto decoded = decode_symbol_index(packed,
                                           bit_field(offset, width, 0, static_cast<uint32_t>(symbols)));
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        ASSERT_EQ(*decoded, std::optional<uint32_t>(static_cast<uint32_t>(index)));
      }
    }
  }
}

// One decoding and its outcome. The variant separates a failure, given by its message, from a
// success, whose optional is empty for a null value.
struct DecodeCase {
  const char* what;
  std::string record;
  QvdFieldHeader field;
  std::variant<std::optional<uint32_t>, std::string> expected;  // index, null or the message
};

TEST(DecodeSymbolIndex, BiasAndBoundaries) {
  using I = std::optional<uint32_t>;
  using M = std::string;
  // Nine bytes are more than 64 bits need, so the width 65 case fails on its width and not on the
  // record's length.
  const std::string ones(9, '\xFF');
  // The field covers bits 3 to 66. The low three bits of the first byte and the high five of the
  // last lie outside it and must be shifted out, leaving 7.
  std::string wide = "\x3F" + std::string(7, '\0') + "\xF8";  // 7 at bit 3, set bits around it
  std::string u32max(4, '\xFF');
  // In the two-byte case the record reads as 0xCDAB; shifted right by 4 that is 0xCDA, and its low
  // eight bits are 0xDA, or 218. The symbol counts are mostly chosen right at the edge, such as
  // 219 for index 218, so that an off-by-one bound shows up.
  const DecodeCase cases[] = {
      {"a whole byte", "\x2A", bit_field(0, 8, 0, 43), I(42)},
      {"across two bytes", "\xAB\xCD", bit_field(4, 8, 0, 219), I(218)},
      {"64 bits from bit 3", wide, bit_field(3, 64, 0, 8), I(7)},
      {"width 0 is the single value", "", bit_field(100, 0, 0, 1), I(0)},
      {"width 0 with bias -2 is null", "", bit_field(0, 0, -2, 1), I()},
      {"bias -2, raw 1 is null", "\x01", bit_field(0, 8, -2, 3), I()},
      {"bias -2, raw 2 is the first", "\x02", bit_field(0, 8, -2, 3), I(0)},
      {"lowest bias, raw 2^31 is the first", std::string("\0\0\0\x80", 4),
       bit_field(0, 32, INT32_MIN, 1), I(0)},
      {"positive bias", "\x03", bit_field(0, 8, 4, 8), I(7)},
      {"raw 5 of 5 symbols", "\x05", bit_field(0, 8, 0, 5),
       M("Поле F ссылается на отсутствующее значение 5")},
      {"largest index, one too far", u32max, bit_field(0, 32, 0, UINT32_MAX),
       M("Поле F ссылается на отсутствующее значение 4294967295")},
      {"bias lifts past 32 bits", u32max, bit_field(0, 32, 1, UINT32_MAX),
       M("Индекс значения поля F переполнен")},
      {"64 bits set", ones, bit_field(0, 64, 0, 5), M("Индекс значения поля F переполнен")},
      {"64 bits set, bias 1 does not wrap", ones, bit_field(0, 64, 1, 5),
       M("Индекс значения поля F переполнен")},
      {"64 bits set, lowest bias", ones, bit_field(0, 64, INT32_MIN, 5),
       M("Индекс значения поля F переполнен")},
      {"bits beyond the record", "\x01\x02", bit_field(12, 5, 0, 5),
       M("Битовое поле выходит за границы записи QVD")},
      {"offset far beyond", "\x01", bit_field(UINT32_MAX, 1, 0, 5),
       M("Битовое поле выходит за границы записи QVD")},
      {"width 65", ones, bit_field(0, 65, 0, 5), M("Нельзя извлечь битовое поле шириной 65")},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = decode_symbol_index(bytes_of(c.record), c.field);
    if (const auto* message = std::get_if<std::string>(&c.expected)) {
      // The streamed text is evaluated only when the assertion fails, so the result is
      // dereferenced only while it holds a value; the inner check then tells an index from null.
      ASSERT_FALSE(got.has_value()) << (got->has_value() ? std::to_string(**got) : "null");
      EXPECT_EQ(got.error(), *message);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, std::get<std::optional<uint32_t>>(c.expected));
    }
  }
}

// Each sum is tried at or near the largest value that fits and again just past it, where wrapping
// would give a small, plausible position.
TEST(RecordPosition, OverflowsAreRefused) {
  QvdHeader header;
  header.Offset = 100;
  EXPECT_EQ(row_block_start(5, header), 105u);
  header.Offset = UINT64_MAX - 4;
  EXPECT_EQ(row_block_start(5, header).error(), "Смещение блока строк QVD переполнено");

  EXPECT_EQ(record_position(105, 3, 7), 126u);
  // Adding 6 lands exactly on UINT64_MAX, which still fits; the next line starts one higher and
  // overflows in the addition.
  EXPECT_EQ(record_position(UINT64_MAX - 6, 1, 6), UINT64_MAX);
  EXPECT_EQ(record_position(UINT64_MAX - 5, 1, 6).error(), "Смещение строки QVD переполнено");
  // The row is 2^63, so times 2 it is 2^64. With a start of 0 only the multiplication can overflow
  // here.
  EXPECT_EQ(record_position(0, UINT64_MAX / 2 + 1, 2).error(), "Смещение строки QVD переполнено");
}

// A file of `rows` records of `size` bytes after a 5-byte prefix; byte k of
// row r is (r * 31 + k) mod 251, so every record is recognisable.
std::string record_of(uint64_t row, size_t size) {
  std::string r(size, '\0');
  // Byte 1 of row 2 is 2 * 31 + 1 = 63. Neighbouring rows differ by 31 at each byte, so reading
  // the wrong one is noticed.
  for (size_t k = 0; k < size; ++k) r[k] = static_cast<char>((row * 31 + k) % 251);
  return r;
}

// `cut` removes bytes from the end of the file, leaving the last record short; it must not exceed
// the data written.
Path write_rows(const testing::TempDir& dir, uint64_t rows, size_t size, size_t cut = 0) {
  std::string data = "abcde";
  for (uint64_t r = 0; r < rows; ++r) data += record_of(r, size);
  data.resize(data.size() - cut);
  const Path path = dir.file("rows.qvd");
  testing::write_file(path, "", data);  // header_size 1: data begins at byte 1
  return path;
}

constexpr uint64_t kStart = 6;  // the NUL, then the 5-byte prefix

TEST(RowReader, SeeksOnlyWhenARecordDoesNotFollowTheLast) {
  testing::TempDir dir;
  struct SeekCase {
    size_t size;
    std::vector<uint64_t> rows;
    int seeks;
  };
  // 7000 records of 3 bytes make 21000 bytes, several buffers' worth. As 8192 is not a multiple of
  // 3, record 2730 takes two bytes from the first fill and one from the next.
  std::vector<uint64_t> leading(7000);
  std::iota(leading.begin(), leading.end(), 0);
  const SeekCase cases[] = {
      {3, {10, 11, 12}, 1},
      {3, {12, 11}, 2},
      {3, {0, 1, 5, 6, 2, 3}, 3},
      {3, {4, 4}, 2},
      // Records spanning buffer refills, and records larger than the buffer.
      {3, leading, 1},
      {kRecordReadBuffer + 1, {0, 1, 2, 3, 1}, 2},
  };
  for (const SeekCase& c : cases) {
    // Just enough rows for the highest one requested to exist.
    const uint64_t rows = *std::max_element(c.rows.begin(), c.rows.end()) + 1;
    const Path path = write_rows(dir, rows, c.size);
    // 0 means no limit; 1000 makes reads come back short, so the reader has to go on until a
    // record is complete.
    for (size_t limit : {0, 1000}) {
      SCOPED_TRACE("record size " + std::to_string(c.size) + ", rows " + std::to_string(c.rows.size()) +
                   ", read limit " + std::to_string(limit));
      // Created anew for each run, so that the call counts start from zero.
      FaultFileSystem fs;
      fs.limit_reads(limit);
      auto file = fs.open_read(path);
      ASSERT_TRUE(file.has_value()) << file.error();
      // The reader keeps only a reference, so the file is declared first and outlives it.
      RowReader reader(**file);
      EXPECT_EQ(reader.next_position(), std::nullopt);
      std::string out(c.size, '\0');
      for (uint64_t row : c.rows) {
        const uint64_t position = *record_position(kStart, row, static_cast<uint32_t>(c.size));
        auto r = reader.read_record(row, position, std::as_writable_bytes(std::span(out)));
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_EQ(out, record_of(row, c.size)) << "row " << row;
        EXPECT_EQ(reader.next_position(), position + c.size);
      }
      EXPECT_EQ(fs.calls(FsOp::kSeek), c.seeks);
      // Small records come from the buffer, not from a read each.
      const size_t per_read = limit == 0 ? kRecordReadBuffer : limit;
      if (c.size < per_read) {
        // Allows one partly used read per seek and one at the end. For the 7000 rows without a
        // limit that is 1 + 21000 / 8192 + 1 = 4 reads at most.
        EXPECT_LE(static_cast<size_t>(fs.calls(FsOp::kRead)),
                  c.seeks + c.rows.size() * c.size / per_read + 1);
      }
    }
  }
}

TEST(RowReader, FailuresNameTheRowCountedFromOne) {
  testing::TempDir dir;
  const Path path = write_rows(dir, 20, 3, 1);  // the last record lacks a byte
  std::string out(3, '\0');
  const auto buf = std::as_writable_bytes(std::span(out));
  const auto at = [](uint64_t row) { return *record_position(kStart, row, 3); };

  {
    FaultFileSystem fs;
    auto file = fs.open_read(path);
    ASSERT_TRUE(file.has_value());
    RowReader reader(**file);
    ASSERT_TRUE(reader.read_record(18, at(18), buf).has_value());
    // Row 19 begins at byte 63 of a 65-byte file and follows row 18, so no seek is made: two bytes
    // are left in the buffer, and the next read returns nothing.
    EXPECT_EQ(reader.read_record(19, at(19), buf).error(),
              "Не удалось прочитать строку 20: failed to fill whole buffer");
    EXPECT_EQ(reader.next_position(), std::nullopt);
    // After a failure the reader seeks again rather than trusting the buffer.
    ASSERT_TRUE(reader.read_record(2, at(2), buf).has_value());
    EXPECT_EQ(out, record_of(2, 3));
    // One seek for row 18 and one for row 2; the failed row 19 was read on without any.
    EXPECT_EQ(fs.calls(FsOp::kSeek), 2);
  }
  struct FaultCase {
    FsOp op;
    const char* expected;
  };
  for (const FaultCase& c : {FaultCase{FsOp::kSeek, "Не удалось перейти к строке 5: boom"},
                             FaultCase{FsOp::kRead, "Не удалось прочитать строку 5: boom"}}) {
    FaultFileSystem fs;
    // Only the named operation fails. A new reader has no position yet, so its first record
    // reaches both the seek and the read.
    fs.fail(c.op, "boom");
    auto file = fs.open_read(path);
    ASSERT_TRUE(file.has_value());
    RowReader reader(**file);
    EXPECT_EQ(reader.read_record(4, at(4), buf).error(), c.expected);
  }
}

// A file of endless zero bytes that accepts any position.
class ZeroFile final : public ReadFile {
 public:
  // Fills the whole buffer each time, so the reader never meets a short read or an end of file.
  // RowReader calls only this and seek().
  Result<size_t> read(std::span<std::byte> buf) override {
    std::fill(buf.begin(), buf.end(), std::byte{0});
    return buf.size();
  }
  Result<size_t> read_at(uint64_t, std::span<std::byte> buf) override { return read(buf); }
  Status seek(uint64_t) override { return {}; }
  Result<FileInfo> stat() override { return FileInfo{}; }
};

TEST(RowReader, RecordEndingAtTheLastPositionLeavesNextPositionUnset) {
  ZeroFile file;
  RowReader reader(file);
  // Starts out non-zero, so the final comparison shows that the bytes were really overwritten.
  std::string out(2, '\x01');
  const auto buf = std::as_writable_bytes(std::span(out));
  ASSERT_TRUE(reader.read_record(0, UINT64_MAX - 3, buf).has_value());
  EXPECT_EQ(reader.next_position(), UINT64_MAX - 1);
  // Follows the first record without a seek. Its end would be UINT64_MAX + 1, which does not fit,
  // so no next position is kept although the read succeeds.
  ASSERT_TRUE(reader.read_record(1, UINT64_MAX - 1, buf).has_value());
  EXPECT_EQ(reader.next_position(), std::nullopt);
  EXPECT_EQ(out, std::string(2, '\0'));
}

}  // namespace
}  // namespace dravo
