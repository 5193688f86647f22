#pragma once
// Copies of short byte strings, the values of tables and pages, which are
// mostly a few dozen bytes: those take two moves that may overlap, without
// a call to the library.

#include <cstddef>
#include <cstring>

namespace dravo {

[[gnu::always_inline]] inline void copy_bytes(char* to, const char* from, size_t n) {
  auto ends = [&]<size_t kSize>() {
    char head[kSize], tail[kSize];
    std::memcpy(head, from, kSize);
    std::memcpy(tail, from + n - kSize, kSize);
    std::memcpy(to, head, kSize);
    std::memcpy(to + n - kSize, tail, kSize);
  };
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    ends.template operator()<16>();
  } else if (n >= 8) {
    ends.template operator()<8>();
  } else if (n >= 4) {
    ends.template operator()<4>();
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

}  // namespace dravo
