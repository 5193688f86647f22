// A cancelled or failed export leaves the destination as it was and no
// temporary file behind.

#include <gtest/gtest.h>

#include "export_support.h"
#include "support/fault_fs.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using namespace testing;

const ExportFormat kFormats[] = {ExportFormat::kCsv, ExportFormat::kXlsx, ExportFormat::kQvd};

class ExportSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TableLayout layout;
    layout.records = 300'000;
    layout.fields.push_back({"n", {}, 17, 0, std::nullopt});
    for (int i = 0; i < 100'000; ++i) layout.fields[0].symbols.push_back(symbol_int(i));
    layout.fields.push_back({"t", {symbol_text("a"), symbol_text("b;c")}, 1, 0, std::nullopt});
    write_table(source, layout, [](uint64_t row, size_t field) { return field == 0 ? row % 100'000 : row % 2; });
    open_into(slot, source);
    ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
  }

  // The destination of `format`, holding "old" before the export.
  Path destination(ExportFormat format) {
    const Path path = dir.file(std::string("out.") + export_format_name(format));
    std::ofstream(path) << "old";
    return path;
  }

  void expect_untouched(const Path& path) {
    EXPECT_EQ(read_all(path), "old");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"source.qvd", path.filename().string()}));
    std::filesystem::remove(path);
  }

  TempDir dir;
  Path source = dir.file("source.qvd");
  DocumentSlot slot;
};

TEST_F(ExportSafetyTest, ACancelMidwayLeavesTheDestinationAsItWas) {
  for (ExportFormat format : kFormats) {
    const Path path = destination(format);
    auto flag = std::make_shared<StopFlag>();
    uint64_t told = 0;
    auto progress = [&](uint64_t done, uint64_t total) {
      EXPECT_EQ(total, 300'000u);
      told = done;
      flag->request();
    };
    auto summary = export_result(os_file_system(), slot, export_request(path, format, {0, 1}), StopCheck(flag), progress);
    ASSERT_FALSE(summary.has_value()) << export_format_name(format);
    EXPECT_EQ(summary.error(), kCancelledMessage);
    EXPECT_GT(told, 0u);
    EXPECT_LT(told, 300'000u);
    expect_untouched(path);
  }
}

// Asked to stop once the rows have been read for their values, a QVD
// export stops while it copies the value tables.
TEST_F(ExportSafetyTest, ACancelWhileValuesAreCopiedLeavesTheDestinationAsItWas) {
  const Path path = destination(ExportFormat::kQvd);
  auto flag = std::make_shared<StopFlag>();
  std::vector<uint64_t> told;
  auto progress = [&](uint64_t done, uint64_t) {
    told.push_back(done);
    if (done == 150'000) flag->request();  // the first pass's end
  };
  auto summary =
      export_result(os_file_system(), slot, export_request(path, ExportFormat::kQvd, {0, 1}), StopCheck(flag), progress);
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error(), kCancelledMessage);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), 150'000u);
  expect_untouched(path);
}

TEST_F(ExportSafetyTest, ClosingTheDocumentStopsTheExport) {
  const Path path = destination(ExportFormat::kCsv);
  std::shared_ptr<StopFlag> document_stop;
  {
    auto guard = slot.lock();
    document_stop = (**guard)->stop;
  }
  auto progress = [&](uint64_t, uint64_t) { document_stop->request(); };
  auto summary = export_result(os_file_system(), slot, export_request(path, ExportFormat::kCsv, {0}), {}, progress);
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error(), kCancelledMessage);
  expect_untouched(path);
}

TEST_F(ExportSafetyTest, AFailedWriteLeavesTheDestinationAsItWas) {
  // The library that writes Excel files writes by itself; the file layer
  // sees only its temporary file's creation, flush and rename.
  const FsOp ops[] = {FsOp::kCreateExclusive, FsOp::kWrite, FsOp::kSync, FsOp::kClose, FsOp::kRename};
  for (ExportFormat format : kFormats) {
    for (FsOp op : ops) {
      if (format == ExportFormat::kXlsx && op == FsOp::kWrite) continue;
      SCOPED_TRACE(std::string(export_format_name(format)) + " op " + std::to_string(static_cast<int>(op)));
      const Path path = destination(format);
      FaultFileSystem fs;
      fs.fail(op, "Input/output error (os error 5)");
      auto summary = export_result(fs, slot, export_request(path, format, {0, 1}), {}, {});
      ASSERT_FALSE(summary.has_value());
      EXPECT_NE(summary.error().find("Input/output error (os error 5)"), std::string::npos) << summary.error();
      EXPECT_GT(fs.calls(op), 0);
      expect_untouched(path);
    }
  }
}

TEST_F(ExportSafetyTest, AnExportReplacesTheDestinationWhole) {
  for (ExportFormat format : kFormats) {
    const Path path = destination(format);
    auto summary = export_result(os_file_system(), slot, export_request(path, format, {1}), {}, {});
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->rows, 300'000u);
    EXPECT_EQ(std::filesystem::file_size(path), summary->bytes);
    EXPECT_NE(read_all(path), "old");
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace dravo
