#pragma once
// Saving an edited header in front of the file's unchanged data area,
// through a verified temporary file, never losing the destination.

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/file_system.h"
#include "base/result.h"
#include "document/open_document.h"

namespace dravo {

// The data area is streamed through one buffer of this size, reused for
// the whole save.
inline constexpr size_t kSaveCopyChunk = 1024 * 1024;

// Writes the edited header and the source's data area to `destination`
// (the source itself for an in-place save) and returns the document read
// back from it, carrying the snapshot's query result. Runs without the
// document lock.
Result<std::unique_ptr<OpenDocument>> save_document(FileSystem& fs, const SaveSnapshot& snapshot,
                                                    const Path& destination, std::string_view raw_header);

// Refuses a destination that is not named *.qvd, that is something other
// than a regular file, or whose folder does not exist. Creates nothing.
Status check_destination(FileSystem& fs, const Path& destination);

// A new file beside the destination, open for writing.
struct TempFile {
  Path path;
  std::unique_ptr<WriteFile> file;
};

// Creates ".<name>.dravo-<pid>-<stamp>-<attempt>.tmp" in the destination's
// folder, never reusing an existing name.
// `permissions` are the access bits the new file is created with.
Result<TempFile> create_temp_file(FileSystem& fs, const Path& destination, uint32_t permissions = 0666);

// Moves the finished temporary file to `destination`. An existing
// destination is first renamed to a backup, which is put back if the move
// fails and deleted once it succeeds.
Status replace_destination(FileSystem& fs, const Path& temp, const Path& destination);

}  // namespace dravo
