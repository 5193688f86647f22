// The folder scan: a depth-first walk on the calling thread that collects
// folders and QVD paths, then header reading on a few threads of its own,
// then the sorted catalogue. It never touches the open document.

#include "catalog/catalog.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/file_name.h"
#include "catalog/catalog_text.h"

namespace dravo {

namespace {

// Walk events: one per this many new folders or QVD files, at most.
constexpr size_t kFolderEventSpacing = 25;
constexpr size_t kQvdEventSpacing = 100;
// Reading events: about this many per scan.
constexpr size_t kReadingEvents = 200;

struct FoundQvd {
  Path path;
  size_t folder;  // index into the walked folders: the file's own folder
};

// Sends progress, one event at a time whatever thread asks. A sink that
// fails does not stop the scan.
class Progress {
 public:
  Progress(const ProgressSink& sink, const std::string& scan_id, std::string root_text)
      : sink_(sink), scan_id_(scan_id), root_text_(std::move(root_text)) {}

  void send(const char* stage, size_t discovered, size_t processed, size_t folders, size_t issues,
            const std::string& current_directory) {
    if (!sink_) return;
    ScanProgress p{scan_id_, root_text_, stage, discovered, processed, folders, issues,
                   current_directory};
    std::lock_guard lock(mutex_);
    keep_counts_rising(p, last_);
    last_ = p;
    try {
      sink_(p);
    } catch (...) {
      // The page may be gone; the scan's answer still counts.
    }
  }

