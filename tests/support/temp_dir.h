#pragma once
// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.

#include <filesystem>
#include <string_view>

namespace dravo::testing {

class TempDir {
 public:
  TempDir();  // throws std::runtime_error when the folder cannot be made
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // A path inside the folder; nothing is created.
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace dravo::testing
