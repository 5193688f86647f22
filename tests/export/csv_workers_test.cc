// A CSV export written a block of rows at a time on workers is byte for
// byte the one written row by row on the calling thread, and fails where
// that one fails: through blocks and slices of a few rows, slices that stop
// short of their rows, tables kept and read by position, in file order,
// sorted and filtered.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/csv_writer.h"
#include "export/output_buffer.h"
#include "export_support.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using namespace testing;

// The CSV write_csv makes of `slot`'s result with `options`, or its failure.
Result<std::string> csv_written(DocumentSlot& slot, const std::vector<uint64_t>& fields, const CsvWriteOptions& options,
                                const Path& path) {
  auto guard = slot.lock();
  if (!guard) return std::unexpected(guard.error());
  const StopCheck stop;
  SymbolLoads loads(os_file_system(), ***guard, stop);
  ExportRequest request = export_request(path, ExportFormat::kCsv, fields);
  request.field_formats = true;
  auto source = prepare_export_source(loads, ***guard, request, stop);
  if (!source) return std::unexpected(source.error());
  auto file = os_file_system().create_exclusive(path, 0644);
  if (!file) return std::unexpected(file.error());
  OutputBuffer out(**file);
  Status written = write_csv(*source, out, CsvOptions{}, {}, options);
  (void)(*file)->close();
  std::string text = read_all(path);
  std::filesystem::remove(path);
  if (!written) return std::unexpected(written.error());
  return text;
}

// Ways of writing on workers, each against the calling thread alone.
struct Way {
  const char* name;
  CsvWriteOptions options;
};

std::vector<Way> ways_on_workers() {
  auto way = [](const char* name, size_t threads, uint64_t block_rows, size_t text_bytes, uint64_t rendering) {
    CsvWriteOptions o;
    o.worker_threads = threads;
    o.workers_from_rows = 0;
    o.block_rows = block_rows;
    o.block_text_bytes = text_bytes;
    o.rendering_budget = rendering;
    return Way{name, o};
  };
  return {
      way("one worker, blocks of 64 rows", 1, 64, kCsvBlockTextBytes, kCsvRenderingBudget),
      way("three workers, blocks of 100 rows", 3, 100, kCsvBlockTextBytes, kCsvRenderingBudget),
      // Slices stop after their first batch of rows and leave the rest to
      // the writer.
      way("two workers, slices that stop short", 2, 400, 300, kCsvRenderingBudget),
      way("two workers, blocks of a row, nothing rendered", 2, 1, kCsvBlockTextBytes, 0),
  };
}

CsvWriteOptions row_by_row() {
  CsvWriteOptions o;
  o.worker_threads = 0;
  return o;
}

// Kept whole, or every table read by position.
const uint64_t kBudgets[] = {kSymbolBudget, 0};

void set_budget(DocumentSlot& slot, uint64_t budget) {
  auto guard = slot.lock();
  ASSERT_TRUE(guard.has_value());
  (**guard)->symbol_budget = budget;
  (**guard)->symbol_stride = 50;
}

TEST(CsvOnWorkers, FilesAreTheOnesRowByRowGives) {
  TempDir dir;
  // Texts that need quoting, a 100 KB text, nulls, duals and dates.
  write_sample(dir.file("sample.qvd"), 700);
  QueryRequest sorted;
  sorted.sort = {{2, false}, {0, true}};
  QueryRequest filtered;
  filtered.value_filters = {{3, "exclude", {"dual-int:3:Mar"}}};
  const QueryRequest requests[] = {{}, sorted, filtered};
  const std::vector<uint64_t> fields = {4, 2, 0, 1, 3, 5};
  for (uint64_t budget : kBudgets) {
    DocumentSlot slot;
    open_into(slot, dir.file("sample.qvd"));
    set_budget(slot, budget);
    for (const QueryRequest& request : requests) {
      auto status = configure_query(os_file_system(), slot, request);
      ASSERT_TRUE(status.has_value()) << status.error();
      auto reference = csv_written(slot, fields, row_by_row(), dir.file("reference.csv"));
      ASSERT_TRUE(reference.has_value()) << reference.error();
      ASSERT_GT(reference->size(), 100'000u);
      for (const Way& way : ways_on_workers()) {
        SCOPED_TRACE(std::string(way.name) + ", budget " + std::to_string(budget) + ", " +
                     std::to_string(request.sort.size()) + " keys, " + std::to_string(request.value_filters.size()) +
                     " filters");
        auto written = csv_written(slot, fields, way.options, dir.file("workers.csv"));
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_TRUE(*written == *reference) << "sizes " << written->size() << " and " << reference->size();
      }
    }
  }
}

// With two bad cells the export fails where a reading row by row first
// meets one: the earlier row, or in one row the column written first,
// whichever block and slice either lies in.
TEST(CsvOnWorkers, TheFirstBadCellInRowOrderIsTheOneReported) {
  struct Case {
    uint64_t id_bad_row, one_bad_row;
    std::vector<uint64_t> fields;
    const char* expected;
  };
  const Case cases[] = {
      {450, 130, {0, 1}, "Поле One ссылается на отсутствующее значение 3"},
      {130, 450, {0, 1}, "Поле Id ссылается на отсутствующее значение 510"},
      {201, 201, {1, 0}, "Поле One ссылается на отсутствующее значение 3"},
      {UINT64_MAX, 499, {0, 1}, "Поле One ссылается на отсутствующее значение 3"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_bad_cells(dir.file("bad.qvd"), 500, 9, 510, c.id_bad_row, c.one_bad_row);
    for (uint64_t budget : kBudgets) {
      DocumentSlot slot;
      open_into(slot, dir.file("bad.qvd"));
      set_budget(slot, budget);
      ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
      auto reference = csv_written(slot, c.fields, row_by_row(), dir.file("reference.csv"));
      ASSERT_FALSE(reference.has_value());
      EXPECT_EQ(reference.error(), c.expected);
      for (const Way& way : ways_on_workers()) {
        SCOPED_TRACE(std::string(way.name) + ", budget " + std::to_string(budget) + ", rows " +
                     std::to_string(c.id_bad_row) + " and " + std::to_string(c.one_bad_row));
        auto written = csv_written(slot, c.fields, way.options, dir.file("workers.csv"));
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), c.expected);
      }
    }
  }
}

}  // namespace
}  // namespace dravo
