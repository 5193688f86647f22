/*
 * Wraps another file system so that chosen calls fail, reads come up short and a hook runs before
 * reads. Apart from start_writeback, an operation reaches the inner object only after check() has
 * counted it and found no failure for it. The file wrappers go back to the FaultFileSystem for
 * check(), the hook, the read limit and the count of open files, so it must outlive every file it
 * hands out. One mutex guards the counts and chosen faults, and it is released before the inner
 * call.
 */
#include "support/fault_fs.h"

#include <algorithm>

namespace dravo::testing {

class FaultReadFile final : public ReadFile {
 public:
  FaultReadFile(FaultFileSystem& fs, std::unique_ptr<ReadFile> inner)
      : fs_(fs), inner_(std::move(inner)) {
    ++fs_.open_files_;
  }
  ~FaultReadFile() override { --fs_.open_files_; }

  Result<size_t> read(std::span<std::byte> buf) override {
    // Runs before check() and outside its mutex, so the hook may itself call fail() or
    // kill_after() and affect this very read.
    if (fs_.read_hook_) fs_.read_hook_();
    if (auto e = fs_.check(FsOp::kRead)) return dravo::fail(*e);
    return inner_->read(shortened(buf));
  }
  Result<size_t> read_at(uint64_t offset, std::span<std::byte> buf) override {
    if (fs_.read_hook_) fs_.read_hook_();
    if (auto e = fs_.check(FsOp::kReadAt)) return dravo::fail(*e);
    return inner_->read_at(offset, shortened(buf));
  }
  std::vector<Result<size_t>> read_many(std::span<const ReadPiece> pieces) override {
    if (fs_.read_hook_) fs_.read_hook_();
    // One error per piece, so a caller can still match results to pieces by index.
    if (auto e = fs_.check(FsOp::kReadMany)) return std::vector<Result<size_t>>(pieces.size(), dravo::fail(*e));
    // The pieces are const, so a copy is cut, each piece on its own: with a limit of 4, buffers of
    // 10 and 3 bytes become 4 and 3.
    std::vector<ReadPiece> cut(pieces.begin(), pieces.end());
    for (ReadPiece& piece : cut) piece.buf = shortened(piece.buf);
    return inner_->read_many(cut);
  }
  Status seek(uint64_t offset) override {
    if (auto e = fs_.check(FsOp::kSeek)) return dravo::fail(*e);
    return inner_->seek(offset);
  }
  Result<FileInfo> stat() override {
    if (auto e = fs_.check(FsOp::kFstat)) return dravo::fail(*e);
    return inner_->stat();
  }

 private:
  std::span<std::byte> shortened(std::span<std::byte> buf) const {
    // Loaded once, so the zero test and the cut agree even if limit_reads() runs meanwhile.
    const size_t max = fs_.max_read_;
    return max == 0 ? buf : buf.first(std::min(max, buf.size()));
  }

  FaultFileSystem& fs_;
  std::unique_ptr<ReadFile> inner_;
};

class FaultWriteFile final : public WriteFile {
 public:
  FaultWriteFile(FaultFileSystem& fs, std::unique_ptr<WriteFile> inner)
      : fs_(fs), inner_(std::move(inner)) {
    ++fs_.open_files_;
  }
  // The count follows the object's lifetime: a file that was closed but not yet destroyed still
  // counts as open.
  ~FaultWriteFile() override { --fs_.open_files_; }

  Status write(std::span<const std::byte> data) override {
    if (auto e = fs_.check(FsOp::kWrite)) return dravo::fail(*e);
    return inner_->write(data);
  }
  Status sync() override {
    if (auto e = fs_.check(FsOp::kSync)) return dravo::fail(*e);
    return inner_->sync();
  }
  Status close() override {
    if (auto e = fs_.check(FsOp::kClose)) return dravo::fail(*e);
    return inner_->close();
  }
  // Has no result to carry a failure, so it is neither counted nor stopped by kill_after().
  void start_writeback(uint64_t offset, uint64_t length) override { inner_->start_writeback(offset, length); }
  Status chown(uint32_t owner, uint32_t group) override {
    if (auto e = fs_.check(FsOp::kChown)) return dravo::fail(*e);
    return inner_->chown(owner, group);
  }

