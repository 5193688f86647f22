// export_result and show_in_folder through the command table.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <unistd.h>

#include <future>
#include <thread>

#include "commands/command_table.h"
#include "commands/external_link.h"
#include "export_support.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using namespace testing;

// Turns the table's callback into a return value by waiting on a future until the answer arrives,
// so a command that never answers blocks the test here.
Result<std::string> call(CommandTable& table, std::string_view command, const Json& args) {
  std::promise<Result<std::string>> answer;
  auto done = answer.get_future();
  table.invoke(command, args, [&answer](Result<std::string> r) { answer.set_value(std::move(r)); });
  return done.get();
}

TEST(ExportCommand, ExportsTheResultAndShowsOnlyWhatItWrote) {
  TempDir dir;
  write_sample(dir.file("source.qvd"), 200'000);
  const Path opener = dir.file("opener");
  const Path opened = dir.file("opened");
  {
    // The script ends each argument it gets with "|", so the file it writes shows how many
    // arguments came and where each one ends. The inner scope closes the stream, so the script is
    // complete on disk before it is run.
    std::ofstream s(opener);
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '" << opened.native() << "'\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);

  // Guards `progress`, which the event callback fills and the checks below read. Both are declared
  // before `table` and so outlive it, as the callback holds them by reference.
  std::mutex mutex;
  std::vector<Json> progress;
  CommandOptions options;
  options.folder_opener = opener.native();
  // A second passes between any two looks at the clock, so every figure
  // is sent, however fast the export.
  auto ticks = std::make_shared<std::atomic<int64_t>>(0);
  // The lambda owns a share of the counter, so copies of the clock keep counting on the same one.
  // Each call returns a time one second later than the last.
  options.clock = [ticks] { return std::chrono::steady_clock::time_point(std::chrono::seconds(ticks->fetch_add(1))); };
  CommandTable table(
      std::make_shared<AppState>(),
      [&](std::string_view event, const std::string& payload) {
        std::lock_guard lock(mutex);
        if (event == "task-progress") progress.push_back(Json::parse(payload));
      },
      options);
  ASSERT_TRUE(call(table, "open_qvd", {{"path", dir.file("source.qvd").native()}}).has_value());
  // An empty request sets no sort or filter, so the first row exported is the first row of the
  // source.
  ASSERT_TRUE(call(table, "configure_query", {{"request", Json::object()}}).has_value());

  const std::string out = dir.file("out.csv").native();
  auto answer = call(table, "export_result",
                     {{"path", out}, {"format", "csv"}, {"fieldIndices", {4, 0}}, {"csv", {{"separator", ","}, {"bom", false}}},
                      {"taskId", "t1"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, R"({"path":")" + out + R"(","format":"csv","rows":200000,"fields":2,"bytes":)" +
                         std::to_string(std::filesystem::file_size(out)) + "}");
  // Columns follow the order of `fieldIndices`, not of the table: field 4 before field 0. Row 0
  // holds 45000 (0 % 2 picks the first day) and id 1. With `bom` false nothing precedes the
  // header.
  EXPECT_TRUE(read_all(out).starts_with("day,id\r\n45000,1\r\n"));
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front()["taskId"], "t1");
    // The two fields' values are read first.
    EXPECT_EQ(progress.front()["phase"], "symbols");
    EXPECT_EQ(progress.back()["phase"], "writing");
    EXPECT_EQ(progress.back()["done"], 200000);
    EXPECT_EQ(progress.back()["total"], 200000);
  }

  // The source was opened by this table but not exported by it, which is not enough for it to be
  // shown.
  auto refused = call(table, "show_in_folder", {{"path", dir.file("source.qvd").native()}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kNotExportedMessage);
  ASSERT_TRUE(call(table, "show_in_folder", {{"path", out}}).has_value());
  std::string got;
  // The opener's output may appear after the command has answered, so the file is polled, for 300
  // waits of 10 ms at most.
  for (int i = 0; i < 300 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(opened);
    std::getline(in, got);
  }
  // A single argument: the folder that holds the export, not the file itself.
  EXPECT_EQ(got, dir.path().native() + "|");

  auto bad = call(table, "export_result", {{"path", out}, {"format", "pdf"}, {"fieldIndices", {0}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Неизвестный формат выгрузки: pdf");
  auto separator = call(table, "export_result",
                        {{"path", out}, {"format", "csv"}, {"fieldIndices", {0}}, {"csv", {{"separator", "|"}}}});
  ASSERT_FALSE(separator.has_value());
  EXPECT_EQ(separator.error(), R"(invalid args `csv` for command `export_result`: invalid value: string "|", expected one of ";", ",", "\t" at separator)");
}

}  // namespace
}  // namespace dravo
