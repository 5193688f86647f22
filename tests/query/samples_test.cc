// Loads, pages and listings of the real files in the shared sample folder,
// against their records decoded one by one.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "query/query.h"
#include "query_support.h"
#include "qvd/record.h"
#include "qvd/symbol_table.h"
#include "qvd/value_display.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;

const fs::path kSamples = DRAVO_SAMPLES_DIR;

// Every record's value keys and display texts, read the plain way.
struct Decoded {
  // Indexed as [row][field] in file order, so a record's position here is its row number in an
  // unfiltered query.
  std::vector<std::vector<std::string>> keys, displays;
  // One set per field, filled from its symbol table rather than from the rows, so a value that no
  // record uses still counts.
  std::vector<std::set<std::string>> distinct;
  std::vector<bool> nullable;
};

// Reads each field's symbol table first, then walks the records in order and resolves each cell's
// symbol index against those tables. Everything is held in memory, so the cost grows with rows
// times fields.
Decoded decode(const fs::path& path, const LoadedHeader& h) {
  Decoded d;
  const QvdHeader& header = h.header;
  std::vector<SymbolList> symbols;
  for (const QvdFieldHeader& f : header.fields) {
    symbols.push_back(read_symbol_table(os_file_system(), path, h.block.header_size, f).value());
    // A negative Bias is taken to mean that the field can hold nulls, which adds one entry to its
    // expected listing.
    d.nullable.push_back(f.Bias < 0);
    d.distinct.emplace_back();
    // Symbols that share a key collapse into one entry.
    for (size_t i = 0; i < symbols.back().size(); ++i) d.distinct.back().insert(symbol_value_key(symbols.back()[i]));
  }
  auto file = os_file_system().open_read(path).value();
  RowReader reader(*file);
  const uint64_t start = row_block_start(h.block.header_size, header).value();
  std::vector<std::byte> record(header.RecordByteSize);
  for (uint64_t row = 0; row < header.NoOfRecords; ++row) {
    EXPECT_TRUE(reader.read_record(row, record_position(start, row, header.RecordByteSize).value(), record));
    auto& keys = d.keys.emplace_back();
    auto& displays = d.displays.emplace_back();
    for (size_t f = 0; f < header.fields.size(); ++f) {
      const auto index = decode_symbol_index(record, header.fields[f]).value();
      // Without an index the value stays empty, so a null gets its key and display through the
      // same calls as a real value.
      std::optional<SymbolValue> value;
      if (index) value = symbols[f][*index];
      keys.push_back(symbol_value_key(value));
      displays.push_back(cell_from_symbol(value).display);
    }
  }
  return d;
}

TEST(QuerySamples, PagesFiltersAndListingsAgreeWithThePlainDecoding) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no sample QVD folder at " << kSamples;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(kSamples)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".qvd") continue;
    auto h = load_qvd_header(os_file_system(), path, fs::file_size(path));
    if (!h) continue;  // a damaged sample is the header reader's business
    SCOPED_TRACE(path.string());
    const Decoded d = decode(path, *h);
    const uint64_t rows = h->header.NoOfRecords;
    const size_t field_count = h->header.fields.size();
    std::vector<uint64_t> every;
    for (uint64_t f = 0; f < field_count; ++f) every.push_back(f);

    DocumentSlot slot;
    testing::open_into(slot, path);
    FileSystem& fs = os_file_system();
    // An unfiltered request must count every record.
    ASSERT_EQ(configure_query(fs, slot, testing::request({})).value().total, rows);
    for (uint64_t offset = 0; offset < rows; offset += 1000) {
      auto page = get_rows(fs, slot, offset, 1000, every);
      ASSERT_TRUE(page.has_value()) << page.error();
      for (size_t i = 0; i < page->rows.size(); ++i) {
        for (size_t f = 0; f < field_count; ++f) {
          // Row i of a page is record offset + i: with offset 2000, i = 7 is checked against
          // record 2007.
          ASSERT_EQ(page->rows[i][f].display, d.displays[offset + i][f]) << "row " << offset + i << " field " << f;
        }
      }
    }

    for (size_t f = 0; f < field_count; ++f) {
      SCOPED_TRACE(h->header.fields[f].FieldName);
      // The value of the middle row: the filter keeps exactly its rows.
      const std::string& wanted = d.keys[rows / 2][f];
      uint64_t expected = 0;
      // Counted over the whole file, so the filter set for the previous field must not narrow this
      // one.
      for (const auto& keys : d.keys) expected += keys[f] == wanted;
      auto status = configure_query(fs, slot, testing::request({testing::include(f, {wanted})}));
      ASSERT_TRUE(status.has_value()) << status.error();
      EXPECT_EQ(status->total, expected);
      auto page = get_rows(fs, slot, 0, 1000, {f});
      ASSERT_TRUE(page.has_value()) << page.error();
      for (const std::string& shown : testing::column(*page, f)) EXPECT_EQ(shown, d.displays[rows / 2][f]);

      // The filter on this field is still active, yet the expected count covers its whole symbol
      // table: a field's own selection must not shorten its listing.
      auto listed = get_field_values(fs, slot, f, "", 500);
      ASSERT_TRUE(listed.has_value()) << listed.error();
      // With 499 distinct keys and a nullable field, candidates is 500: all are listed and
      // has_more is false. One more key makes 501, so 500 are listed and has_more is true.
      const size_t candidates = d.distinct[f].size() + (d.nullable[f] ? 1 : 0);
      EXPECT_EQ(listed->values.size(), std::min<size_t>(candidates, 500));
      EXPECT_EQ(listed->has_more, candidates > 500);
    }
    ++checked;
  }
  // Keeps the test from passing without comparing anything when the folder exists but no file in
  // it loads.
  EXPECT_GT(checked, 0) << "no readable sample in " << kSamples;
}

}  // namespace
}  // namespace dravo
