#pragma once
// How far a piece of work grew the process's resident memory at its peak.

#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <string>

namespace dravo::bench {

// Peak resident memory, in KiB, measured from a reset where the kernel
// allows one (clear_refs), else the process's lifetime peak.
struct PeakMemory {
  long base_kib = 0;
  bool reset = false;

  static long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line)) {
      if (line.compare(0, n, key) == 0) return std::stol(line.substr(n + 1));
    }
    return 0;
  }
  static long lifetime_peak_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
  }

  void start() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5\n";
    clear.flush();
    reset = static_cast<bool>(clear);
    base_kib = reset ? status_kib("VmRSS:") : lifetime_peak_kib();
  }
  long growth_kib() const {
    return (reset ? status_kib("VmHWM:") : lifetime_peak_kib()) - base_kib;
  }
};

}  // namespace dravo::bench
