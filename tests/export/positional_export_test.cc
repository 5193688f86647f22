// CSV and Excel exports of tables too large for the budget of kept values
// read them by position, a block of rows at a time: their files are the
// same bytes as with every table kept, in file order, sorted and filtered,
// and the kept values stay within the budget.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export_support.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::export_request;
using testing::read_all;

// Two blocks of rows and a part of one.
constexpr uint64_t kRows = 2 * kExportBlockRows + 5000;

uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 31)) * 0x7fb5d329728ea185u;
  return x ^ (x >> 27);
}

// Fields: 0 a value a row of every kind, 1 texts that need quoting, and
// nulls, 2 days with a DATE format. `damaged`: a value of field 0 that
// cannot be read; `past_end`: a row whose field 0 names no value.
void write_table(const Path& path, uint64_t damaged = UINT64_MAX, uint64_t past_end = UINT64_MAX) {
  testing::TableLayout t;
  t.records = kRows;
  testing::TableField ids{"Id", {}, 18, 0, {}};
  for (uint64_t i = 0; i < kRows; ++i) {
    const std::string text = "id;" + std::to_string(i) + (i % 7 == 0 ? " \"q\"" : "");
    if (i == damaged) {
      ids.symbols.push_back(std::string("\x08", 1));
      continue;
    }
    switch (i % 4) {
      case 0: ids.symbols.push_back(testing::symbol_int(static_cast<int32_t>(i) - 1000)); break;
      case 1: ids.symbols.push_back(testing::symbol_double(static_cast<double>(i) / 3)); break;
      case 2: ids.symbols.push_back(testing::symbol_text(text)); break;
      default: ids.symbols.push_back(testing::symbol_dual_int(static_cast<int32_t>(i), text)); break;
    }
  }
  testing::TableField names{"Name", {}, 10, -1, {}};
  for (int i = 0; i < 900; ++i) names.symbols.push_back(testing::symbol_text(" имя, " + std::to_string(i)));
  testing::TableField days{"Day", {}, 9, 0, {}};
  for (int i = 0; i < 400; ++i) days.symbols.push_back(testing::symbol_int(45000 + i));
  t.fields = {ids, names, days};
  testing::FixtureTable table = testing::write_table(path, t, [&](uint64_t r, size_t f) -> uint64_t {
    switch (f) {
      case 0: return r == past_end ? kRows + 3 : r;
      case 1: return mix(r) % 901;
      default: return mix(r + 1) % 400;
    }
  });
  table.fields[2].number_format = {"DATE", "0", "0", "YYYY-MM-DD", ".", ","};
  const std::string old = read_all(path);
  testing::write_file(path, testing::header_xml(table), std::string_view(old).substr(old.find('\0') + 1));
}

TEST(PositionalExport, FilesAreTheSameAsWithEveryTableKept) {
  testing::TempDir dir;
  const Path source = dir.file("source.qvd");
  write_table(source);
  DocumentSlot kept, budgeted;
  testing::open_into(kept, source);
  testing::open_into(budgeted, source);
  {
    auto guard = budgeted.lock();
    (**guard)->symbol_budget = 40'000;  // Name and Day, not Id
    (**guard)->symbol_stride = 100;
  }
  QueryRequest sorted;
  sorted.sort = {{1, true}, {0, false}};
  QueryRequest filtered;
  filtered.value_filters = {{1, "exclude", {"text: имя, 4"}}};
  const QueryRequest requests[] = {{}, sorted, filtered};
  for (const QueryRequest& request : requests) {
    for (DocumentSlot* slot : {&kept, &budgeted}) {
      auto status = configure_query(os_file_system(), *slot, request);
      ASSERT_TRUE(status.has_value()) << status.error();
    }
    for (ExportFormat format : {ExportFormat::kCsv, ExportFormat::kXlsx}) {
      SCOPED_TRACE(std::string(export_format_name(format)) + ", " + std::to_string(request.sort.size()) + " keys, " +
                   std::to_string(request.value_filters.size()) + " filters");
      std::string files[2];
      for (int i = 0; i < 2; ++i) {
        const Path out = dir.file(std::string("out") + std::to_string(i) + "." + export_format_name(format));
        ExportRequest r = export_request(out, format, {2, 0, 1});
        r.field_formats = true;
        auto summary = export_result(os_file_system(), i == 0 ? kept : budgeted, r, {}, {});
        ASSERT_TRUE(summary.has_value()) << summary.error();
        files[i] = format == ExportFormat::kCsv ? read_all(out) : testing::unzip(out, "xl/worksheets/sheet1.xml");
      }
      ASSERT_GT(files[0].size(), kRows * 10);
      EXPECT_TRUE(files[0] == files[1]) << "the files differ";
      auto guard = budgeted.lock();
      const OpenDocument& doc = ***guard;
      EXPECT_LE(kept_symbol_bytes(doc), doc.symbol_budget);
      EXPECT_EQ(doc.symbol_cache.at(0).values.size(), 0u);
      EXPECT_GT(doc.symbol_cache.at(1).values.size(), 0u);
    }
  }
}

