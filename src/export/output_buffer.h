#pragma once
// The bytes of an export on their way to the file: gathered in one buffer
// of a fixed size and written whenever it fills, so an export of any
// length holds no more than the buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "base/result.h"
#include "base/zeroed_memory.h"

namespace dravo {

inline constexpr size_t kExportBufferSize = 1024 * 1024;

// The text an export gathers: its room is one block mapped apart from the
// heap, so that an export does not fault in a fresh megabyte page by page.
using ExportText = std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>;

class OutputBuffer {
 public:
  explicit OutputBuffer(WriteFile& file);

  // The text to append to; flush_if_full() keeps it within the bound.
  ExportText& text() { return buffer_; }
  void append(std::string_view bytes) { buffer_.append(bytes); }
  // Writes the buffer out once it holds kExportBufferSize bytes or more.
  Status flush_if_full() { return buffer_.size() >= kExportBufferSize ? flush() : Status{}; }
  Status flush();
  // What the buffer holds, then `bytes` straight from where they lie:
  // for large blocks made elsewhere, which copying in would only delay.
  Status write_through(std::span<const std::byte> bytes);

  // All bytes handed over so far, written or not.
  uint64_t total() const { return written_ + buffer_.size(); }

 private:
  WriteFile& file_;
  ExportText buffer_;
  uint64_t written_ = 0;
  uint64_t handed_to_disk_ = 0;

  // Starts writeback once enough was written since it last started.
  void hand_to_disk();
};

}  // namespace dravo
