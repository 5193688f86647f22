// A cancelled or failed export leaves the destination as it was and no
// temporary file behind.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "export_support.h"
#include "support/fault_fs.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using namespace testing;

// Stops exports from their own progress callback, or breaks them at one chosen file operation, and
// then checks that the folder is as it was. The fixture opens one document of 300,000 rows that
// the tests export from. Each round writes "old" to a destination, exports over it, checks the
// outcome and removes the file, so that the next round starts from the source alone. Tests that
// cover the formats loop over this array.
const ExportFormat kFormats[] = {ExportFormat::kCsv, ExportFormat::kXlsx, ExportFormat::kQvd};

class ExportSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TableLayout layout;
    layout.records = 300'000;
    // Symbol indexes run to 99,999, which takes 17 bits: 2^16 is 65,536, too few, and 2^17 is
    // 131,072.
    layout.fields.push_back({"n", {}, 17, 0, std::nullopt});
    for (int i = 0; i < 100'000; ++i) layout.fields[0].symbols.push_back(symbol_int(i));
    layout.fields.push_back({"t", {symbol_text("a"), symbol_text("b;c")}, 1, 0, std::nullopt});
    write_table(source, layout, [](uint64_t row, size_t field) { return field == 0 ? row % 100'000 : row % 2; });
    open_into(slot, source);
    // An export writes the slot's configured result, so this must come first; the empty request
    // keeps all rows.
    ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
  }

  // The destination of `format`, holding "old" before the export.
  Path destination(ExportFormat format) {
    // The extension has to fit the format, or the export would be refused before the step under
    // test.
    const Path path = dir.file(std::string("out.") + export_format_name(format));
    std::ofstream(path) << "old";
    return path;
  }

  void expect_untouched(const Path& path) {
    EXPECT_EQ(read_all(path), "old");
    // Comparing the whole listing catches a leftover temporary file under whatever name it has.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"source.qvd", path.filename().string()}));
    std::filesystem::remove(path);
  }

  TempDir dir;
  Path source = dir.file("source.qvd");
  DocumentSlot slot;
};

// Asks its flag to stop when `phase` first moves on, and keeps the phases
// it was told in turn.
class StopInPhase final : public ProgressReporter {
 public:
  StopInPhase(std::shared_ptr<StopFlag> flag, ProgressPhase phase) : flag_(std::move(flag)), phase_(phase) {}
  void begin(ProgressPhase phase, uint64_t) override {
    current_ = phase;
    phases.push_back(phase);
  }
  void advance(uint64_t) override {
    if (current_ == phase_) flag_->request();
  }
  void end() override {}

  std::vector<ProgressPhase> phases;

 private:
  std::shared_ptr<StopFlag> flag_;
  ProgressPhase phase_;
  std::optional<ProgressPhase> current_;
};

TEST_F(ExportSafetyTest, ACancelMidwayLeavesTheDestinationAsItWas) {
  for (ExportFormat format : kFormats) {
    SCOPED_TRACE(export_format_name(format));
    const Path path = destination(format);
    auto flag = std::make_shared<StopFlag>();
    uint64_t told = 0;
    auto progress = [&](uint64_t done, uint64_t total) {
      EXPECT_EQ(total, 300'000u);
      told = done;
      flag->request();
    };
    // A QVD export writes nothing before its first pass has read every row
    // for the values it keeps: it is stopped in that pass.
    StopInPhase reporter(flag, ProgressPhase::kRecords);
    const StopCheck stop = StopCheck(flag).with_progress(&reporter);
    auto summary = export_result(os_file_system(), slot, export_request(path, format, {0, 1}), stop, progress);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error(), kCancelledMessage);
    if (format == ExportFormat::kQvd) {
      EXPECT_EQ(reporter.phases, std::vector<ProgressPhase>{ProgressPhase::kRecords});
      EXPECT_EQ(told, 0u);
    } else {
      EXPECT_GT(told, 0u);
      EXPECT_LT(told, 300'000u);
    }
    expect_untouched(path);
  }
}

// Asked to stop once the rows have been read for their values, a QVD
// export stops while it copies the value tables, before a row is written.
TEST_F(ExportSafetyTest, ACancelWhileValuesAreCopiedLeavesTheDestinationAsItWas) {
  const Path path = destination(ExportFormat::kQvd);
  auto flag = std::make_shared<StopFlag>();
  std::vector<uint64_t> told;
  auto progress = [&](uint64_t done, uint64_t) { told.push_back(done); };
  StopInPhase reporter(flag, ProgressPhase::kSymbols);
  auto summary = export_result(os_file_system(), slot, export_request(path, ExportFormat::kQvd, {0, 1}),
                               StopCheck(flag).with_progress(&reporter), progress);
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error(), kCancelledMessage);
  EXPECT_EQ(reporter.phases, (std::vector<ProgressPhase>{ProgressPhase::kRecords, ProgressPhase::kSymbols}));
  EXPECT_TRUE(told.empty());
  expect_untouched(path);
}

TEST_F(ExportSafetyTest, ClosingTheDocumentStopsTheExport) {
  const Path path = destination(ExportFormat::kCsv);
  std::shared_ptr<StopFlag> document_stop;
  {
    // The scope releases the slot's lock before export_result works on the same slot; the
    // shared_ptr keeps the flag usable after that.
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
      // Shows that the export reached the operation, so the failure is not from some earlier step.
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