 private:
  FaultFileSystem& fs_;
  std::unique_ptr<WriteFile> inner_;
};

void FaultFileSystem::fail(FsOp op, std::string error, int after) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier fault for `op` but keeps its call count: after five reads, a new fault
  // with after = 2 hits the next read.
  faults_[op] = Fault{std::move(error), after};
}

void FaultFileSystem::kill_after(int operations) {
  std::lock_guard lock(mutex_);
  kill_after_ = operations;
  // Restarts the count, so unlike in fail() the limit is measured from here.
  all_calls_ = 0;
}

int FaultFileSystem::calls(FsOp op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

std::optional<std::string> FaultFileSystem::check(FsOp op) {
  std::lock_guard lock(mutex_);
  // The number of earlier calls: with after = 2, n = 0 and n = 1 pass and n = 2 fails. Failed
  // calls count too.
  const int n = calls_[op]++;
  // Comes before the single faults, so once the limit is reached every operation reports "killed",
  // whatever fail() chose for it.
  if (kill_after_ && all_calls_++ >= *kill_after_) return "killed";
  auto it = faults_.find(op);
  if (it == faults_.end() || n < it->second.after) return std::nullopt;
  return it->second.error;
}

Result<std::unique_ptr<ReadFile>> FaultFileSystem::open_read(const Path& path) {
  if (auto e = check(FsOp::kOpenRead)) return dravo::fail(*e);
  auto file = inner_.open_read(path);
  if (!file) return dravo::fail(std::move(file.error()));
  return std::make_unique<FaultReadFile>(*this, std::move(*file));
}

Result<FileInfo> FaultFileSystem::stat(const Path& path) {
  if (auto e = check(FsOp::kStat)) return dravo::fail(*e);
  return inner_.stat(path);
}

Result<FileInfo> FaultFileSystem::lstat(const Path& path) {
  if (auto e = check(FsOp::kLstat)) return dravo::fail(*e);
  return inner_.lstat(path);
}

Result<std::vector<DirEntry>> FaultFileSystem::list_dir(const Path& path) {
  if (auto e = check(FsOp::kListDir)) return dravo::fail(*e);
  return inner_.list_dir(path);
}

Result<std::unique_ptr<WriteFile>> FaultFileSystem::create_exclusive(const Path& path, uint32_t permissions) {
  if (auto e = check(FsOp::kCreateExclusive)) return dravo::fail(*e);
  auto file = inner_.create_exclusive(path, permissions);
  if (!file) return dravo::fail(std::move(file.error()));
  return std::make_unique<FaultWriteFile>(*this, std::move(*file));
}

Status FaultFileSystem::rename(const Path& from, const Path& to) {
  if (auto e = check(FsOp::kRename)) return dravo::fail(*e);
  return inner_.rename(from, to);
}

Status FaultFileSystem::remove(const Path& path) {
  if (auto e = check(FsOp::kRemove)) return dravo::fail(*e);
  return inner_.remove(path);
}

Status FaultFileSystem::sync_dir(const Path& path) {
  if (auto e = check(FsOp::kSyncDir)) return dravo::fail(*e);
  return inner_.sync_dir(path);
}

Status FaultFileSystem::link(const Path& existing, const Path& new_path) {
  if (auto e = check(FsOp::kLink)) return dravo::fail(*e);
  return inner_.link(existing, new_path);
}

Result<Path> FaultFileSystem::canonical(const Path& path) {
  if (auto e = check(FsOp::kCanonical)) return dravo::fail(*e);
  return inner_.canonical(path);
}

}  // namespace dravo::testing
