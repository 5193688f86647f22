#pragma once
// A file system for tests: passes every call to a real one, except those
// chosen to fail, and can make reads return fewer bytes than asked. It
// also counts the files it has open, so tests can see that every path
// closes them.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_system.h"

namespace dravo::testing {

enum class FsOp {
  kOpenRead,
  kStat,
  kLstat,
  kListDir,
  kCreateExclusive,
  kRename,
  kRemove,
  kSyncDir,
  kRead,    // ReadFile::read
  kReadAt,  // ReadFile::read_at
  kReadMany,  // ReadFile::read_many: one call, however many pieces
  kSeek,
  kWrite,
  kSync,
  kClose,  // WriteFile::close
  kFstat,  // ReadFile::stat
  kLink,
  kCanonical,
  kChown,  // WriteFile::chown
};

class FaultFileSystem final : public FileSystem {
 public:
  explicit FaultFileSystem(FileSystem& inner = os_file_system()) : inner_(inner) {}

  // Calls of `op` after the first `after` ones fail with `error`, which
  // stands for the operating system's description.
  void fail(FsOp op, std::string error, int after = 0);
  // Every read returns at most `max_bytes` bytes (0: no limit).
  void limit_reads(size_t max_bytes) { max_read_ = max_bytes; }
  // Runs `hook` before every read (ReadFile::read, read_at, read_many), on the
  // reading thread: slow storage without sleeping (a test clock moves
  // on), or a cancel at a chosen read. Set it before the reads begin.
  void on_read(std::function<void()> hook) { read_hook_ = std::move(hook); }
  // Lets the first `operations` calls of any kind through and fails every
  // later one without passing it on, as if the process had been killed
  // there: the files stay as those calls left them.
  void kill_after(int operations);

  int calls(FsOp op) const;
  int open_files() const { return open_files_; }

  Result<std::unique_ptr<ReadFile>> open_read(const Path& path) override;
  Result<FileInfo> stat(const Path& path) override;
  Result<FileInfo> lstat(const Path& path) override;
  Result<std::vector<DirEntry>> list_dir(const Path& path) override;
  Result<std::unique_ptr<WriteFile>> create_exclusive(const Path& path, uint32_t permissions) override;
  Status rename(const Path& from, const Path& to) override;
  Status remove(const Path& path) override;
  Status sync_dir(const Path& path) override;
  Status link(const Path& existing, const Path& new_path) override;
  Result<Path> canonical(const Path& path) override;

 private:
  friend class FaultReadFile;
  friend class FaultWriteFile;

  // The failure for this call of `op`, if one was chosen; counts the call.
  std::optional<std::string> check(FsOp op);

  struct Fault {
    std::string error;
    int after = 0;
  };

  FileSystem& inner_;
  mutable std::mutex mutex_;
  std::map<FsOp, Fault> faults_;
  std::map<FsOp, int> calls_;
  std::optional<int> kill_after_;
  int all_calls_ = 0;
  std::atomic<size_t> max_read_{0};
  std::function<void()> read_hook_;
  std::atomic<int> open_files_{0};
};

}  // namespace dravo::testing
