#pragma once
// The folder catalogue: every QVD file under a folder, read header only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/file_system.h"
#include "base/result.h"
#include "base/stop.h"
#include "catalog/catalog_records.h"

namespace dravo {

// Receives progress while a scan runs; may be called from any thread, never
// from two at once. Must not throw.
using ProgressSink = std::function<void(const ScanProgress&)>;

// What one scan may hold in memory; the walk stops when either is reached.
struct ScanLimits {
  size_t folders = 100'000;
  size_t qvds = 50'000;
};

// Header reading never runs on more threads than this.
inline constexpr unsigned kMaxReadingThreads = 8;

// Walks the tree under `root` (a link as root is followed, links inside are
// not), reads the header of every *.qvd file on up to kMaxReadingThreads
// threads and returns the catalogue. Fails only when `root` cannot be read
// or is not a folder; everything later becomes an issue of the result.
// `progress` gets the "discovering", "reading" and "done" events, each
// marked with `scan_id`; "done" comes after every reading thread has ended.
// Ends with kCancelledMessage, and no "done", soon after `stop` is
// requested: it is checked at every folder and every file.
Result<CatalogResult> scan_catalog(FileSystem& fs, const Path& root, const std::string& scan_id,
                                   const ProgressSink& progress, const StopCheck& stop = {});
Result<CatalogResult> scan_catalog(FileSystem& fs, const Path& root, const std::string& scan_id,
                                   const ProgressSink& progress, const ScanLimits& limits,
                                   const StopCheck& stop = {});

// The catalogue entry of one file under `root`: its size, and what its
// header names, checked only as far as the catalogue needs. Elements the
// catalogue does not show (bit widths, symbol counts, number formats) are
// not parsed, so a file that cannot be opened for those may still be listed.
Result<CatalogEntry> read_catalog_entry(FileSystem& fs, const Path& root, const Path& file);

// `next` with no count below the one `last` sent: threads report the
// files they finished in whatever order they get the lock, and a count in
// the page never goes back.
void keep_counts_rising(ScanProgress& next, const ScanProgress& last);

// Threads that read `files` headers when the machine has `hardware`
// threads (0: unknown).
unsigned reading_thread_count(size_t files, unsigned hardware);

}  // namespace dravo
