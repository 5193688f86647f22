// The scan behind scan_qvd_folder: beside the document commands, and as
// event lines of dravo-cli.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_support.h"
#include "commands/command_table.h"
#include "support/cli_process.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CliProcess;
using testing::TempDir;

// Calls one command and waits for its answer; nothing when none came.
std::optional<Result<std::string>> call(CommandTable& table, const std::string& command, const json& args) {
  // The callback shares ownership of the promise, so an answer that comes after the wait has given
  // up still has somewhere to go. The outer optional means no answer in ten seconds; the Result
  // inside tells success from refusal. The command must answer only once, as a second set_value
  // throws.
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto got = answer->get_future();
  table.invoke(command, args, [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
  if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
  return got.get();
}

// The document commands run to their end while a scan is in the middle of
// its reading: a scan that held the document lock would stall them here,
// inside its own progress event.
TEST(ScanCommand, DocumentCommandsAnswerWhileAScanReads) {
  TempDir dir;
  const fs::path doc = dir.file("doc.qvd");
  testing::write_small_qvd(doc, "Doc");
  for (int i = 0; i < 20; ++i) testing::write_small_qvd(dir.file("f" + std::to_string(i) + ".qvd"));

  auto app = std::make_shared<AppState>();
  std::optional<Result<std::string>> opened, paged, closed;
  // Optional so that the event callback can name the table before it is built; the callback uses
  // it only once a scan is running, after emplace has finished.
  std::optional<CommandTable> table;
  bool done_seen = false;
  bool during_reading = false;
  table.emplace(app, [&](std::string_view event, const std::string& payload) {
    ASSERT_EQ(event, "catalog-scan-progress");
    json p = json::parse(payload);
    if (p["stage"] == "done") done_seen = true;
    // Acts once, on the first reading event that has at least one file behind it, so that the scan
    // is truly under way. The flag is set before the calls, and later events return here.
    if (p["stage"] != "reading" || p["processedQvds"] == 0 || during_reading) return;
    during_reading = true;
    // These calls block inside the callback, so the scan cannot move on until each has answered or
    // timed out.
    opened = call(*table, "open_qvd", {{"path", doc.string()}});
    paged = call(*table, "get_rows", {{"offset", 0}, {"limit", 250}, {"fieldIndices", {0}}});
    closed = call(*table, "close_qvd", json::object());
  });

  auto scanned = call(*table, "scan_qvd_folder", {{"path", dir.path().string()}, {"scanId", "s"}});
  ASSERT_TRUE(scanned.has_value()) << "the scan did not answer";
  ASSERT_TRUE(scanned->has_value()) << scanned->error();
  // Twenty numbered files and doc.qvd.
  EXPECT_EQ(json::parse(**scanned)["qvds"].size(), 21u);
  // Without this check, a scan that sent no fitting event would look like a stalled open_qvd
  // below.
  ASSERT_TRUE(during_reading);
  EXPECT_TRUE(done_seen);

  ASSERT_TRUE(opened.has_value()) << "open_qvd stalled during the scan";
  ASSERT_TRUE(opened->has_value()) << opened->error();
  EXPECT_EQ(json::parse(**opened)["tableName"], "Doc");
  ASSERT_TRUE(paged.has_value()) << "get_rows stalled during the scan";
  // An error counts as an answer here, since the point is that the command did not stall. When
  // rows do come, they are the two that small_table writes by default.
  if (paged->has_value()) {
    EXPECT_EQ(json::parse(**paged)["rows"].size(), 2u);
  }
  ASSERT_TRUE(closed.has_value()) << "close_qvd stalled during the scan";
  EXPECT_EQ(closed->value_or("?"), "null");
  // The callback refers to done_seen and during_reading, which are declared after the table and
  // would be destroyed before it; the reset makes the table go first.
  table.reset();
}

// A null value marks the end of the output. Looking up "err" in it gives null again, so
// comparisons with a text fail without a crash.
json next_line(CliProcess& cli) {
  auto line = cli.read_line();
  if (!line) return json();
  return json::parse(*line);
}

// Two scans at once through dravo-cli: each scan's events carry its own id,
// start with the zero "discovering" event and end with "done" before the
// answer.
TEST(ScanCommand, ConcurrentScansSendTheirOwnEventLines) {
  TempDir one, two;
  for (int i = 0; i < 3; ++i) testing::write_small_qvd(one.file("a" + std::to_string(i) + ".qvd"));
  fs::create_directory(two.file("sub"));
  for (int i = 0; i < 250; ++i) testing::write_small_qvd(two.file("sub/b" + std::to_string(i) + ".qvd"));

  CliProcess cli;
  // Both commands are sent before any output is read, so the scans can overlap. The paths are
  // pasted in unescaped and must hold no quotes or backslashes.
  cli.send(R"({"id":1,"cmd":"scan_qvd_folder","args":{"path":")" + one.path().string() + R"(","scanId":"one"}})");
  cli.send(R"({"id":2,"cmd":"scan_qvd_folder","args":{"path":")" + two.path().string() + R"(","scanId":"two"}})");
  std::map<std::string, std::vector<json>> events;
  std::map<int, json> answers;
  while (answers.size() < 2) {
    json line = next_line(cli);
    ASSERT_FALSE(line.is_null()) << "output ended early";
    if (line.contains("id")) {
      const std::string scan = line["id"] == 1 ? "one" : "two";
      // Must hold before back() is called, which is undefined on an empty list.
      ASSERT_FALSE(events[scan].empty());
      EXPECT_EQ(events[scan].back()["stage"], "done") << "answer before the last event of " << scan;
      answers[line["id"].get<int>()] = line;
      continue;
    }
    ASSERT_EQ(line["event"], "catalog-scan-progress") << line.dump();
    const json& p = line["payload"];
    ASSERT_TRUE(answers.empty() || !answers.contains(p["scanId"] == "one" ? 1 : 2)) << "event after the answer";
    events[p["scanId"].get<std::string>()].push_back(p);
  }
  const std::map<std::string, std::pair<const TempDir*, uint64_t>> scans = {{"one", {&one, 3}},
                                                                             {"two", {&two, 250}}};
  for (const auto& [id, scan] : scans) {
    SCOPED_TRACE(id);
    const auto& list = events[id];
    const std::string root = scan.first->path().string();
    const uint64_t n = scan.second;
    // The whole object is compared, so an extra or missing member fails too.
    EXPECT_EQ(list.front(), json({{"scanId", id}, {"rootPath", root}, {"stage", "discovering"},
                                  {"discoveredQvds", 0}, {"processedQvds", 0}, {"foldersScanned", 0},
                                  {"issueCount", 0}, {"currentDirectory", root}}));
    // discovering…, reading with nothing read, reading…, done.
    size_t i = 1;
    while (i < list.size() && list[i]["stage"] == "discovering") ++i;
    ASSERT_LT(i, list.size());
    EXPECT_EQ(list[i]["stage"], "reading");
    EXPECT_EQ(list[i]["processedQvds"], 0);
    // The total is already final when reading starts, so discovery must have ended by then.
    EXPECT_EQ(list[i]["discoveredQvds"], n);
    for (++i; i + 1 < list.size(); ++i) EXPECT_EQ(list[i]["stage"], "reading");
    EXPECT_EQ(list.back()["stage"], "done");
    EXPECT_EQ(list.back()["processedQvds"], n);
  }
  EXPECT_EQ(answers[1]["ok"]["qvds"].size(), 3u);
  EXPECT_EQ(answers[2]["ok"]["qvds"].size(), 250u);
  EXPECT_EQ(answers[2]["ok"]["qvds"][0]["folder"], "sub");
  cli.close_input();
  EXPECT_EQ(cli.wait_exit(), 0);
}

TEST(ScanCommand, ScansStillWorkWhenTheDocumentLockIsBroken) {
  TempDir dir;
  testing::write_small_qvd(dir.file("a.qvd"));
  // The variable makes get_rows fail inside the child process. The error from close_qvd then
  // proves that the document state is broken before the scan is sent, so the order of these
  // commands matters.
  CliProcess cli({"DRAVO_TEST_FAULT=get_rows"});
  cli.send(R"({"id":1,"cmd":"get_rows","args":{"offset":0,"limit":250,"fieldIndices":[]}})");
  EXPECT_EQ(next_line(cli)["err"], "Чтение строк QVD было прервано: injected test fault");
  cli.send(R"({"id":2,"cmd":"close_qvd"})");
  EXPECT_EQ(next_line(cli)["err"], "Внутреннее состояние загрузчика повреждено");
  cli.send(R"({"id":3,"cmd":"scan_qvd_folder","args":{"path":")" + dir.path().string() + R"(","scanId":"s"}})");
  json answer;
  // Skips the progress events. At the end of the output the value is null and has no "event", so
  // the loop ends and the next check fails instead of waiting on.
  while ((answer = next_line(cli)).contains("event")) {
  }
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["qvds"].size(), 1u);
}

}  // namespace
}  // namespace dravo
