#pragma once
// The folder catalogue: every QVD file under a folder, read header only.

#include <functional>
#include <string>

#include "base/file_system.h"
#include "base/result.h"
#include "commands/records.h"

namespace dravo {

// Receives progress while a scan runs; may be called from any thread, never
// from two at once. Must not throw.
using ProgressSink = std::function<void(const ScanProgress&)>;

Result<CatalogResult> scan_catalog(FileSystem& fs, const Path& root, const std::string& scan_id,
                                   const ProgressSink& progress);

}  // namespace dravo
