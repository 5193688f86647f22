#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "base/file_system.h"
#include "base/process.h"

extern char** environ;

namespace dravo {

unsigned usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // More processors than the set holds, or no answer: the machine's count.
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail(os_error_text(rc));
  // Reap the child whenever it ends so that it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

void keep_freed_memory_for_reuse() {
#ifdef __GLIBC__
  // Blocks under the threshold come from the heap, and free space at its
  // top is given back only beyond the trim threshold; both are per process.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReusedMemoryBytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kReusedMemoryBytes));
#endif
}

}  // namespace dravo
