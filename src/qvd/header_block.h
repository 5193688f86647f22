#pragma once
// Locating the XML header of a QVD file: everything before the first NUL
// byte is the header text, the data area starts right after that byte.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/file_system.h"
#include "base/result.h"
#include "qvd/byte_runs.h"

namespace dravo {

// Headers are read in chunks of this size, after a first read of
// kFirstHeaderRead bytes, which holds most headers whole.
inline constexpr size_t kHeaderReadChunk = 64 * 1024;
inline constexpr size_t kFirstHeaderRead = 16 * 1024;

// A file with no NUL byte within this many bytes is not a QVD; the limit
// keeps such a file from being read whole into memory.
inline constexpr uint64_t kHeaderSizeLimit = 16 * 1024 * 1024;

struct HeaderBlock {
  std::string header_text;  // all bytes before the first NUL, valid UTF-8, unchanged
  uint64_t header_size = 0;  // header_text.size() + 1: the data area starts here
  // The bytes after the NUL that the read which found it took too: the
  // start of the data area, often a whole first value table.
  ByteRun data_start;
};

// Reads the file at `path` up to its first NUL byte. Never touches the
// data area beyond the chunk that holds the NUL.
Result<HeaderBlock> read_header_block(FileSystem& fs, const Path& path);
// The same from an open file, read on from its current position (its start).
Result<HeaderBlock> read_header_block(ReadFile& file);

}  // namespace dravo
