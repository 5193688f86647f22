/*
 * Parses request JSON leniently and, for text that does not parse, digs out the request id.
 * Parsing first rewrites lone surrogate escapes, then lets the JSON library judge the result
 * without exceptions. Id recovery scans the raw text by tracking bracket depth and stepping over
 * whole strings, then sends just the id's value through the same parser.
 */
#include "commands/request_text.h"

#include <cstdint>

namespace dravo {

namespace {

// The 16-bit value of the four hex digits at text[at], if they are that.
std::optional<uint32_t> hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    // Each digit shifts the earlier ones up by four bits: "00e9" runs through 0, 0, 0xE and ends
    // at 0xE9.
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

bool is_high(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// `text` with every unpaired surrogate escape inside a string replaced by
// the escape of U+FFFD; everything else is kept byte for byte.
std::string mend_surrogates(std::string_view text) {
  std::string out;
  // Every branch below appends as many bytes as it consumes, so the output is exactly as long as
  // the input.
  out.reserve(text.size());
  bool in_string = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    const auto unit = hex4(text, i + 2);
    if (!unit) {  // not an escape the parser takes either; leave it to fail
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_high(*unit) && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      const auto next = hex4(text, i + 8);
      if (next && is_low(*next)) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (is_high(*unit) || is_low(*unit)) {
      out.append("\\ufffd");
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

// The end of the string token that starts at text[at] (just past its
// closing quote), or npos.
size_t string_end(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Skips the escaped character, so \" does not close the token.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

size_t skip_space(std::string_view text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return i;
}

}  // namespace

Json parse_request(std::string_view text) {
  return Json::parse(mend_surrogates(text), nullptr, /*allow_exceptions=*/false);
}

// Works on text that may be broken anywhere after the id, so it stops at the first top-level "id"
// key and never looks at what follows its value.
std::optional<std::string> recover_request_id(std::string_view text) {
  int depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // Strings are stepped over whole, so brackets inside them do not change the depth.
      const size_t end = string_end(text, i);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view token = text.substr(i, end - i);
      size_t after = skip_space(text, end);
      // Depth 1 rules out an "id" nested in the arguments, and the colon rules out a string value
      // that happens to be "id".
      if (depth == 1 && token == "\"id\"" && after < text.size() && text[after] == ':') {
        const size_t value = skip_space(text, after + 1);
        size_t value_end = value;
        if (value < text.size() && text[value] == '"') {
          value_end = string_end(text, value);
          if (value_end == std::string_view::npos) return std::nullopt;
        } else {
          // A value that is not a string is cut at the first comma, closing brace, space or tab.
          // An object such as {"a": 1} is cut to {"a": and then fails to parse, which gives no id.
          while (value_end < text.size() && text[value_end] != ',' && text[value_end] != '}' &&
                 text[value_end] != ' ' && text[value_end] != '\t') {
            ++value_end;
          }
        }
        Json id = parse_request(text.substr(value, value_end - value));
        // dump writes the value back as JSON, so a string keeps its quotes: "abc" stays distinct
        // from a bare abc.
        if (id.is_number() || id.is_string()) return id.dump();
        return std::nullopt;
      }
      i = end;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    ++i;
  }
  return std::nullopt;
}

}  // namespace dravo
