/*
 * Starts a child process with its standard input and output joined to two pipes, then exchanges
 * newline-ended text with it. One constructor spawns a program, the other forks and runs a
 * callback, and both leave the same process id and pipe ends for the other methods. Output that
 * has been read but not yet returned stays in a buffer between reads. Waiting for the exit does
 * not close the child's input, so a child that runs until end of input needs that closed first.
 */
#include "support/cli_process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace dravo::testing {

CliProcess::CliProcess(std::vector<std::string> env) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the spawned program; if it held in[1]
  // itself, it would never see end of input. The dup2 copies on 0 and 1 lose the flag and survive.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);

  // The given entries replace inherited ones of the same name.
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    // Whole names are compared: a given "A=1" drops an inherited "A=2" but keeps "AB=2".
    for (const auto& mine : env) replaced = replaced || name_of(mine) == name_of(*e);
    if (!replaced) env_strings.emplace_back(*e);
  }
  for (auto& e : env) env_strings.push_back(std::move(e));
  // Pointers are taken only once env_strings is complete, as further growth could move the
  // strings.
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = DRAVO_CLI_PATH;
  char* argv[] = {program.data(), nullptr};
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error(std::string("cannot start dravo-cli: ") + std::strerror(rc));
  to_child_ = in[1];
  from_child_ = out[0];
}

CliProcess::CliProcess(const std::function<void()>& serve) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    // _exit then skips the exit handlers and stdio buffers copied from the parent.
    serve();
    ::_exit(0);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
}

CliProcess::~CliProcess() {
  // Comes before the blocking wait, so a child reading its input sees the end and can finish.
  close_input();
  if (from_child_ >= 0) ::close(from_child_);
  if (pid_ > 0) wait_exit();
}

void CliProcess::send(const std::string& line) {
  std::string data = line + "\n";
  size_t done = 0;
  // A write may take only part of the data, so the next one resumes at done.
  while (done < data.size()) {
    ssize_t n = ::write(to_child_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("write to dravo-cli failed");
    }
    done += static_cast<size_t>(n);
  }
}

void CliProcess::close_input() {
  if (to_child_ >= 0) ::close(to_child_);
  to_child_ = -1;
}

std::optional<std::string> CliProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read can bring several lines: "a\nb\nc" yields "a", then "b", while "c" waits for its
    // newline. Buffered lines are returned even with a zero timeout.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{from_child_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::read(from_child_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

int CliProcess::wait_exit() {
  int status = 0;
  pid_t p;
  while ((p = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // Keeps the destructor from waiting a second time.
  pid_ = -1;
  if (p < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace dravo::testing
