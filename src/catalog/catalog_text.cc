/*
 * Turns paths into display text and sort keys. Relative texts and display names first split the
 * path's raw bytes into components and convert to UTF-8 only for output, so differently damaged
 * names never compare equal. Splitting is purely textual: ".." stays a component and no link is
 * resolved. Sort keys go through a per-thread ICU case map and fall back to the unlowered text
 * when ICU fails.
 */
#include "catalog/catalog_text.h"

#include <unicode/ucasemap.h>

#include <memory>
#include <vector>

#include "base/text.h"

namespace dravo {

namespace {

// The parts are views into the path's own string, so the path must outlive them.
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

// Splits on "/" the way the walk joins names: empty components and "."
// vanish, except a leading "." that makes a path relative to here.
Components components_of(const Path& path) {
  const std::string& s = path.native();
  Components c;
  c.absolute = s.starts_with('/');
  size_t i = 0;
  while (i < s.size()) {
    size_t end = s.find('/', i);
    if (end == std::string::npos) end = s.size();
    std::string_view part(s.data() + i, end - i);
    // "./data" gives "." and "data", while "/./data" gives only "data".
    const bool leading_dot = part == "." && !c.absolute && c.parts.empty() && i == 0;
    if (!part.empty() && (part != "." || leading_dot)) c.parts.push_back(part);
    i = end + 1;
  }
  return c;
}

}  // namespace

std::string path_text(const Path& path) { return to_utf8_lossy(path.native()); }

std::string relative_text(const Path& root, const Path& path) {
  const Components r = components_of(root);
  const Components p = components_of(path);
  bool under = r.absolute == p.absolute && r.parts.size() <= p.parts.size();
  for (size_t i = 0; under && i < r.parts.size(); ++i) under = r.parts[i] == p.parts[i];
  if (!under) return path_text(path);
  std::string out;
  for (size_t i = r.parts.size(); i < p.parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += to_utf8_lossy(p.parts[i]);
  }
  return out;
}

std::string display_name(const Path& path) {
  const Components c = components_of(path);
  if (!c.parts.empty()) {
    std::string_view last = c.parts.back();
    if (last != "." && last != ".." && is_valid_utf8(last)) return std::string(last);
  }
  return path_text(path);
}

std::string_view folder_of(std::string_view relative) {
  const size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view folder = relative.substr(0, slash);
  // The returned view points into the argument, which must outlive it.
  return folder == "." ? std::string_view() : folder;
}

std::string lower_sort_key(std::string_view utf8) {
  struct Close {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  // One case map per thread: opening one costs more than most keys.
  thread_local std::unique_ptr<UCaseMap, Close> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, Close> m(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) m.reset();
    return m;
  }();
  std::string text = to_utf8_lossy(utf8);
  // ICU takes int32_t lengths; this cap keeps both the text and its slightly larger buffer in
  // range.
  if (!map || text.size() > static_cast<size_t>(INT32_MAX) / 3) return text;

  const auto n = static_cast<int32_t>(text.size());
  std::string out(text.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                             text.data(), n, &status);
    // Lower-casing can lengthen text: nine "İ" are 18 bytes, the buffer has 26, and the result
    // needs 27. ICU reports that length, and the second attempt fits exactly; a missing terminator
    // is only a warning.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(len), '\0');
      continue;
    }
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<size_t>(len));
    return out;
  }
  return text;
}

}  // namespace dravo
