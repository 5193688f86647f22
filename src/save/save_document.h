#pragma once
// Saving an edited header in front of the file's unchanged data area,
// through a verified temporary file, never losing the destination.

#include <chrono>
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
// back from it, carrying the snapshot's query result. A destination that is
// a symbolic link stays one: the file it finally points to is replaced.
// The replaced file's owner and group are kept where the system allows.
// Runs without the document lock.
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

// Deletes the temporary file on every way out, an exception included,
// until `moved` is set: it has taken the destination's name. A failure of
// that deletion cannot be helped and leaves it behind.
struct TempFileGuard {
  FileSystem& fs;
  TempFile& temp;
  bool moved = false;
  ~TempFileGuard() {
    temp.file.reset();
    if (!moved) (void)fs.remove(temp.path);
  }
};

// Creates ".<name>.dravo-<pid>-<stamp>-<attempt>.tmp" in the destination's
// folder, never reusing an existing name.
// `permissions` are the access bits the new file is created with.
Result<TempFile> create_temp_file(FileSystem& fs, const Path& destination, uint32_t permissions = 0666);

// Moves the finished temporary file to `destination`. An existing
// destination first gets a second name as a backup (a hard link), so the
// destination's name never goes away: one rename replaces what it names.
// Where the file system cannot link, the destination is renamed to the
// backup instead, which is put back if the move fails. The backup is
// deleted once the move succeeds.
Status replace_destination(FileSystem& fs, const Path& temp, const Path& destination);

// Side files at least this old are what a killed save left behind.
inline constexpr std::chrono::hours kStaleSideFileAge{24};

// Deletes, in `folder`, the temporary and backup files named as a save
// names them that were made and last written more than kStaleSideFileAge
// ago. A younger one may be a save in progress, perhaps another machine's
// on a shared folder. A backup stays while the file it backs up is
// missing, since it may then be the only copy. Failures are ignored: a
// save or export does not depend on the cleaning.
void remove_stale_side_files(FileSystem& fs, const Path& folder);

}  // namespace dravo
