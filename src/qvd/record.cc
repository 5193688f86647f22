#include "qvd/record.h"

#include <algorithm>

namespace dravo {

namespace {

// Row numbers in messages count from 1; the last row's number needs 65 bits.
std::string row_number_text(uint64_t row) {
  return row == UINT64_MAX ? "18446744073709551616" : std::to_string(row + 1);
}

}  // namespace

Result<uint64_t> row_block_start(uint64_t header_size, const QvdHeader& header) {
  uint64_t start = 0;
  if (__builtin_add_overflow(header_size, header.Offset, &start)) {
    return fail("Смещение блока строк QVD переполнено");
  }
  return start;
}

Result<uint64_t> record_position(uint64_t start, uint64_t row, uint32_t record_byte_size) {
  uint64_t offset = 0;
  uint64_t position = 0;
  if (__builtin_mul_overflow(row, uint64_t{record_byte_size}, &offset) ||
      __builtin_add_overflow(start, offset, &position)) {
    return fail("Смещение строки QVD переполнено");
  }
  return position;
}

RowReader::RowReader(ReadFile& file) : file_(file) {}

Status RowReader::read_record(uint64_t row, uint64_t position, std::span<std::byte> out) {
  if (next_position_ != position) {
    pos_ = end_ = 0;
    next_position_.reset();
    if (auto r = file_.seek(position); !r) {
      return fail("Не удалось перейти к строке " + row_number_text(row), r.error());
    }
  }
  if (auto r = read_exact(out); !r) {
    // Where the file stands now is unknown: the next record seeks.
    pos_ = end_ = 0;
    next_position_.reset();
    return fail("Не удалось прочитать строку " + row_number_text(row), r.error());
  }
  uint64_t next = 0;
  if (__builtin_add_overflow(position, uint64_t{out.size()}, &next)) {
    next_position_.reset();
  } else {
    next_position_ = next;
  }
  return {};
}

Status RowReader::read_exact(std::span<std::byte> out) {
  while (!out.empty()) {
    if (pos_ == end_) {
      // A request at least as large as the buffer gains nothing from it.
      const bool direct = out.size() >= kRecordReadBuffer;
      // Made on first use: a page read in one go never needs it.
      if (!direct && buffer_.empty()) buffer_.resize(kRecordReadBuffer);
      auto got = file_.read(direct ? out : std::span(buffer_));
      if (!got) return fail(std::move(got.error()));
      if (*got == 0) return fail("failed to fill whole buffer");
      if (direct) {
        out = out.subspan(*got);
        continue;
      }
      pos_ = 0;
      end_ = *got;
    }
    const size_t take = std::min(out.size(), end_ - pos_);
    std::memcpy(out.data(), buffer_.data() + pos_, take);
    pos_ += take;
    out = out.subspan(take);
  }
  return {};
}

namespace detail {

std::unexpected<std::string> bits_failure(uint32_t bit_width) {
  if (bit_width > 64) {
    return fail("Нельзя извлечь битовое поле шириной " + std::to_string(bit_width));
  }
  return fail("Битовое поле выходит за границы записи QVD");
}

std::unexpected<std::string> index_failure(const QvdFieldHeader& field, uint64_t raw) {
  // Not null, so raw + Bias >= 0; it may still need 65 bits.
  const bool too_large = field.Bias >= 0 ? raw > UINT32_MAX - static_cast<uint64_t>(field.Bias)
                                         : raw - static_cast<uint64_t>(-int64_t{field.Bias}) > UINT32_MAX;
  if (too_large) return fail("Индекс значения поля " + field.FieldName + " переполнен");
  const uint64_t index = raw + static_cast<uint64_t>(int64_t{field.Bias});  // wraps to the exact sum
  return fail("Поле " + field.FieldName + " ссылается на отсутствующее значение " +
              std::to_string(index));
}

}  // namespace detail
}  // namespace dravo
