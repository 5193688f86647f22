#pragma once
// Reading a request's JSON text as the page and scripts send it.

#include <optional>
#include <string>
#include <string_view>

#include "commands/decode.h"

namespace dravo {

// Parses `text` as JSON, reading an escaped UTF-16 surrogate that has no
// partner ("\ud800" alone, as JavaScript may send it) as U+FFFD, the way
// invalid UTF-8 is read. A text that still is no JSON gives a discarded
// value.
Json parse_request(std::string_view text);

// The JSON text of the top-level "id" member of a request that could not
// be parsed whole, when that member itself is a number or a string.
std::optional<std::string> recover_request_id(std::string_view text);

}  // namespace dravo
