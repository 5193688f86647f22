#pragma once
// Helpers of the catalogue tests: a file system with a predictable listing
// order and chosen unreadable folders, a recorder of progress events, and
// small well-formed QVD files.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/file_system.h"
#include "catalog/catalog.h"
#include "support/forwarding_fs.h"
#include "support/qvd_fixture.h"

namespace dravo::testing {

// Lists every folder sorted by name, so the walk order is known, and fails
// the listing of the folders named in `unreadable`.
class OrderedFs final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  std::set<Path> unreadable;

  Result<std::vector<DirEntry>> list_dir(const Path& p) override {
    if (unreadable.contains(p)) return dravo::fail("Permission denied (os error 13)");
    auto entries = inner().list_dir(p);
    if (entries) {
      std::sort(entries->begin(), entries->end(),
                [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    }
    return entries;
  }
};

// One event as the tests compare it: stage, discoveredQvds, processedQvds,
// foldersScanned, issueCount, currentDirectory.
using Event = std::tuple<std::string, uint64_t, uint64_t, uint64_t, uint64_t, std::string>;

// Records events and fails the test when two calls overlap or an event
// carries the wrong scan id or root.
class EventLog {
 public:
  EventLog(std::string scan_id, std::string root, std::chrono::microseconds dwell = {})
      : scan_id_(std::move(scan_id)), root_(std::move(root)), dwell_(dwell) {}

  ProgressSink sink() {
    return [this](const ScanProgress& p) {
      if (inside_.exchange(true)) overlapped_ = true;
      if (dwell_.count() > 0) std::this_thread::sleep_for(dwell_);
      {
        std::lock_guard lock(mutex_);
        if (p.scan_id != scan_id_ || p.root_path != root_) foreign_ = true;
        events_.emplace_back(p.stage, p.discovered_qvds, p.processed_qvds, p.folders_scanned,
                             p.issue_count, p.current_directory);
      }
      inside_ = false;
    };
  }

  std::vector<Event> events() const {
    EXPECT_FALSE(overlapped_) << "the sink was called from two threads at once";
    EXPECT_FALSE(foreign_) << "an event with another scan id or root";
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::string scan_id_;
  std::string root_;
  std::chrono::microseconds dwell_;
  std::atomic<bool> inside_{false};
  std::atomic<bool> overlapped_{false};
  bool foreign_ = false;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// A table whose layout checks pass: one 8-bit field, `rows` records of one
// byte, its symbol table of `symbols_size` bytes first in the data area.
inline FixtureTable small_table(const std::string& name, uint64_t rows = 2) {
  FixtureTable t;
  t.name = name;
  t.creator_doc = "C:\\Apps\\Sales.qvf";
  t.create_utc_time = "2024-03-01 10:00:00";
  t.record_size = 1;
  t.records = rows;
  t.offset = 3;
  t.length = rows;
  FixtureField f;
  f.name = "F";
  f.bit_width = 8;
  f.symbols = 1;
  f.offset = 0;
  f.length = 3;
  t.fields.push_back(f);
  return t;
}

// The data area that small_table describes.
inline std::string small_data(uint64_t rows = 2) {
  return std::string("\x04" "a\0", 3) + std::string(rows, '\0');
}

inline void write_small_qvd(const std::filesystem::path& path, const std::string& name = "T") {
  write_file(path, header_xml(small_table(name)), small_data());
}

}  // namespace dravo::testing
