// Saves in place against page reads on other threads: every page is the
// old file's rows, the new file's rows or the change message, never a mix.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "commands/command_table.h"
#include "document/open_document.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

Result<std::string> call(CommandTable& table, std::string_view command, const Json& args) {
  std::promise<Result<std::string>> answer;
  auto done = answer.get_future();
  table.invoke(command, args, [&answer](Result<std::string> r) { answer.set_value(std::move(r)); });
  return done.get();
}

TEST(SaveRace, PagesReadWhileTheFileIsSavedAreNeverShifted) {
  constexpr uint64_t kRows = 50'000;
  testing::TempDir dir;
  testing::TableLayout t;
  t.records = kRows;
  std::vector<std::string> ids;
  for (uint64_t i = 0; i < kRows; ++i) ids.push_back(testing::symbol_int(static_cast<int32_t>(i)));
  t.fields.push_back({"Id", std::move(ids), 16, 0, {}});
  // The row number in a second field too, so a record read one place off
  // shows in either.
  t.fields.push_back({"Low", {testing::symbol_int(0), testing::symbol_int(1)}, 1, 0, {}});
  testing::write_table(dir.file("race.qvd"), t, [](uint64_t r, size_t f) { return f == 0 ? r : r % 2; });

  CommandTable table(std::make_shared<AppState>(), nullptr);
  auto opened = call(table, "open_qvd", {{"path", dir.file("race.qvd").native()}});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const std::string header = Json::parse(*opened)["rawHeader"];
  ASSERT_TRUE(call(table, "configure_query", {{"request", Json::object()}}).has_value());
  // Headers of two lengths, so that the records move with every save.
  const std::string longer = [&] {
    std::string h = header;
    const std::string from = "<TableName>T</TableName>";
    h.replace(h.find(from), from.size(), "<TableName>A table with a much longer name</TableName>");
    return h;
  }();

  std::atomic<bool> saving{true};
  std::atomic<int> saves{0};
  std::thread saver([&] {
    for (int i = 0; i < 20; ++i) {
      auto saved = call(table, "save_metadata", {{"rawHeader", i % 2 == 0 ? longer : header}});
      EXPECT_TRUE(saved.has_value()) << saved.error();
      ++saves;
    }
    saving = false;
  });

  std::mt19937_64 random(7);
  int pages = 0;
  int changed = 0;
  while (saving.load() || pages < 200) {
    const uint64_t offset = random() % (kRows - 20);
    auto page = call(table, "get_rows", {{"offset", offset}, {"limit", 20}, {"fieldIndices", {0, 1}}});
    ++pages;
    if (!page) {
      EXPECT_EQ(page.error(), kDocumentChangedMessage);
      ++changed;
      continue;
    }
    const Json rows = Json::parse(*page)["rows"];
    ASSERT_EQ(rows.size(), 20u);
    for (size_t k = 0; k < rows.size(); ++k) {
      const uint64_t row = offset + k;
      ASSERT_EQ(rows[k][0]["display"], std::to_string(row)) << "page at " << offset << " after " << saves << " saves";
      ASSERT_EQ(rows[k][1]["display"], std::to_string(row % 2));
    }
  }
  saver.join();
  EXPECT_EQ(saves.load(), 20);
  EXPECT_GT(pages - changed, 0);
}

}  // namespace
}  // namespace dravo
