#pragma once
// A file system that hands every call to another, the real one unless told
// otherwise: a test's own file system overrides only the calls it changes.

#include "base/file_system.h"

namespace dravo::testing {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner = os_file_system()) : inner_(inner) {}

  Result<std::unique_ptr<ReadFile>> open_read(const Path& p) override { return inner_.open_read(p); }
  Result<FileInfo> stat(const Path& p) override { return inner_.stat(p); }
  Result<FileInfo> lstat(const Path& p) override { return inner_.lstat(p); }
  Result<std::vector<DirEntry>> list_dir(const Path& p) override { return inner_.list_dir(p); }
  Result<std::unique_ptr<WriteFile>> create_exclusive(const Path& p, uint32_t permissions) override {
    return inner_.create_exclusive(p, permissions);
  }
  Status rename(const Path& from, const Path& to) override { return inner_.rename(from, to); }
  Status remove(const Path& p) override { return inner_.remove(p); }
  Status sync_dir(const Path& p) override { return inner_.sync_dir(p); }
  Status link(const Path& existing, const Path& new_path) override { return inner_.link(existing, new_path); }
  Result<Path> canonical(const Path& p) override { return inner_.canonical(p); }

 protected:
  FileSystem& inner() { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace dravo::testing
