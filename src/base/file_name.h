#pragma once
// Checks on file names and path texts that every subsystem makes alike.

#include <string_view>

namespace dravo {

// Whether `name`'s extension (after its last dot, when that dot does not
// start the name) is `extension` in any ASCII letter case. `extension` is
// given in lower case, without its dot.
bool has_extension(std::string_view name, std::string_view extension);

inline bool is_qvd_name(std::string_view name) { return has_extension(name, "qvd"); }

// The operating system reads a path only up to its first NUL, so a path
// text with one inside names another file than it shows.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

inline constexpr const char* kNulInPathMessage = "Путь содержит недопустимый символ NUL";

}  // namespace dravo
