#pragma once
// The texts a catalogue shows for paths, and the keys it sorts by.

#include <string>
#include <string_view>

#include "base/file_system.h"

namespace dravo {

// The path as UTF-8, every invalid sequence replaced by U+FFFD.
std::string path_text(const Path& path);

// `path` relative to `root` with "/" between components when `root`'s
// components lead `path`'s (the root itself gives ""); otherwise the whole
// of `path`. Components compare as the walk writes them: repeated
// separators, a trailing separator and inner "." do not count.
std::string relative_text(const Path& root, const Path& path);

// The final component when there is one and it is valid UTF-8 (so "/" is
// named by itself, as a drive root would be).
std::string display_name(const Path& path);

// The part of a relative text before its last "/"; "" for a file directly
// in the root.
std::string_view folder_of(std::string_view relative);

// The text fully lower-cased by Unicode's root rules, to sort by.
std::string lower_sort_key(std::string_view utf8);

}  // namespace dravo