// A damaged value and a row naming no value fail the export as they do
// with every table kept.
TEST(PositionalExport, FailuresAreTheSameAsWithEveryTableKept) {
  struct Case {
    const char* what;
    uint64_t damaged;
    uint64_t past_end;
    const char* message;
  };
  const Case cases[] = {
      {"a damaged value", 100'000, UINT64_MAX, "Неизвестный тип значения 0x08 в поле Id"},
      {"a row naming no value", UINT64_MAX, 70'000, "Поле Id ссылается на отсутствующее значение 136075"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    const Path source = dir.file("source.qvd");
    write_table(source, c.damaged, c.past_end);
    for (uint64_t budget : {kSymbolBudget, uint64_t{0}}) {
      SCOPED_TRACE(std::string(c.what) + ", budget " + std::to_string(budget));
      DocumentSlot slot;
      testing::open_into(slot, source);
      {
        auto guard = slot.lock();
        (**guard)->symbol_budget = budget;
      }
      ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
      auto summary = export_result(os_file_system(), slot,
                                   export_request(dir.file("out.csv"), ExportFormat::kCsv, {1, 0}), {}, {});
      ASSERT_FALSE(summary.has_value());
      EXPECT_EQ(summary.error(), c.message);
    }
  }
}

// Long texts read by position make blocks of fewer rows, so that the
// values a block holds stay within their share however long they are; the
// export is still the one with every table kept.
TEST(PositionalExport, LongTextsMakeShorterBlocks) {
  testing::TempDir dir;
  const Path source = dir.file("long.qvd");
  constexpr uint64_t kLongRows = 6000;
  testing::TableLayout t;
  t.records = kLongRows;
  testing::TableField texts{"Text", {}, 13, 0, {}};
  for (uint64_t i = 0; i < kLongRows; ++i) {
    texts.symbols.push_back(testing::symbol_text(std::to_string(i) + std::string(4000, 'x')));
  }
  t.fields = {texts};
  testing::write_table(source, t, [](uint64_t r, size_t) { return r; });
  DocumentSlot kept, budgeted;
  testing::open_into(kept, source);
  testing::open_into(budgeted, source);
  {
    auto guard = budgeted.lock();
    (**guard)->symbol_budget = 0;
  }
  for (DocumentSlot* slot : {&kept, &budgeted}) ASSERT_TRUE(configure_query(os_file_system(), *slot, {}).has_value());

  {
    auto guard = budgeted.lock();
    const StopCheck stop;
    SymbolLoads loads(os_file_system(), ***guard, stop);
    auto prepared = prepare_export_source(loads, ***guard, export_request(dir.file("x.csv"), ExportFormat::kCsv, {0}), stop);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    RowBlockBuffers buffers(1);
    uint64_t rows = 0;
    size_t most = 0;
    Status scanned = scan_result_row_blocks(
        *prepared, kExportBlockRows, buffers,
        [&](const RowBlock& block) -> Status {
          EXPECT_EQ(block.first, rows);
          rows += block.rows;
          most = std::max(most, block.rows);
          return {};
        },
        [](uint64_t) {});
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    EXPECT_EQ(rows, kLongRows);
    EXPECT_EQ(most, 2048u) << "8 MB of values in blocks of whole thousands of rows";
  }
  std::string files[2];
  for (int i = 0; i < 2; ++i) {
    const Path out = dir.file("out" + std::to_string(i) + ".csv");
    auto summary = export_result(os_file_system(), i == 0 ? kept : budgeted, export_request(out, ExportFormat::kCsv, {0}), {}, {});
    ASSERT_TRUE(summary.has_value()) << summary.error();
    files[i] = read_all(out);
  }
  EXPECT_GT(files[0].size(), kLongRows * 4000);
  EXPECT_TRUE(files[0] == files[1]) << "the files differ";
}

}  // namespace
}  // namespace dravo
