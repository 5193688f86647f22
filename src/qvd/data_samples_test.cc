// Symbol tables and records of real QVD files from the shared sample folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qvd/number_format.h"
#include "qvd/qvd_header.h"
#include "qvd/record.h"
#include "qvd/symbol_table.h"
#include "qvd/value_display.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;

const fs::path kSamples = DRAVO_SAMPLES_DIR;

// Runs the reading path over each sample whose header loads: every symbol table must hold as many
// values as its header declares, and every field of every record must decode. Values themselves
// are not compared here.
TEST(QvdDataSamples, EverySymbolTableAndEveryRecordDecodes) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no sample QVD folder at " << kSamples;
  // Counts the samples read to the end, so that a folder where no header loads fails the test
  // instead of passing with nothing checked.
  int loaded = 0;
  for (const auto& entry : fs::directory_iterator(kSamples)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".qvd") continue;
    auto h = load_qvd_header(os_file_system(), path, fs::file_size(path));
    if (!h) continue;  // a damaged sample is the header reader's business
    // Names the file, and below it the field, in any failure inside the loop.
    SCOPED_TRACE(path.string());
    const QvdHeader& header = h->header;

    for (const QvdFieldHeader& field : header.fields) {
      SCOPED_TRACE(field.FieldName);
      auto list = read_symbol_table(os_file_system(), path, h->block.header_size, field);
      ASSERT_TRUE(list.has_value()) << list.error();
      EXPECT_EQ(list->size(), field.NoOfSymbols);
    }

    auto file = os_file_system().open_read(path);
    ASSERT_TRUE(file.has_value()) << file.error();
    // `file` is declared before the reader that works on it, so it is destroyed after it.
    RowReader reader(**file);
    const auto start = row_block_start(h->block.header_size, header);
    ASSERT_TRUE(start.has_value()) << start.error();
    // One buffer of exactly a record's size, overwritten by each read.
    std::vector<std::byte> record(header.RecordByteSize);
    for (uint64_t row = 0; row < header.NoOfRecords; ++row) {
      const auto position = record_position(*start, row, header.RecordByteSize);
      ASSERT_TRUE(position.has_value()) << position.error();
      auto read = reader.read_record(row, *position, record);
      ASSERT_TRUE(read.has_value()) << read.error();
      for (size_t f = 0; f < header.fields.size(); ++f) {
        auto index = decode_symbol_index(record, header.fields[f]);
        // Only the decoding has to succeed: a null is a valid outcome, so the inner optional is
        // not looked at.
        ASSERT_TRUE(index.has_value()) << "row " << row << ": " << index.error();
      }
    }
    ++loaded;
  }
  EXPECT_GT(loaded, 0) << "no readable sample in " << kSamples;
}

// Follows each cell from record bytes to symbol index to value, and compares it with a known
// table. This catches wrong bit offsets or row positions that still decode to some valid index.
TEST(QvdDataSamples, OrdersRowsHaveTheirKnownValues) {
  const fs::path path = kSamples / "orders.qvd";
  if (!fs::exists(path)) GTEST_SKIP() << "no sample " << path;
  auto h = load_qvd_header(os_file_system(), path, fs::file_size(path));
  ASSERT_TRUE(h.has_value()) << h.error();
  const QvdHeader& header = h->header;
  // The expected rows have five columns and are indexed by field number below, so a different
  // field count must stop the test here.
  ASSERT_EQ(header.fields.size(), 5u);

  // orders.id, user_id, product_id, quantity, order_date, as the bytes say.
  const std::vector<std::vector<int>> expected = {
      {1, 1, 1, 2, 45047}, {2, 1, 3, 1, 45048}, {3, 2, 2, 3, 45049},
      {4, 3, 1, 1, 45050}, {5, 3, 5, 2, 45051},
  };
  // Kept in header order, so `symbols[f]` belongs to `header.fields[f]`.
  std::vector<SymbolList> symbols;
  for (const QvdFieldHeader& field : header.fields) {
    auto list = read_symbol_table(os_file_system(), path, h->block.header_size, field);
    ASSERT_TRUE(list.has_value()) << list.error();
    symbols.push_back(std::move(*list));
  }
  auto file = os_file_system().open_read(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  RowReader reader(**file);
  const uint64_t start = *row_block_start(h->block.header_size, header);
  std::vector<std::byte> record(header.RecordByteSize);
  // The loop runs over the expected rows; this makes sure that they are all the records of the
  // file.
  ASSERT_EQ(header.NoOfRecords, expected.size());
  for (uint64_t row = 0; row < expected.size(); ++row) {
    ASSERT_TRUE(reader.read_record(row, *record_position(start, row, header.RecordByteSize), record));
    for (size_t f = 0; f < header.fields.size(); ++f) {
      auto index = decode_symbol_index(record, header.fields[f]);
      // Two checks before the double dereference: the index decoded, and the cell is not null.
      ASSERT_TRUE(index.has_value() && index->has_value()) << "row " << row << ", field " << f;
      // The key carries the kind as well as the value: row 0, field 4 must give "int:45047", so
      // the same number stored as another kind would not match.
      EXPECT_EQ(symbol_value_key(symbols[f][**index]), "int:" + std::to_string(expected[row][f]))
          << "row " << row << ", field " << f;
    }
  }
}

// Dates as the grid shows them: by the field's Fmt, or by its type's own
// layout where the writer left Fmt empty.
TEST(QvdDataSamples, DateFieldsShowAsDates) {
  const struct {
    const char* file;
    const char* field;
    const char* first;
  } cases[] = {
      {"orders.qvd", "order_date", "2023-05-01"},
      {"internet-sales.qvd", "OrderDate", "2014-05-05 00:00:00"},
  };
  for (const auto& c : cases) {
    const fs::path path = kSamples / c.file;
    if (!fs::exists(path)) GTEST_SKIP() << "no sample " << path;
    auto h = load_qvd_header(os_file_system(), path, fs::file_size(path));
    ASSERT_TRUE(h.has_value()) << h.error();
    // Points into `h`, which lives until the end of this pass of the loop.
    const QvdFieldHeader* field = nullptr;
    for (const QvdFieldHeader& f : h->header.fields) {
      if (f.FieldName == c.field) field = &f;
    }
    ASSERT_NE(field, nullptr) << c.field;
    auto list = read_symbol_table(os_file_system(), path, h->block.header_size, *field);
    // Must not be empty, since its first value is read below.
    ASSERT_TRUE(list.has_value() && !list->empty()) << c.field;
    const auto format = DateTimeFormat::of(field->NumberFormat);
    ASSERT_TRUE(format) << c.field;
    // `first` is the first entry of the field's symbol table, not the cell of the first row, so no
    // records are read here.
    EXPECT_EQ(formatted_cell(&*format, (*list)[0]).display, c.first) << c.field;
  }
}

}  // namespace
}  // namespace dravo
