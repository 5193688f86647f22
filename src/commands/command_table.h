#pragma once
// The commands the page can call: argument decoding, hand-over of the
// blocking work to a worker, and the answer as one JSON text or one message.
//
// The commands that can run long (configure_query, get_field_values,
// get_rows, scan_qvd_folder and those added after them) take an optional
// task id, `taskId` (the scan's is its `scanId`): cancel_task stops such a
// call, which then rejects with kCancelledMessage and changes nothing, and
// while it runs the call sends "task-progress" events {taskId, phase, done,
// total} (base/progress.h).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "base/result.h"
#include "commands/decode.h"
#include "commands/task_table.h"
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
  // Test seam: the clock that paces task-progress events (steady_clock
  // when empty). Never set by the window.
  std::function<std::chrono::steady_clock::time_point()> clock;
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

  // Calls running under a task id; for tests.
  size_t tasks_in_flight() const { return tasks_.size(); }

  struct Entry;

 private:
  std::shared_ptr<AppState> app_;
  EventSink events_;
  CommandOptions options_;
  TaskTable tasks_;  // outlives the workers, whose calls hold entries
  WorkerPool workers_;
  WorkerPool urgent_;  // for calls that stop other work
  // What exports wrote, the only files whose folder may be shown.
  std::shared_ptr<WrittenFiles> written_ = std::make_shared<WrittenFiles>();

  friend struct CommandRunner;
};

}  // namespace dravo
