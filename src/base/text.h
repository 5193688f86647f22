#pragma once
// UTF-8 and Unicode helpers shared by the core.

#include <string>
#include <string_view>

namespace dravo {

bool is_valid_utf8(std::string_view bytes);

// Whether every byte is below 0x80; checks eight bytes at a time, since most
// texts in QVD files are plain ASCII.
bool is_ascii(std::string_view text);

// The position of the first byte that does not start a valid UTF-8
// sequence, or npos when all of `bytes` is valid.
size_t first_invalid_utf8(std::string_view bytes);

// Drops every character with the Unicode White_Space property from both
// ends. `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// Drops space, tab, CR and LF from both ends.
std::string_view trim_xml_space(std::string_view text);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace dravo
