#pragma once
// Numbers in the XML header: optional sign, then ASCII decimal digits
// only, surrounded by any Unicode white space. The failure texts are the
// reasons that users see after "Некорректное значение …".

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dravo {

// The error of each is the reason alone, e.g. "invalid digit found in string".
// `text` must be valid UTF-8.
Result<uint64_t> parse_header_u64(std::string_view text);
Result<uint32_t> parse_header_u32(std::string_view text);
Result<int32_t> parse_header_i32(std::string_view text);  // the only one that takes '-'

// "Некорректное значение {element}={text}: {reason}", with `text` as the
// element held it, before any trimming of the number.
std::string bad_header_number(std::string_view element, std::string_view text,
                              std::string_view reason);

// Parses the text of `element` into `out`, or fails with the whole message.
Status store_header_number(std::string_view element, std::string_view text, uint64_t& out);
Status store_header_number(std::string_view element, std::string_view text, uint32_t& out);
Status store_header_number(std::string_view element, std::string_view text, int32_t& out);

}  // namespace dravo
