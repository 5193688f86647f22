#pragma once
// Every file operation of the core goes through FileSystem, so that tests
// can inject faults and a port to another OS replaces one source file.
// Failures carry the operating system's description of the error only;
// callers put it after their own message.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace dravo {

using Path = std::filesystem::path;

enum class FileKind { kRegular, kDirectory, kSymlink, kOther };

// A last-write time at the file system's full resolution.
struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FileInfo {
  FileKind kind = FileKind::kOther;
  uint64_t size = 0;
  std::optional<FileTime> modified;
  uint32_t permissions = 0;  // the access bits, as chmod takes them
  // Which file this is, whatever path reached it.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t owner = 0;        // user id
  uint32_t group = 0;        // group id
};

struct DirEntry {
  std::string name;  // the last component, as the file system spells it
  FileKind kind = FileKind::kOther;  // links are reported as links, never followed
};

// One piece of a read of several pieces: `buf` is filled from `offset` on.
struct ReadPiece {
  uint64_t offset;
  std::span<std::byte> buf;
};

class ReadFile {
 public:
  virtual ~ReadFile() = default;
  // Reads up to buf.size() bytes at the current position; 0 at end of file.
  virtual Result<size_t> read(std::span<std::byte> buf) = 0;
  // Reads up to buf.size() bytes at `offset`; does not move the position.
  // Several threads may read at once (a sort of many rows shares its
  // passes out so).
  virtual Result<size_t> read_at(uint64_t offset, std::span<std::byte> buf) = 0;
  virtual Status seek(uint64_t offset) = 0;
  // Each piece read as read_at reads it: its bytes (fewer at the end of
  // the file) or its failure, in the pieces' order. A file system that can
  // asks for all of them at once, so that on a share their round trips
  // overlap. Does not move the position.
  virtual std::vector<Result<size_t>> read_many(std::span<const ReadPiece> pieces) {
    std::vector<Result<size_t>> got;
    got.reserve(pieces.size());
    for (const ReadPiece& piece : pieces) got.push_back(read_at(piece.offset, piece.buf));
    return got;
  }
  // What the open file is now, whatever its path has become since.
  virtual Result<FileInfo> stat() = 0;
};

class WriteFile {
 public:
  virtual ~WriteFile() = default;  // closes without syncing
  virtual Status write(std::span<const std::byte> data) = 0;  // all of it, or a failure
  virtual Status sync() = 0;
  virtual Status close() = 0;
  // A hint: start writing [offset, offset + length) to the disk without
  // waiting for it, so that a later sync() has less left to do.
  virtual void start_writeback(uint64_t /*offset*/, uint64_t /*length*/) {}
  // Hands the file to another owner and group, as far as the process may.
  virtual Status chown(uint32_t owner, uint32_t group) = 0;
};

struct OpenedFile {
  std::unique_ptr<ReadFile> file;
  FileInfo info;  // what the file was as it was opened
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a regular file for reading, never blocking: a FIFO, socket or
  // device is refused rather than opened.
  virtual Result<std::unique_ptr<ReadFile>> open_read(const Path& path) = 0;
  // The same, with what the opened file is, as its stat() tells it. A file
  // system that looks at the file as it opens it says so without asking
  // again.
  virtual Result<OpenedFile> open_read_with_info(const Path& path) {
    auto file = open_read(path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto info = (*file)->stat();
    if (!info) return std::unexpected(std::move(info.error()));
    return OpenedFile{std::move(*file), *info};
  }
  virtual Result<FileInfo> stat(const Path& path) = 0;   // follows links
  virtual Result<FileInfo> lstat(const Path& path) = 0;  // does not
  virtual Result<std::vector<DirEntry>> list_dir(const Path& path) = 0;
  // Creates a new file for writing; fails if anything exists at `path`.
  // `permissions` are the access bits asked for; the process's umask may
  // narrow them, as for any new file.
  virtual Result<std::unique_ptr<WriteFile>> create_exclusive(const Path& path, uint32_t permissions) = 0;
  // Replaces `to` atomically when it exists.
  virtual Status rename(const Path& from, const Path& to) = 0;
  virtual Status remove(const Path& path) = 0;
  virtual Status sync_dir(const Path& path) = 0;
  // Gives the file at `existing` the further name `new_path` (a hard link);
  // fails if anything exists at `new_path`.
  virtual Status link(const Path& existing, const Path& new_path) = 0;
  // The absolute path of what `path` names, every symbolic link and "."
  // or ".." resolved; fails when it does not exist.
  virtual Result<Path> canonical(const Path& path) = 0;
};

// The operating system's file system. Lives for the whole process.
FileSystem& os_file_system();

// The OS description of an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace dravo
