// The reader against real QVD files from the shared sample folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "qvd/qvd_header.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;

const fs::path kSamples = DRAVO_SAMPLES_DIR;

// Without the sample folder the test is skipped, not failed. The checks are ones that hold for
// every intact sample, whatever its table.
TEST(QvdSamples, EveryIntactSampleLoads) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no sample QVD folder at " << kSamples;
  // Counted so that a folder without a single usable sample fails the test instead of passing with
  // nothing checked.
  int loaded = 0;
  for (const auto& entry : fs::directory_iterator(kSamples)) {
    const fs::path& path = entry.path();
    // The damaged sample is expected to fail and has a test of its own.
    if (path.extension() != ".qvd" || path.filename() == "damaged.qvd") continue;
    SCOPED_TRACE(path.string());
    auto info = os_file_system().stat(path);
    ASSERT_TRUE(info.has_value()) << info.error();
    auto h = load_qvd_header(os_file_system(), path, info->size);
    ASSERT_TRUE(h.has_value()) << h.error();
    EXPECT_FALSE(h->header.TableName.empty());
    EXPECT_FALSE(h->header.fields.empty());
    EXPECT_GT(h->header.NoOfRecords, 0u);
    EXPECT_TRUE(h->header.QvBuildNo.has_value());
    EXPECT_TRUE(h->block.header_text.starts_with("<?xml"));
    EXPECT_TRUE(read_table_texts(h->block.header_text).CreatorDoc.has_value());
    ++loaded;
  }
  EXPECT_GT(loaded, 0) << "no intact sample in " << kSamples;
}

// The numbers belong to this one sample and change if it is replaced. Header size 3901 plus Offset
// 100 puts row 0 at byte 4001, and five records of 2 bytes take up 10 bytes.
TEST(QvdSamples, OrdersHasItsKnownLayout) {
  const fs::path path = kSamples / "orders.qvd";
  if (!fs::exists(path)) GTEST_SKIP() << "no sample " << path;
  auto h = load_qvd_header(os_file_system(), path, fs::file_size(path));
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->header.TableName, "orders");
  EXPECT_EQ(h->header.RecordByteSize, 2u);
  EXPECT_EQ(h->header.NoOfRecords, 5u);
  EXPECT_EQ(h->header.Offset, 100u);
  EXPECT_EQ(h->block.header_size, 3901u);
  // at() throws when there are no fields, which fails the test instead of reading past the end.
  const QvdFieldHeader& id = h->header.fields.at(0);
  EXPECT_EQ(id.FieldName, "orders.id");
  EXPECT_EQ(id.BitWidth, 3u);
  EXPECT_EQ(id.NumberFormat.Thou, "\u00A0");  // only ASCII white space is trimmed from text
  EXPECT_EQ(id.Tags, (std::vector<std::string>{"$numeric", "$integer"}));
}

TEST(QvdSamples, DamagedSampleIsMalformedXml) {
  const fs::path path = kSamples / "damaged.qvd";
  if (!fs::exists(path)) GTEST_SKIP() << "no sample " << path;
  auto h = load_qvd_header(os_file_system(), path, fs::file_size(path));
  // Must stop the test on success, because error() may be read only when there is no value.
  ASSERT_FALSE(h.has_value());
  // Only the fixed beginning is compared; the parser's own detail after it is printed below.
  EXPECT_TRUE(h.error().starts_with("Некорректный XML-заголовок QVD: ")) << h.error();
  std::cout << "damaged.qvd: " << h.error() << "\n";
}

}  // namespace
}  // namespace dravo
