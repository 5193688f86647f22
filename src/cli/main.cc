// dravo-cli: the command table over standard input and output, for tests,
// benchmarks and scripts.
//
// In:  one request a line, {"id": <number or string>, "cmd": "<command>", "args": {...}}
// Out: one line per answer, {"id": <id>, "ok": <answer>} or {"id": <id>, "err": "<message>"},
//      and events as {"event": "<name>", "payload": <payload>}.
// Requests are dispatched as they arrive, so worker commands may answer out
// of order. At the end of input every pending answer is written, then the
// program exits with status 0.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json_writer.h"
#include "base/process.h"
#include "commands/command_table.h"
#include "commands/request_text.h"

namespace {

using dravo::Json;

class LineWriter {
 public:
  // Writes one line whole; lines from several threads never interleave.
  void write(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    // A reader that went away is no reason to stop working.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

std::string answer_line(const std::string& id_json, const dravo::Result<std::string>& answer) {
  std::string line = "{\"id\":" + id_json;
  if (answer) {
    line += ",\"ok\":";
    line += *answer;
  } else {
    line += ",\"err\":";
    dravo::append_json_string(line, answer.error());
  }
  line += '}';
  return line;
}

// Reads of files with one name take longer, as on a slow share: every
// read waits `delay` first. Everything else passes straight through.
class SlowReadFileSystem final : public dravo::FileSystem {
 public:
  SlowReadFileSystem(std::string file_name, std::chrono::milliseconds delay)
      : file_name_(std::move(file_name)), delay_(delay) {}

  dravo::Result<std::unique_ptr<dravo::ReadFile>> open_read(const dravo::Path& p) override {
    auto file = os().open_read(p);
    if (!file || p.filename() != file_name_) return file;
    return std::make_unique<SlowFile>(std::move(*file), delay_);
  }
  dravo::Result<dravo::FileInfo> stat(const dravo::Path& p) override { return os().stat(p); }
  dravo::Result<dravo::FileInfo> lstat(const dravo::Path& p) override { return os().lstat(p); }
  dravo::Result<std::vector<dravo::DirEntry>> list_dir(const dravo::Path& p) override { return os().list_dir(p); }
  dravo::Result<std::unique_ptr<dravo::WriteFile>> create_exclusive(const dravo::Path& p, uint32_t mode) override {
    return os().create_exclusive(p, mode);
  }
  dravo::Status rename(const dravo::Path& a, const dravo::Path& b) override { return os().rename(a, b); }
  dravo::Status remove(const dravo::Path& p) override { return os().remove(p); }
  dravo::Status sync_dir(const dravo::Path& p) override { return os().sync_dir(p); }
  dravo::Status link(const dravo::Path& a, const dravo::Path& b) override { return os().link(a, b); }
  dravo::Result<dravo::Path> canonical(const dravo::Path& p) override { return os().canonical(p); }

 private:
  class SlowFile final : public dravo::ReadFile {
   public:
    SlowFile(std::unique_ptr<dravo::ReadFile> inner, std::chrono::milliseconds delay)
        : inner_(std::move(inner)), delay_(delay) {}
    dravo::Result<size_t> read(std::span<std::byte> buf) override {
      std::this_thread::sleep_for(delay_);
      return inner_->read(buf);
    }
    dravo::Result<size_t> read_at(uint64_t offset, std::span<std::byte> buf) override {
      std::this_thread::sleep_for(delay_);
      return inner_->read_at(offset, buf);
    }
    dravo::Status seek(uint64_t offset) override { return inner_->seek(offset); }
    dravo::Result<dravo::FileInfo> stat() override { return inner_->stat(); }

   private:
    std::unique_ptr<dravo::ReadFile> inner_;
    std::chrono::milliseconds delay_;
  };

  static dravo::FileSystem& os() { return dravo::os_file_system(); }

  std::string file_name_;
  std::chrono::milliseconds delay_;
};

// Test seams, never present in the window:
// - DRAVO_TEST_FAULT=<command> makes that command's work throw while it
//   holds the document lock;
// - DRAVO_TEST_SLOW_READ=<file name>:<milliseconds> makes every read of
//   files of that name wait so long first, so that long work can be
//   watched and cancelled on a small file.
dravo::CommandOptions options_from_environment() {
  dravo::CommandOptions options;
  const char* slow = std::getenv("DRAVO_TEST_SLOW_READ");
  const std::string slow_spec = slow != nullptr ? slow : "";
  if (const size_t colon = slow_spec.rfind(':'); colon != std::string::npos && colon > 0) {
    static SlowReadFileSystem slow_fs(slow_spec.substr(0, colon),
                                      std::chrono::milliseconds(std::atoi(slow_spec.c_str() + colon + 1)));
    options.file_system = &slow_fs;
  }
  const char* fault = std::getenv("DRAVO_TEST_FAULT");
  if (fault != nullptr && *fault != '\0') {
    options.before_work = [target = std::string(fault)](std::string_view command, dravo::AppState& app) {
      if (command != target) return;
      auto slot = app.document_slot->lock();
      if (!slot) return;
      throw std::runtime_error("injected test fault");
    };
  }
  return options;
}

}  // namespace

int main() {
  dravo::keep_freed_memory_for_reuse();
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);

  LineWriter out;
  auto app = std::make_shared<dravo::AppState>();
  {
    dravo::CommandTable table(
        app,
        [&out](std::string_view event, const std::string& payload) {
          std::string line = "{\"event\":";
          dravo::append_json_string(line, event);
          line += ",\"payload\":" + payload + "}";
          out.write(std::move(line));
        },
        options_from_environment());

    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      Json request = dravo::parse_request(line);
      if (request.is_discarded()) {
        // The caller waits for its id: answer with it where it can be read.
        out.write(answer_line(dravo::recover_request_id(line).value_or("null"),
                              dravo::fail("request is not valid JSON")));
        continue;
      }
      if (!request.is_object()) {
        out.write(answer_line("null", dravo::fail("request must be a JSON object")));
        continue;
      }
      auto id = request.find("id");
      if (id == request.end() || !(id->is_number() || id->is_string())) {
        out.write(answer_line("null", dravo::fail("request needs an \"id\" that is a number or a string")));
        continue;
      }
      std::string id_json = id->dump();
      auto cmd = request.find("cmd");
      if (cmd == request.end() || !cmd->is_string()) {
        out.write(answer_line(id_json, dravo::fail("request needs a \"cmd\" that is a string")));
        continue;
      }
      static const Json kNoArgs = Json::object();
      auto args = request.find("args");
      if (args != request.end() && !args->is_object()) {
        out.write(answer_line(id_json, dravo::fail("\"args\" must be a JSON object")));
        continue;
      }
      const Json& arguments = args == request.end() ? kNoArgs : *args;
      table.invoke(cmd->get_ref<const std::string&>(), arguments,
                   [&out, id_json](dravo::Result<std::string> answer) { out.write(answer_line(id_json, answer)); });
    }
    table.wait_idle();
  }
  return 0;
}