 private:
  const ProgressSink& sink_;
  const std::string& scan_id_;
  const std::string root_text_;
  std::mutex mutex_;
  ScanProgress last_;  // guarded by mutex_
};

// A name that is not UTF-8 has no faithful text on the page: its lossy
// text may name another file, so such a file is reported, never listed.
// Everything under such a folder would carry the same lossy path, so the
// folder is reported once and not walked.
constexpr const char* kFileNameNotUtf8 =
    "Имя файла не является корректным текстом UTF-8, поэтому файл нельзя открыть из каталога. "
    "Переименуйте файл, чтобы он появился в каталоге";
constexpr const char* kFolderNameNotUtf8 =
    "Имя папки не является корректным текстом UTF-8, поэтому её файлы нельзя открыть из каталога. "
    "Переименуйте папку, чтобы её содержимое появилось в каталоге";

std::string limit_message(size_t limit, const char* what) {
  return "Достигнут предел сканирования: " + std::to_string(limit) + " " + what;
}

// Stable sort by the lower-cased key of each item.
template <class T, class Key>
void sort_by_lower_key(std::vector<T>& items, Key key) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(lower_sort_key(key(items[i])), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

}  // namespace

void keep_counts_rising(ScanProgress& next, const ScanProgress& last) {
  next.discovered_qvds = std::max(next.discovered_qvds, last.discovered_qvds);
  next.processed_qvds = std::max(next.processed_qvds, last.processed_qvds);
  next.folders_scanned = std::max(next.folders_scanned, last.folders_scanned);
  next.issue_count = std::max(next.issue_count, last.issue_count);
}

unsigned reading_thread_count(size_t files, unsigned hardware) {
  const unsigned cap = hardware == 0 ? 4 : std::min(hardware, kMaxReadingThreads);
  return static_cast<unsigned>(std::min<size_t>(std::max<size_t>(files, 1), cap));
}

Result<CatalogResult> scan_catalog(FileSystem& fs, const Path& root, const std::string& scan_id,
                                   const ProgressSink& progress, const StopCheck& stop) {
  return scan_catalog(fs, root, scan_id, progress, ScanLimits{}, stop);
}

Result<CatalogResult> scan_catalog(FileSystem& fs, const Path& root, const std::string& scan_id,
                                   const ProgressSink& progress, const ScanLimits& limits,
                                   const StopCheck& stop) {
  auto root_info = fs.stat(root);
  if (!root_info) return fail("Не удалось открыть выбранную папку", root_info.error());
  if (root_info->kind != FileKind::kDirectory) return fail("Выбранный путь не является папкой");

  const std::string root_text = path_text(root);
  Progress events(progress, scan_id, root_text);
  std::vector<CatalogFolder> folders;
  std::vector<FoundQvd> found;
  std::vector<CatalogIssue> issues;
  std::vector<Path> stack{root};

  // Discovery. Links inside the tree are never followed: a link loop
  // cannot trap the walk, and a file reached twice is not listed twice.
  events.send("discovering", 0, 0, 0, 0, root_text);
  size_t folders_at_event = 0;
  size_t qvds_at_event = 0;
  bool qvd_limit_reached = false;
  while (!stack.empty() && !qvd_limit_reached) {
    if (stop.requested()) return fail(kCancelledMessage);
    Path dir = std::move(stack.back());
    stack.pop_back();
    if (folders.size() >= limits.folders) {
      issues.push_back({path_text(dir), limit_message(limits.folders, "папок")});
      break;
    }
    folders.push_back({path_text(dir), relative_text(root, dir), display_name(dir)});
    const size_t folder_index = folders.size() - 1;

    auto listing = fs.list_dir(dir);
    if (!listing) {
      issues.push_back({folders.back().path, "Не удалось прочитать папку: " + listing.error()});
      continue;
    }
    for (const DirEntry& e : *listing) {
      if (e.kind == FileKind::kSymlink) continue;
      if (e.kind == FileKind::kDirectory) {
        if (!is_valid_utf8(e.name)) {
          issues.push_back({path_text(dir / e.name), kFolderNameNotUtf8});
          continue;
        }
        stack.push_back(dir / e.name);
        continue;
      }
      if (!is_qvd_name(e.name)) continue;
      Path file = dir / e.name;
      if (!is_valid_utf8(e.name)) {
        issues.push_back({path_text(file), kFileNameNotUtf8});
        continue;
      }
      if (found.size() >= limits.qvds) {
        issues.push_back({path_text(file), limit_message(limits.qvds, "QVD")});
        stack.clear();
        qvd_limit_reached = true;
        break;
      }
      found.push_back({std::move(file), folder_index});
    }

    if (folders.size() - folders_at_event >= kFolderEventSpacing ||
        found.size() - qvds_at_event >= kQvdEventSpacing) {
      events.send("discovering", found.size(), 0, folders.size(), issues.size(), folders.back().path);
      folders_at_event = folders.size();
      qvds_at_event = found.size();
    }
  }

  // Reading: every file exactly once, in any order, on a few threads.
  const size_t n = found.size();
  events.send("reading", n, 0, folders.size(), issues.size(), root_text);
  const size_t discovery_issues = issues.size();
  const size_t step = std::max<size_t>(1, n / kReadingEvents);
  std::vector<CatalogEntry> entries;
  entries.reserve(n);
  std::vector<CatalogIssue> reading_issues;
  std::mutex entries_mutex;
  std::mutex issues_mutex;
  std::atomic<size_t> next{0};
  std::atomic<size_t> read{0};
  std::atomic<bool> halt{false};
  std::exception_ptr failure;
  std::mutex failure_mutex;

  auto read_files = [&] {
    try {
      while (!halt.load(std::memory_order_relaxed) && !stop.requested()) {
        const size_t i = next.fetch_add(1);
        if (i >= n) return;
        auto entry = read_catalog_entry(fs, root, found[i].path);
        if (entry) {
          std::lock_guard lock(entries_mutex);
          entries.push_back(std::move(*entry));
        } else {
          CatalogIssue issue{path_text(found[i].path), std::move(entry.error())};
          std::lock_guard lock(issues_mutex);
          reading_issues.push_back(std::move(issue));
        }
        const size_t k = read.fetch_add(1) + 1;
        if (k == n || k % step == 0) {
          size_t issue_count = 0;
          {
            std::lock_guard lock(issues_mutex);
            issue_count = discovery_issues + reading_issues.size();
          }
          events.send("reading", n, k, folders.size(), issue_count, folders[found[i].folder].path);
        }
      }
    } catch (...) {
      // Out of memory and the like: the other threads stop, and the scan
      // ends with this failure once all are joined.
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      halt = true;
    }
  };

  const unsigned thread_count = reading_thread_count(n, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  threads.reserve(thread_count);
  for (unsigned t = 0; t < thread_count; ++t) {
    try {
      threads.emplace_back(read_files);
    } catch (...) {
      break;  // fewer threads simply share the files
    }
  }
  if (threads.empty()) read_files();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  if (stop.requested()) return fail(kCancelledMessage);

  issues.insert(issues.end(), std::make_move_iterator(reading_issues.begin()),
                std::make_move_iterator(reading_issues.end()));
  sort_by_lower_key(folders, [](const CatalogFolder& f) -> const std::string& { return f.relative_path; });
  sort_by_lower_key(entries, [](const CatalogEntry& e) -> const std::string& { return e.relative_path; });
  sort_by_lower_key(issues, [](const CatalogIssue& i) -> const std::string& { return i.path; });

  events.send("done", n, n, folders.size(), issues.size(), root_text);

  CatalogResult result;
  result.root_path = root_text;
  result.root_name = display_name(root);
  result.folders = std::move(folders);
  result.qvds = std::move(entries);
  result.issues = std::move(issues);
  return result;
}

}  // namespace dravo
