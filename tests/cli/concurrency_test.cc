// Many calls in flight at once through one dravo-cli process. Built under
// ThreadSanitizer too, where a data race fails the run.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "support/cli_process.h"
#include "support/qvd_fixture.h"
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

}  // namespace
}  // namespace dravo
