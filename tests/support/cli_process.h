#pragma once
// Runs build/dravo-cli as a child process and talks to it line by line.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravo::testing {

class CliProcess {
 public:
  // Starts the bridge; `env` entries ("NAME=value") are added to the environment.
  explicit CliProcess(std::vector<std::string> env = {});
  // A forked child in place of the bridge, running `serve` on its standard
  // input and output and ending when it returns: a stand-in that talks
  // through the same pipes, for comparisons. `serve` may make only system
  // calls that are safe after fork in a process with threads.
  explicit CliProcess(const std::function<void()>& serve);
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;
  ~CliProcess();

  void send(const std::string& line);  // a newline is added
  void close_input();
  // The next line of output, or nothing when the wait ran out or output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the exit and returns the status (as from waitpid's WEXITSTATUS, or -1).
  int wait_exit();
  // The child's process id, e.g. to signal it; -1 once it has been waited for.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
};

}  // namespace dravo::testing
