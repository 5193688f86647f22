#include "export/output_buffer.h"

#include <span>

namespace dravo {

namespace {

// Writeback is started every this many bytes, so the disk works while the
// export goes on and the final flush has little left to do.
constexpr uint64_t kWritebackStep = 8 * 1024 * 1024;

}  // namespace

OutputBuffer::OutputBuffer(WriteFile& file) : file_(file) {
  // A cell may push the buffer past its size once; the room for that comes
  // from growing, the usual case never reallocates. One whole large block.
  static_assert(kLargeBlock > kExportBufferSize + 64 * 1024);
  buffer_.reserve(kLargeBlock - 1);
}

Status OutputBuffer::flush() {
  if (buffer_.empty()) return {};
  if (Status s = file_.write(std::as_bytes(std::span(buffer_))); !s) return fail("Не удалось записать файл", s.error());
  written_ += buffer_.size();
  buffer_.clear();
  // A single 100 KB text can leave the buffer larger than asked; it goes
  // back to its size rather than staying large.
  if (buffer_.capacity() > 4 * kExportBufferSize) {
    buffer_.shrink_to_fit();
    buffer_.reserve(kLargeBlock - 1);
  }
  hand_to_disk();
  return {};
}

Status OutputBuffer::write_through(std::span<const std::byte> bytes) {
  if (Status s = flush(); !s) return s;
  if (bytes.empty()) return {};
  if (Status s = file_.write(bytes); !s) return fail("Не удалось записать файл", s.error());
  written_ += bytes.size();
  hand_to_disk();
  return {};
}

void OutputBuffer::hand_to_disk() {
  if (written_ - handed_to_disk_ >= kWritebackStep) {
    file_.start_writeback(handed_to_disk_, written_ - handed_to_disk_);
    handed_to_disk_ = written_;
  }
}

}  // namespace dravo
