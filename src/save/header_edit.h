#pragma once
// The gates an edited header passes before it may replace a file's header:
// the text is normalised before anything is written, the source must still
// be the file the edit was made against, and the header as written must
// keep every number that locates data exactly as it was.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "base/result.h"
#include "document/open_document.h"
#include "qvd/qvd_header.h"

namespace dravo {

// The largest edited header text a save accepts.
inline constexpr uint64_t kEditedHeaderLimit = 16 * 1024 * 1024;

inline constexpr const char* kSourceChangedMessage = "Исходный QVD изменился после открытия. Откройте его заново";

// Checks the edited text and returns it as it will be written: leading
// byte-order marks dropped, ending with "</QvdTableHeader>" and CR LF.
// Touches no file.
Result<std::string> prepare_header_text(std::string_view edited);

// Fails unless the snapshot's file still has the size and last-write time
// it had when it was opened.
Status check_source_unchanged(FileSystem& fs, const SaveSnapshot& snapshot);

// Parses the normalised header as written to a file of `written_size`
// bytes and checks it against the snapshot: same layout numbers, a table
// name, and field names that are neither blank nor repeated.
Result<QvdHeader> verify_saved_header(const SaveSnapshot& snapshot, std::string_view header_text,
                                      uint64_t written_size);

// `name` in double quotes with quotes, backslashes, control and other
// non-printable characters escaped, as messages show field names.
std::string quote_field_name(std::string_view name);

}  // namespace dravo
