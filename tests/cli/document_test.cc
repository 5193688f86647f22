// The open document through the stdio bridge: what open_qvd answers, and
// what a failed open leaves behind.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/cli_process.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using nlohmann::json;
using testing::CliProcess;

// Checks through dravo-cli what open_qvd reports and that a document stays usable until it is
// closed or replaced. call sends one request and waits for one line, so requests run strictly in
// turn and the line read is the answer to the request just sent. A missing line becomes an "err"
// answer, which fails the caller's checks. The ids come from one counter shared by the tests.
json call(CliProcess& cli, const std::string& cmd, const json& args) {
  static int id = 0;
  json request = {{"id", ++id}, {"cmd", cmd}, {"args", args}};
  cli.send(request.dump());
  auto line = cli.read_line();
  if (!line) return json{{"err", "no answer"}};
  return json::parse(*line);
}

// City has two values and needs one bit a row. Qty has a single value, so it takes 0 bits and
// every row shows 7 without storing anything.
testing::TableLayout two_fields() {
  testing::TableLayout spec;
  spec.name = "Sales";
  spec.records = 4;
  spec.fields.push_back({"City", {testing::symbol_text("Москва"), testing::symbol_text("Тверь")}, 1, 0, {}});
  spec.fields.push_back({"Qty", {testing::symbol_int(7)}, 0, 0, {}});
  return spec;
}

TEST(CliDocument, OpenAnswersTheWholeSummaryInWireOrder) {
  testing::TempDir dir;
  // The callback gives the index of a value, not the value: rows 0 and 2 get "Москва", rows 1 and
  // 3 "Тверь".
  testing::write_table(dir.file("sales.qvd"), two_fields(), [](uint64_t row, size_t) { return row % 2; });
  CliProcess cli;
  json answer = call(cli, "open_qvd", {{"path", dir.file("sales.qvd").string()}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const json& s = answer["ok"];
  // The parsed object forgets member order; the raw line below keeps it.
  EXPECT_EQ(s["fileName"], "sales.qvd");
  EXPECT_EQ(s["tableName"], "Sales");
  EXPECT_TRUE(s["creatorDoc"].is_null());
  EXPECT_EQ(s["rowCount"], 4);
  EXPECT_EQ(s["fieldCount"], 2);
  EXPECT_EQ(s["fields"][0]["name"], "City");
  EXPECT_EQ(s["fields"][1]["bitWidth"], 0);
  EXPECT_EQ(s["rawHeader"].get<std::string>().rfind("<?xml", 0), 0u);

  cli.send(json({{"id", "raw"}, {"cmd", "open_qvd"}, {"args", {{"path", dir.file("sales.qvd").string()}}}}).dump());
  std::string line = cli.read_line().value_or("");
  const char* order[] = {"\"path\"",       "\"fileName\"",       "\"tableName\"",      "\"creatorDoc\"",
                         "\"createUtcTime\"", "\"buildNo\"",      "\"fileSize\"",       "\"headerSize\"",
                         "\"recordByteSize\"", "\"rowCount\"",    "\"rowBlockOffset\"", "\"rowBlockLength\"",
                         "\"fieldCount\"",  "\"fields\"",         "\"rawHeader\""};
  size_t at = 0;
  for (const char* key : order) {
    // Each search starts where the previous key was found, so a key written too early is not seen
    // and fails the assertion.
    size_t next = line.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " missing or out of order";
    at = next;
  }
}

TEST(CliDocument, AFailedOpenLeavesThePreviousDocumentPageable) {
  testing::TempDir dir;
  testing::write_table(dir.file("sales.qvd"), two_fields(), [](uint64_t row, size_t) { return row % 2; });
  // TableName is never closed. The name passes the extension check, so this open fails only at the
  // header.
  testing::write_file(dir.file("broken.qvd"), "<QvdTableHeader><TableName>x</QvdTableHeader>");
  CliProcess cli;
  ASSERT_TRUE(call(cli, "open_qvd", {{"path", dir.file("sales.qvd").string()}}).contains("ok"));
  // The empty request filters nothing, so the page below has a total of 4.
  ASSERT_TRUE(call(cli, "configure_query", {{"request", json::object()}}).contains("ok"));

  json failed = call(cli, "open_qvd", {{"path", dir.file("broken.qvd").string()}});
  EXPECT_EQ(failed["err"].get<std::string>().rfind("Некорректный XML-заголовок QVD: ", 0), 0u) << failed.dump();
  // notes.txt was never created, yet the answer speaks of the extension: the name is checked
  // before the disk.
  EXPECT_EQ(call(cli, "open_qvd", {{"path", dir.file("notes.txt").string()}})["err"],
            "Можно открыть только файл с расширением .qvd");
  EXPECT_EQ(call(cli, "open_qvd", {{"path", dir.path().string()}})["err"],
            "Можно открыть только файл с расширением .qvd");

  // After three failed opens the rows still come from sales.qvd, under the query set before them.
  json page = call(cli, "get_rows", {{"offset", 0}, {"limit", 250}, {"fieldIndices", {0, 1}}});
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  EXPECT_EQ(page["ok"]["total"], 4);
  EXPECT_EQ(page["ok"]["rows"][1][0]["display"], "Тверь");
  EXPECT_EQ(page["ok"]["rows"][1][1]["display"], "7");

  EXPECT_TRUE(call(cli, "close_qvd", json::object())["ok"].is_null());
  // The close takes the document away for good: the same command that just gave a page now asks
  // for a file.
  EXPECT_EQ(call(cli, "get_rows", {{"offset", 0}, {"limit", 1}, {"fieldIndices", json::array()}})["err"],
            "Сначала откройте QVD-файл");
}

}  // namespace
}  // namespace dravo
