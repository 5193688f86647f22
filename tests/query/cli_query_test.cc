// Loading, paging and value listing through a real dravo-cli process.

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

// Each test gets its own ten-row file and its own CliProcess, since gtest builds the fixture
// afresh per test. Requests go through call(), one JSON line out and one back. State builds up in
// the process, so the order within a test matters: open_qvd, then configure_query, then get_rows.
class CliQuery : public ::testing::Test {
 protected:
  // Ten rows: City {Москва, Berlin}[r % 2], Qty null on even rows, else r.
  void SetUp() override {
    testing::TableLayout t;
    t.records = 10;
    t.fields.push_back({"City", {testing::symbol_text("Москва"), testing::symbol_text("Berlin")}, 1, 0, {}});
    // The bias is added to the stored number to give the symbol index, and a negative index means
    // null. With -1, stored 0 is null and stored 4 is symbol 3, hence r + 1 on odd rows.
    testing::TableField qty{"Qty", {}, 4, -1, {}};
    for (int i = 0; i < 10; ++i) qty.symbols.push_back(testing::symbol_int(i));
    t.fields.push_back(qty);
    testing::write_table(path_, t, [](uint64_t r, size_t f) { return f == 0 ? r % 2 : (r % 2 == 0 ? 0 : r + 1); });
  }

  json call(const std::string& cmd, const json& args) {
    cli_.send(json{{"id", ++id_}, {"cmd", cmd}, {"args", args}}.dump());
    auto line = cli_.read_line();
    // The null JSON makes the caller's lookup of ok or err give null, so its own comparison fails
    // as well.
    if (!line) {
      ADD_FAILURE() << "no answer to " << cmd;
      return nullptr;
    }
    json answer = json::parse(*line);
    EXPECT_EQ(answer["id"], id_);
    return answer;
  }

  testing::TempDir dir_;
  // Must stay below dir_, as members are initialised in declaration order.
  std::string path_ = dir_.file("cities.qvd").string();
  CliProcess cli_;
  int id_ = 0;
};

TEST_F(CliQuery, OpenFilterAndPage) {
  // The limit is checked before the document: no file is open yet, and the error is still about
  // the limit.
  EXPECT_EQ(call("configure_query", {{"request", {{"rowLimit", 0}}}})["err"], "Количество строк должно быть больше нуля");
  EXPECT_EQ(call("configure_query", {{"request", json::object()}})["err"], "Сначала откройте QVD-файл");
  ASSERT_TRUE(call("open_qvd", {{"path", path_}}).contains("ok"));
  EXPECT_EQ(call("get_rows", {{"offset", 0}, {"limit", 5}, {"fieldIndices", {0}}})["err"],
            "Сначала выберите способ загрузки данных");

  // Berlin keeps rows 1, 3, 5, 7, 9; excluding 3 and limiting to three leaves 1, 5, 7. City leads
  // because it lets through 1 of 2 symbols, against 10 of 11 for Qty with null counted.
  const json filters = {{{"fieldIndex", 0}, {"mode", "include"}, {"values", {"text:Berlin"}}},
                        {{"fieldIndex", 1}, {"mode", "exclude"}, {"values", {"int:3"}}}};
  EXPECT_EQ(call("configure_query", {{"request", {{"rowLimit", 3}, {"valueFilters", filters}}}})["ok"],
            json::parse(R"({"total":3,"sourceTotal":10,"filtered":true,"loadMode":"combined","leadFieldIndex":0})"));
  // Limit 0 comes back as 1. Offset 1 counts loaded rows, so this is file row 5.
  EXPECT_EQ(call("get_rows", {{"offset", 1}, {"limit", 0}, {"fieldIndices", {1, 0}}})["ok"],
            json::parse(R"({"offset":1,"limit":1,"total":3,"rows":[)"
                        R"([{"kind":"text","display":"Berlin"},{"kind":"integer","display":"5","numeric":5.0}]]})"));

  // Asked for, rows hold only the asked fields' cells, in field order.
  EXPECT_EQ(call("get_rows", {{"offset", 1}, {"limit", 1}, {"fieldIndices", {1, 0}}, {"compact", true}})["ok"],
            json::parse(R"({"offset":1,"limit":1,"total":3,"fieldIndices":[0,1],"rows":[)"
                        R"([{"kind":"text","display":"Berlin"},{"kind":"integer","display":"5","numeric":5.0}]]})"));
  // Packed, the same cells as arrays; a flag of another type is refused.
  EXPECT_EQ(call("get_rows", {{"offset", 1}, {"limit", 1}, {"fieldIndices", {1, 0}}, {"compact", true}, {"packed", true}})["ok"],
            json::parse(R"({"offset":1,"limit":1,"total":3,"fieldIndices":[0,1],"rows":[[[3,"Berlin"],[1,"5",5]]]})"));
  EXPECT_TRUE(call("get_rows", {{"offset", 1}, {"limit", 1}, {"fieldIndices", {0}}, {"packed", 1}}).contains("err"));

  // A refused load leaves the last one pageable.
  EXPECT_EQ(call("configure_query", {{"request", {{"valueFilters", {{{"fieldIndex", 0}, {"mode", "Include"}, {"values", json::array()}}}}}}})["err"],
            "Неизвестный режим фильтра: Include");
  const json page = call("get_rows", {{"offset", 0}, {"limit", 250}, {"fieldIndices", json::array()}})["ok"];
  EXPECT_EQ(page["total"], 3);
  // With no fields asked, a row keeps a cell per field but each is null; file row 7 really holds
  // Berlin and 7.
  EXPECT_EQ(page["rows"][2], json::parse(R"([{"kind":"null","display":""},{"kind":"null","display":""}])"));

  EXPECT_EQ(call("configure_query", {{"request", json::object()}})["ok"],
            json::parse(R"({"total":10,"sourceTotal":10,"filtered":false,"loadMode":"full"})"));
}

TEST_F(CliQuery, ListAndSearchValues) {
  ASSERT_TRUE(call("open_qvd", {{"path", path_}}).contains("ok"));
  EXPECT_EQ(call("get_field_values", {{"fieldIndex", 0}, {"search", "  МОСК "}, {"limit", 50}})["ok"],
            json::parse(R"({"values":[{"key":"text:Москва","label":"Москва"}],"hasMore":false})"));
  // Null comes first and counts towards the limit. Value 0 is listed though no row holds it, so
  // the list comes from the symbols, not the rows. The j delimiter is needed because the label has
  // a bracket followed by a quote, which would end a plain raw string.
  EXPECT_EQ(call("get_field_values", {{"fieldIndex", 1}, {"search", ""}, {"limit", 2}})["ok"],
            json::parse(R"j({"values":[{"key":"null","label":"(пусто / NULL)"},{"key":"int:0","label":"0"}],)j"
                        R"("hasMore":true})"));
  EXPECT_EQ(call("get_field_values", {{"fieldIndex", 2}, {"search", ""}, {"limit", 2}})["err"],
            "Поле с индексом 2 не существует");
}

}  // namespace
}  // namespace dravo
