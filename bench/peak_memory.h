#pragma once
// How far a piece of work grew the process's resident memory at its peak.

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace dravo::bench {

// A figure of a process's status in /proc, in KiB ("VmRSS:", "VmHWM:"):
// of this process unless `process` names another ("1234"). 0 when absent.
inline long status_kib(std::string_view key, const std::string& process = "self") {
  std::ifstream in("/proc/" + process + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return 0;
}

// Peak resident memory, in KiB, measured from a reset where the kernel
// allows one (clear_refs), else the process's lifetime peak.
struct PeakMemory {
  long base_kib = 0;
  bool reset = false;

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
