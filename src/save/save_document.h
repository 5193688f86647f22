#pragma once
// Saving an edited header in front of the file's unchanged data area,
// through a verified temporary file, never losing the destination.

#include <memory>
#include <string_view>

#include "base/file_system.h"
#include "base/result.h"
#include "document/open_document.h"

namespace dravo {

// Writes the edited header and the source's data area to `destination`
// (the source itself for an in-place save) and returns the document read
// back from it, carrying the snapshot's query result. Runs without the
// document lock.
Result<std::unique_ptr<OpenDocument>> save_document(FileSystem& fs, const SaveSnapshot& snapshot,
                                                    const Path& destination, std::string_view raw_header);

}  // namespace dravo
