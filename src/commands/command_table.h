#pragma once
// The commands the page can call: argument decoding, hand-over of the
// blocking work to a worker, and the answer as one JSON text or one message.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "base/result.h"
#include "commands/decode.h"
#include "commands/worker_pool.h"
#include "document/app_state.h"
#include "export/written_files.h"

namespace dravo {

// The answer of one call: a JSON text, or one message. Called exactly once,
// on the calling thread or on a worker; it must not throw.
using Reply = std::function<void(Result<std::string>)>;

// Sends a named event with a JSON payload to the page. Failures to deliver
// are the sink's to ignore.
using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

struct CommandOptions {
  // Every file operation of the commands goes through this.
  FileSystem* file_system = &os_file_system();
  // The program that hands a web link to the default browser.
  std::string url_opener = "xdg-open";
  // The program that shows a folder in the desktop's file manager.
  std::string folder_opener = "xdg-open";
  // Test seam: runs on the worker before each worker command's work and
  // may throw to end it abnormally. Never set by the window.
  std::function<void(std::string_view command, AppState& app)> before_work;
};

class CommandTable {
 public:
  CommandTable(std::shared_ptr<AppState> app, EventSink events, CommandOptions options = {});
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;
  // Waits for the work still running.
  ~CommandTable();

  // Runs `command` with its arguments (a JSON object) and answers through
  // `reply`; worker commands answer later, from a worker thread.
  void invoke(std::string_view command, const Json& args, Reply reply);

  // Blocks until no worker runs.
  void wait_idle() {
    workers_.wait_idle();
    urgent_.wait_idle();
  }

  struct Entry;

 private:
  std::shared_ptr<AppState> app_;
  EventSink events_;
  CommandOptions options_;
  WorkerPool workers_;
  WorkerPool urgent_;  // for calls that stop other work
  // What exports wrote, the only files whose folder may be shown.
  std::shared_ptr<WrittenFiles> written_ = std::make_shared<WrittenFiles>();

  friend struct CommandRunner;
};

}  // namespace dravo
