#pragma once
// A result or one message: the core's only way to report failure.

#include <expected>
#include <string>
#include <utility>

namespace dravo {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// "prefix: cause", the form every message with a cause takes.
inline std::unexpected<std::string> fail(std::string_view prefix, std::string_view cause) {
  std::string m;
  m.reserve(prefix.size() + 2 + cause.size());
  m.append(prefix).append(": ").append(cause);
  return std::unexpected<std::string>(std::move(m));
}

}  // namespace dravo
