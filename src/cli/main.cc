// dravo-cli: the command table over standard input and output, for tests,
// benchmarks and scripts.
//
// In:  one request a line, {"id": <number or string>, "cmd": "<command>", "args": {...}}
// Out: one line per answer, {"id": <id>, "ok": <answer>} or {"id": <id>, "err": "<message>"},
//      and events as {"event": "<name>", "payload": <payload>}.
// Requests are dispatched as they arrive, so worker commands may answer out
// of order. At the end of input every pending answer is written, then the
// program exits with status 0.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/json_writer.h"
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

// A test seam, never present in the window: DRAVO_TEST_FAULT=<command>
// makes that command's work throw while it holds the document lock.
dravo::CommandOptions options_from_environment() {
  dravo::CommandOptions options;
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
