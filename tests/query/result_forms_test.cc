// A filter result kept as a list of record numbers and as a bitmap of the
// file's records answers every request with the same bytes: pages at every
// position, value counts, profiles, sorts and exports.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/encode.h"
#include "export/export_result.h"
#include "query/filter.h"
#include "query/query.h"
#include "query_support.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using Choice = RecordSetBuilder::Choice;

// Three blocks of the bitmap's counts and a part of a fourth.
constexpr uint64_t kRows = 3 * RecordSet::kBlockBits + 77;
constexpr size_t kId = 0, kKeep = 1, kGroup = 2;

// Keep is "drop" on every fifth row, on a run about the first block's end
// and on three whole words in the third block, else "a" or "b". Group is
// one of five texts.
uint64_t keep_raw(uint64_t r) {
  if (r % 5 == 0 || (r >= 4090 && r < 4103) || (r >= 8192 && r < 8192 + 192)) return 2;
  return r * 7 % 11 < 6 ? 0 : 1;
}

uint64_t raw_of(uint64_t r, size_t field) {
  switch (field) {
    case kId: return r;
    case kKeep: return keep_raw(r);
    default: return r * 13 % 5;
  }
}

testing::TableLayout layout() {
  testing::TableLayout t;
  t.records = kRows;
  testing::TableField id{"Id", {}, 14, 0, {}};
  for (uint64_t i = 0; i < kRows; ++i) id.symbols.push_back(testing::symbol_int(static_cast<int32_t>(i)));
  t.fields.push_back(id);
  t.fields.push_back({"Keep", {testing::symbol_text("a"), testing::symbol_text("b"), testing::symbol_text("drop")}, 2, 0, {}});
  testing::TableField group{"Group", {}, 3, 0, {}};
  for (const char* g : {"v", "w", "x", "y", "z"}) group.symbols.push_back(testing::symbol_text(g));
  t.fields.push_back(group);
  return t;
}

class ResultForms : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_table(dir_.file("forms.qvd"), layout(), raw_of);
    testing::open_into(slot_, dir_.file("forms.qvd"));
  }
  void TearDown() override { force_result_form(Choice::kSmaller); }

  // Everything the result answers, as text: its form is checked, its ids
  // compared with `want`.
  std::string answers(const QueryRequest& request, Choice choice, const std::vector<uint64_t>& want) {
    force_result_form(choice);
    FileSystem& fs = os_file_system();
    auto status = configure_query(fs, slot_, request);
    EXPECT_TRUE(status.has_value()) << status.error();
    if (!status) return {};
    EXPECT_EQ(status->total, want.size());
    {
      auto guard = slot_.lock();
      const RecordSet* set = (**guard)->query_result.matching();
      EXPECT_NE(set, nullptr);
      if (set != nullptr) {
        EXPECT_EQ(set->form(), choice == Choice::kList ? RecordSet::Form::kList : RecordSet::Form::kBitmap);
      }
    }
    std::string out = to_json(*status);
    // Pages of 1,000 over every row, and short pages across the words' and
    // blocks' boundaries.
    std::vector<uint64_t> ids;
    for (uint64_t offset = 0; offset < want.size(); offset += 1000) {
      auto page = get_rows(fs, slot_, offset, 1000, {kId, kKeep, kGroup});
      EXPECT_TRUE(page.has_value()) << page.error();
      if (!page) return {};
      for (const std::string& id : testing::column(*page, 0)) ids.push_back(std::stoull(id));
      out += to_json(*page);
    }
    EXPECT_EQ(ids, want);
    for (uint64_t offset : {63, 64, 127, 3275, 3276, 3277, 4095, 4096, 6551, 6552, 9000}) {
      auto page = get_rows(fs, slot_, offset, 3, {kId});
      EXPECT_TRUE(page.has_value()) << page.error();
      if (page) out += to_json(*page);
    }
    for (size_t field : {kKeep, kGroup}) {
      auto values = get_field_values(fs, slot_, field, "", 100, {}, true);
      EXPECT_TRUE(values.has_value()) << values.error();
      if (values) out += to_json(*values);
      auto profile = profile_field(fs, slot_, field);
      EXPECT_TRUE(profile.has_value()) << profile.error();
      if (profile) out += to_json(*profile);
    }
    for (const ExportFormat format : {ExportFormat::kCsv, ExportFormat::kQvd}) {
      const Path path = dir_.file(format == ExportFormat::kCsv ? "out.csv" : "out.qvd");
      auto summary = export_result(fs, slot_, ExportRequest{path, format, {kGroup, kId}, {}}, {}, {});
      EXPECT_TRUE(summary.has_value()) << summary.error();
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      std::string written = bytes.str();
      // The time of the export is the one thing that may differ.
      const size_t time = written.find("<CreateUtcTime>");
      if (time != std::string::npos) written.erase(time, written.find("</CreateUtcTime>") - time);
      out += written;
    }
    return out;
  }

  testing::TempDir dir_;
  DocumentSlot slot_;
};

TEST_F(ResultForms, AListAndABitmapGiveTheSameAnswers) {
  std::vector<uint64_t> kept;
  for (uint64_t r = 0; r < kRows; ++r) {
    if (keep_raw(r) != 2) kept.push_back(r);
  }
  // By Group ascending, then file order.
  std::vector<uint64_t> sorted;
  for (uint64_t g = 0; g < 5; ++g) {
    for (uint64_t r : kept) {
      if (raw_of(r, kGroup) == g) sorted.push_back(r);
    }
  }
  std::vector<uint64_t> first(kept.begin(), kept.begin() + 5000);
  struct Case {
    std::string name;
    QueryRequest request;
    std::vector<uint64_t> want;
  };
  QueryRequest by_group = testing::request({testing::include(kKeep, {"text:a", "text:b"})});
  by_group.sort.push_back({kGroup, false});
  const std::vector<Case> cases = {
      {"a filter", testing::request({testing::exclude(kKeep, {"text:drop"})}), kept},
      {"sorted", by_group, sorted},
      {"a row limit", testing::request({testing::include(kKeep, {"text:a", "text:b"})}, 5000), first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = answers(c.request, Choice::kList, c.want);
    const std::string bitmap = answers(c.request, Choice::kBitmap, c.want);
    EXPECT_FALSE(list.empty());
    EXPECT_EQ(list.size(), bitmap.size());
    const auto differ = std::mismatch(list.begin(), list.end(), bitmap.begin(), bitmap.end());
    EXPECT_TRUE(differ.first == list.end()) << "from byte " << differ.first - list.begin() << ": "
                                            << list.substr(static_cast<size_t>(differ.first - list.begin()), 80);
  }
}

}  // namespace
}  // namespace dravo
