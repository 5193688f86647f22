/*
 * Screens a web link and hands it, or the folder that holds a file, to an external opener program.
 * A link passes UTF-8 validation, trimming, a scheme test and a control character test in that
 * order, and only the trimmed result reaches the opener. The folder path goes to the opener
 * without those tests.
 */
#include "commands/external_link.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <filesystem>

#include "base/process.h"
#include "base/text.h"

namespace dravo {

namespace {

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool has_control_character(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    // Advances i past the whole sequence and sets c negative when the bytes are ill-formed.
    U8_NEXT(s, i, n, c);
    if (c < 0) return true;  // not text at all
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> check_external_url(std::string_view url) {
  if (!is_valid_utf8(url)) return fail(kBadLinkMessage);
  std::string_view link = trim_unicode_space(url);
  if (!starts_with_ascii_ci(link, "https://") && !starts_with_ascii_ci(link, "http://")) {
    return fail(kBadLinkMessage);
  }
  // Tested after trimming, so a line break at the end is dropped while one inside refuses the
  // link.
  if (has_control_character(link)) return fail(kBadLinkMessage);
  return std::string(link);
}

Status open_external_url(std::string_view url, const std::string& opener) {
  auto link = check_external_url(url);
  if (!link) return std::unexpected(link.error());
  auto started = spawn_detached(opener, {*link});
  if (!started) return fail("Не удалось открыть ссылку в браузере", started.error());
  return {};
}

Status open_containing_folder(const std::string& file, const std::string& opener) {
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  // A bare name such as "a.qvd" has an empty parent path; the opener gets "." instead of an empty
  // argument.
  if (folder.empty()) folder = std::filesystem::path(".");
  auto started = spawn_detached(opener, {folder.native()});
  if (!started) return fail("Не удалось открыть папку", started.error());
  return {};
}

}  // namespace dravo
