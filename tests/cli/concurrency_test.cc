// Many calls in flight at once through one dravo-cli process. Built under
// ThreadSanitizer too, where a data race fails the run.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "support/cli_process.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using nlohmann::json;
using testing::CliProcess;

testing::FixtureTable table_named(const std::string& name) {
  testing::FixtureTable t;
  t.name = name;
  t.record_size = 1;
  t.records = 2;
  t.offset = 3;
  t.length = 2;
  testing::FixtureField f;
  f.name = "F";
  f.bit_width = 8;
  f.symbols = 1;
  f.length = 3;
  t.fields.push_back(f);
  return t;
}

TEST(Concurrency, OpensAndClosesInFlightAllAnswerAndTheLastInstallWins) {
  testing::TempDir dir;
  const std::string data("\x04" "a\0\x00\x00", 5);
  testing::write_file(dir.file("a.qvd"), testing::header_xml(table_named("A")), data);
  testing::write_file(dir.file("b.qvd"), testing::header_xml(table_named("B")), data);

  CliProcess cli;
  constexpr int kCalls = 400;
  std::map<int, std::string> sent;
  for (int i = 0; i < kCalls; ++i) {
    std::string cmd;
    switch (i % 5) {
      case 0: cmd = R"("cmd":"open_qvd","args":{"path":")" + dir.file("a.qvd").string() + R"("})"; break;
      case 1: cmd = R"("cmd":"open_qvd","args":{"path":")" + dir.file("b.qvd").string() + R"("})"; break;
      case 2: cmd = R"("cmd":"close_qvd")"; break;
      case 3: cmd = R"("cmd":"open_qvd","args":{"path":")" + dir.file("missing.qvd").string() + R"("})"; break;
      case 4: cmd = R"("cmd":"get_rows","args":{"offset":0,"limit":250,"fieldIndices":[0]})"; break;
    }
    cli.send(R"({"id":)" + std::to_string(i) + "," + cmd + "}");
    sent[i] = cmd;
  }
  std::map<int, json> answers;
  for (int i = 0; i < kCalls; ++i) {
    auto line = cli.read_line();
    ASSERT_TRUE(line) << "answers stopped after " << i;
    json a = json::parse(*line);
    int id = a["id"].get<int>();
    EXPECT_FALSE(answers.contains(id)) << "answered twice: " << id;
    answers[id] = a;
  }
  for (const auto& [id, a] : answers) {
    switch (id % 5) {
      case 0: EXPECT_EQ(a["ok"]["tableName"], "A"); break;
      case 1: EXPECT_EQ(a["ok"]["tableName"], "B"); break;
      case 2: EXPECT_TRUE(a["ok"].is_null()) << a.dump(); break;
      case 3: EXPECT_TRUE(a["err"].get<std::string>().starts_with("Не удалось получить сведения о файле: ")); break;
      default: EXPECT_TRUE(a.contains("err")); break;
    }
  }
  cli.close_input();
  EXPECT_EQ(cli.wait_exit(), 0);
}


// Values are read only as far as a page needs them: pages at the start,
// middle and end and value listings, all in flight at once from a freshly
// opened file, each read on in the same tables. Every answer must be the
// one the same call gives alone.
TEST(Concurrency, PagesAndValueListingsReadingOnInTheSameTablesAnswerAsAlone) {
  testing::TempDir dir;
  constexpr uint64_t kRows = 20'000;
  testing::TableLayout layout;
  testing::TableField id{"Id", {}, 15, 0, {}};
  testing::TableField name{"Name", {}, 13, 0, {}};
  for (uint64_t i = 0; i < kRows; ++i) id.symbols.push_back(testing::symbol_int(static_cast<int32_t>(i)));
  for (int i = 0; i < 5000; ++i) name.symbols.push_back(testing::symbol_text("n" + std::to_string(i)));
  layout.fields = {std::move(id), std::move(name)};
  layout.records = kRows;
  // Id in first-use order; Name too for its first rows, then any used one.
  testing::write_table(dir.file("t.qvd"), layout, [](uint64_t row, size_t field) -> uint64_t {
    if (field == 0) return row;
    return row < 5000 ? row : (row * 7919) % 5000;
  });

  const std::string open = R"("cmd":"open_qvd","args":{"path":")" + dir.file("t.qvd").string() + R"("})";
  const std::vector<std::string> calls = {
      R"("cmd":"get_rows","args":{"offset":0,"limit":250,"fieldIndices":[0,1]})",
      R"("cmd":"get_rows","args":{"offset":9000,"limit":250,"fieldIndices":[0,1]})",
      R"("cmd":"get_field_values","args":{"fieldIndex":1,"search":"","limit":100})",
      R"("cmd":"get_rows","args":{"offset":19750,"limit":250,"fieldIndices":[1,0]})",
      R"("cmd":"get_field_values","args":{"fieldIndex":0,"search":"19","limit":50})",
  };
  auto started = [&](CliProcess& cli) {
    cli.send(R"({"id":-1,)" + open + "}");
    auto opened = cli.read_line();
    cli.send(R"({"id":-2,"cmd":"configure_query","args":{"request":{}}})");
    auto loaded = cli.read_line();
    return opened && loaded && json::parse(*opened).contains("ok") && json::parse(*loaded).contains("ok");
  };

  // Each call alone, in a process of its own, from a fresh open.
  std::vector<json> alone;
  for (const std::string& call : calls) {
    CliProcess cli;
    ASSERT_TRUE(started(cli));
    cli.send(R"({"id":0,)" + call + "}");
    auto line = cli.read_line();
    ASSERT_TRUE(line);
    alone.push_back(json::parse(*line)["ok"]);
    ASSERT_FALSE(alone.back().is_null()) << *line;
  }

  CliProcess cli;
  ASSERT_TRUE(started(cli));
  constexpr int kRounds = 8;
  for (int i = 0; i < kRounds * static_cast<int>(calls.size()); ++i) {
    cli.send(R"({"id":)" + std::to_string(i) + "," + calls[static_cast<size_t>(i) % calls.size()] + "}");
  }
  for (int i = 0; i < kRounds * static_cast<int>(calls.size()); ++i) {
    auto line = cli.read_line();
    ASSERT_TRUE(line) << "answers stopped after " << i;
    const json a = json::parse(*line);
    const auto answered = a["id"].get<size_t>();
    EXPECT_EQ(a["ok"], alone[answered % calls.size()]) << "call " << answered;
  }
  cli.close_input();
  EXPECT_EQ(cli.wait_exit(), 0);
}

}  // namespace
}  // namespace dravo
