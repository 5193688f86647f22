/*
 * Compares the bytes after the last dot with the wanted extension, independent of locale.
 */
#include "base/file_name.h"

namespace dravo {

bool has_extension(std::string_view name, std::string_view extension) {
  const size_t dot = name.rfind('.');
  // Equal lengths keep the loop inside both texts.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 != extension.size()) return false;
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = name[dot + 1 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

}  // namespace dravo
