// Exports of a filtered result read back: CSV by a plain RFC 4180 reader,
// QVD through the program's own reader, XLSX unzipped and its sheet read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>

#include "export/export_result.h"
#include "export/output_buffer.h"
#include "export/qvd_writer.h"
#include "export/xlsx_writer.h"
#include "export_support.h"
#include "qvd/qvd_header.h"
#include "qvd/symbol_table.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using namespace testing;

// RFC 4180, strictly: every record ends in CR LF, quotes only around whole
// fields, doubled inside them. Anything else fails the test.
std::vector<std::vector<std::string>> read_csv(std::string_view text, char sep) {
  // The field and row under construction carry over from one character to the next. A separator or
  // CR LF moves the field into the row, and CR LF also moves the row into the result.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;     // inside quotes
  bool was_quoted = false;  // the field had quotes, so only a separator or line end may follow
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (quoted) {
      // Two quotes in a row are one quote of data, a single one closes the field. At the end of
      // "say ""hi""" the first two of the three quotes give the last character and the third
      // closes. Separators and line ends inside quotes are plain data, because this branch
      // continues before they are looked at.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        i += 2;
      } else if (c == '"') {
        quoted = false;
        was_quoted = true;
        ++i;
      } else {
        field += c;
        ++i;
      }
      continue;
    }
    if (c == sep || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      row.push_back(std::move(field));
      field.clear();
      was_quoted = false;
      if (c == sep) {
        ++i;
      } else {
        rows.push_back(std::move(row));
        row.clear();
        i += 2;
      }
      continue;
    }
    // Refuses anything after a closing quote but a separator or CR LF, a quote in the middle of an
    // unquoted field, a CR without LF and a bare LF. For example, ab"c fails at byte 2.
    if (was_quoted || (c == '"' && !field.empty()) || c == '\r' || c == '\n') {
      ADD_FAILURE() << "not RFC 4180 at byte " << i;
      return rows;
    }
    if (c == '"') {
      quoted = true;
    } else {
      field += c;
    }
    ++i;
  }
  // A last record without its CR LF is still held in row or field here: the text a,b would leave
  // "a" in row and "b" in field.
  EXPECT_TRUE(row.empty() && field.empty() && !quoted) << "the last record does not end in CR LF";
  return rows;
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_sample(source);
    open_into(slot, source);
    // Row 0 left out, so that first occurrences differ from file order.
    auto status = configure_query(os_file_system(), slot, {std::nullopt, {{0, "exclude", {"int:1"}}}, {}});
    ASSERT_TRUE(status.has_value()) << status.error();
    // The sample has 12 rows and the filter drops the one with id 1, so result row r is source row
    // r + 1. Expected values in the tests below count on this shift.
    ASSERT_EQ(status->total, 11u);
  }

  Result<ExportSummary> run(const ExportRequest& request, FileSystem& fs = os_file_system(),
                            const StopCheck& stop = {}, const ExportProgress& progress = {}) {
    return export_result(fs, slot, request, stop, progress);
  }

  // Members are built in the order of declaration, and the initializer of source calls dir, so dir
  // must stay first.
  TempDir dir;
  Path source = dir.file("source.qvd");
  DocumentSlot slot;
};

TEST_F(ExportTest, CsvHoldsTheGridsTextsForEveryCell) {
  // The order differs from the file's, so a writer that ignored the requested order would fail on
  // the header and the cells.
  const std::vector<uint64_t> fields = {2, 0, 1, 3, 4, 5};
  const auto stored = grid_rows(slot, fields);
  const auto formatted = grid_rows(slot, fields, /*field_formats=*/true);
  ASSERT_EQ(stored.size(), 11u);
  // Only the day field's plain numbers change; the dual keeps its own text.
  EXPECT_EQ(stored[0][4].display, "45001");
  // Result row 0 is source row 1, whose day is 45001. Result row 1 is source row 2, where day is
  // 45000 and dual carries the text 2023-03-15 itself: both cells show the same text, but only a
  // cell changed by its format keeps a stored text beside it.
  EXPECT_EQ(formatted[0][4].display, "2023-03-16");
  EXPECT_EQ(formatted[0][4].stored, "45001");
  EXPECT_EQ(formatted[1][4].display, "2023-03-15");
  EXPECT_EQ(formatted[1][3].display, "2023-03-15");
  EXPECT_FALSE(formatted[1][3].stored);
  struct Case {
    char separator;
    bool bom;
    bool field_formats;
  };
  // Each of these separators also occurs inside a sample text: "a;b", "Ёлка, ель" and the text
  // with a tab. So every case needs quoting for its own separator.
  for (const Case c : {Case{';', true, false}, Case{',', false, true}, Case{'\t', true, false}}) {
    // The upper-case extension must pass the check as .csv does. The cases write to one path, so
    // the later ones replace the file of the one before.
    ExportRequest request = export_request(dir.file("out.CSV"), ExportFormat::kCsv, fields);
    request.csv = {c.separator, c.bom};
    request.field_formats = c.field_formats;
    const auto& grid = c.field_formats ? formatted : stored;
    auto summary = run(request);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->rows, 11u);
    EXPECT_EQ(summary->fields, 6u);
    EXPECT_EQ(summary->format, "csv");
    EXPECT_FALSE(summary->truncated_cells.has_value());

    std::string text = read_all(request.path);
    EXPECT_EQ(summary->bytes, text.size());
    EXPECT_EQ(text.starts_with("\xEF\xBB\xBF"), c.bom);
    // The reported size includes the mark, so it is compared before this. Left in place, the mark
    // would stand before the opening quote of the first header, and read_csv would fail there.
    if (c.bom) text.erase(0, 3);
    const auto rows = read_csv(text, c.separator);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"name; \"quoted\"", "id", "amount", "dual", "day", "same"}));
    for (size_t r = 0; r < grid.size(); ++r) {
      std::vector<std::string> expected;
      // CSV has no null, so a null and an empty text both read back as an empty string.
      for (const CellValue& cell : grid[r]) expected.push_back(cell.kind == CellKind::kNull ? "" : cell.display);
      EXPECT_EQ(rows[r + 1], expected) << "row " << r;
    }
  }
  // The cells that needed care are there, with an empty text beside a null.
  const std::string text = read_all(dir.file("out.CSV"));
  EXPECT_NE(text.find("\"cr\rlf\nx\""), std::string::npos);
  EXPECT_NE(text.find(long_text()), std::string::npos);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"source.qvd", "out.CSV"}));
}

// Value menus label dates as the grid shows them, searched by that text,
// under the stored values' keys that filters use.
TEST_F(ExportTest, ValueListsLabelDatesAsTheGridDoesUnderStoredKeys) {
  auto plain = get_field_values(os_file_system(), slot, 4, "", 10);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  ASSERT_EQ(plain->values.size(), 2u);
  EXPECT_EQ(plain->values[0].label, "45000");
  // The search text matches the formatted date only: "45001" does not contain "03-16". The key
  // still names the stored value, in the form that configure_query's filters take.
  auto dated = get_field_values(os_file_system(), slot, 4, "03-16", 10, {}, /*with_counts=*/false, /*field_formats=*/true);
  ASSERT_TRUE(dated.has_value()) << dated.error();
  ASSERT_EQ(dated->values.size(), 1u);
  EXPECT_EQ(dated->values[0].key, "int:45001");
  EXPECT_EQ(dated->values[0].label, "2023-03-16");
  // A dual keeps its own text.
  auto duals = get_field_values(os_file_system(), slot, 3, "", 10, {}, /*with_counts=*/false, /*field_formats=*/true);
  ASSERT_TRUE(duals.has_value()) << duals.error();
  EXPECT_EQ(duals->values[2].label, "2023-03-15");
  // The profile's most frequent values likewise.
  for (const bool formats : {false, true}) {
    auto profile = profile_field(os_file_system(), slot, 4, {}, formats);
    ASSERT_TRUE(profile.has_value()) << profile.error();
    // Looked up by key, so the test does not depend on how the list is ordered.
    const auto shown = std::find_if(profile->top_values.begin(), profile->top_values.end(),
                                    [](const ValueCount& v) { return v.key == "int:45001"; });
    ASSERT_NE(shown, profile->top_values.end());
    EXPECT_EQ(shown->label, formats ? "2023-03-16" : "45001");
    // Its figures too, beside the numbers they stand for.
    ASSERT_TRUE(profile->numeric.has_value());
    const NumericProfile& n = *profile->numeric;
    // Labels are there exactly when formats were asked for, both for the figures as a whole and
    // for the histogram's bins.
    ASSERT_EQ(n.labels.has_value(), formats);
    EXPECT_EQ(n.histogram.front().labels.has_value(), formats);
    if (!formats) continue;
    EXPECT_EQ(n.min, 45000);
    EXPECT_EQ(n.labels->min, "2023-03-15");
    EXPECT_EQ(n.labels->max, "2023-03-16");
    EXPECT_EQ(n.histogram.front().labels->from, "2023-03-15");
    // The last bin ends at the maximum, so both must carry the same label.
    EXPECT_EQ(n.histogram.back().labels->to, n.labels->max);
  }
}

TEST_F(ExportTest, QvdReadsBackWithTheSameCellsAndOnlyTheValuesThatOccur) {
  const std::vector<uint64_t> fields = {3, 1, 2, 5, 4};
  const auto grid = grid_rows(slot, fields);
  // One second earlier, so that a creation time cut to whole seconds does not fall before the
  // start.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  auto summary = run(export_request(dir.file("part.qvd"), ExportFormat::kQvd, fields));
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->bytes, std::filesystem::file_size(dir.file("part.qvd")));

  DocumentSlot copy;
  open_into(copy, dir.file("part.qvd"));  // the layout checks run here
  ASSERT_TRUE(configure_query(os_file_system(), copy, {}).has_value());
  // The copy numbers its fields by their place in the request, so its 0 to 4 are the source's 3,
  // 1, 2, 5 and 4. The comparison covers kind, text and number, not the stored text.
  EXPECT_EQ(comparable(grid_rows(copy, {0, 1, 2, 3, 4})), comparable(grid));

  auto guard = copy.lock();
  ASSERT_TRUE(guard.has_value());
  const OpenDocument& doc = ***guard;
  const QvdHeader& h = doc.header;
  EXPECT_EQ(h.TableName, "Продажи: 2024/Q1");
  EXPECT_EQ(h.NoOfRecords, 11u);
  ASSERT_EQ(h.fields.size(), 5u);
  EXPECT_EQ(h.fields[0].FieldName, "dual");
  EXPECT_EQ(h.fields[1].NumberFormat, (QvdNumberFormat{"REAL", "2", "1", "#'##0,00", ",", "'"}));
  EXPECT_EQ(h.fields[2].Tags, (std::vector<std::string>{"$text"}));
  EXPECT_EQ(h.fields[4].NumberFormat.Type, "DATE");
  const HeaderComments comments = read_header_comments(doc.header_text);
  // The ampersand and angle brackets show that comments are unescaped on reading and escaped again
  // on writing.
  EXPECT_EQ(comments.table, "Таблица & <итог>");
  EXPECT_EQ(comments.fields, (std::vector<std::string>{"О поле dual", "О поле amount", "О поле name; \"quoted\"",
                                                       "О поле same", "О поле day"}));
  // Rows 1..11 of the source: amount meets -0, 1e21, NaN, -inf, then 1.5.
  auto amounts = read_symbol_table(os_file_system(), doc.path, doc.header_size, h.fields[1]);
  ASSERT_TRUE(amounts.has_value()) << amounts.error();
  ASSERT_EQ(amounts->size(), 5u);
  // -0.0 == 0.0 is true, so only the bits show that the sign was kept.
  EXPECT_EQ(std::bit_cast<uint64_t>((*amounts)[0].number), std::bit_cast<uint64_t>(-0.0));
  EXPECT_EQ((*amounts)[4].number, 1.5);
  // The smallest widths: 3 duals, 5 numbers, 9 texts and a null, one
  // text, 2 integers.
  std::vector<uint32_t> widths;
  std::vector<uint32_t> symbols;
  for (const QvdFieldHeader& f : h.fields) {
    widths.push_back(f.BitWidth);
    symbols.push_back(f.NoOfSymbols);
  }
  EXPECT_EQ(widths, (std::vector<uint32_t>{2, 3, 4, 0, 1}));
  EXPECT_EQ(symbols, (std::vector<uint32_t>{3, 5, 9, 1, 2}));
  // The widths add up to 2 + 3 + 4 + 0 + 1 = 10 bits, which take 2 bytes.
  EXPECT_EQ(h.RecordByteSize, 2u);
  const auto created = read_table_texts(doc.header_text).CreateUtcTime;
  ASSERT_TRUE(created.has_value());
  // The times are compared as texts, which works as long as the format sorts in time order.
  EXPECT_GE(*created, qvd_time_text(before));
  EXPECT_LE(*created, qvd_time_text(std::chrono::system_clock::now()));
}

TEST_F(ExportTest, QvdOfAResultWithoutRowsIsValid) {
  // The ids run from 1 to 12, so including only 999 leaves no rows. The file must still list both
  // fields and pass the checks made on opening.
  ASSERT_TRUE(configure_query(os_file_system(), slot, {std::nullopt, {{0, "include", {"int:999"}}}, {}}).has_value());
  auto summary = run(export_request(dir.file("empty.qvd"), ExportFormat::kQvd, {0, 2}));
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->rows, 0u);
  DocumentSlot copy;
  open_into(copy, dir.file("empty.qvd"));
  auto guard = copy.lock();
  EXPECT_EQ((**guard)->header.NoOfRecords, 0u);
  EXPECT_EQ((**guard)->header.fields.size(), 2u);
}

// The QVD write_qvd makes of `slot`'s result at a fixed time. Values
// encoded from the loaded tables are what a copy of their bytes must match.
Result<std::string> qvd_written(DocumentSlot& slot, const std::vector<uint64_t>& fields, const QvdWriteOptions& options,
                                const Path& path) {
  auto guard = slot.lock();
  if (!guard) return std::unexpected(guard.error());
  const StopCheck stop;
  OpenDocument& doc = ***guard;
  SymbolLoads loads(os_file_system(), doc, stop);
  auto source = prepare_export_source(loads, doc, export_request(path, ExportFormat::kQvd, fields), stop);
  if (!source) return std::unexpected(source.error());
  if (options.values == QvdValues::kDecoded) {
    if (Status loaded = loads.load(fields); !loaded) return std::unexpected(loaded.error());
    for (ExportColumn& column : source->columns) column.symbols = &doc.symbol_cache.at(column.index).values;
  }
  auto file = os_file_system().create_exclusive(path, 0644);
  if (!file) return std::unexpected(file.error());
  OutputBuffer out(**file);
  const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  Status written = write_qvd(*source, out, time, {}, options);
  (void)(*file)->close();
  if (!written) return std::unexpected(written.error());
  return read_all(path);
}

// Its first pass keeping cells for the second within `budget` bytes.
Result<std::string> qvd_written(DocumentSlot& slot, const std::vector<uint64_t>& fields, uint64_t budget,
                                const Path& path) {
  return qvd_written(slot, fields, QvdWriteOptions{budget}, path);
}

// The QVD of `slot`'s result with its values copied is byte for byte the
// one encoding the loaded values gives, with `options` otherwise the same.
// The document holds the values of `held` alone as the copy is written.
void expect_copy_is_encoding(DocumentSlot& slot, const std::vector<uint64_t>& fields, const QvdWriteOptions& options,
                             const TempDir& dir, const std::vector<uint64_t>& held = {}) {
  QvdWriteOptions copy = options;
  copy.values = QvdValues::kCopied;
  QvdWriteOptions reference = options;
  reference.values = QvdValues::kDecoded;
  // Values the document holds are encoded rather than copied.
  {
    auto guard = slot.lock();
    ASSERT_TRUE(guard.has_value());
    (**guard)->symbol_cache.clear();
    for (uint64_t field : held) ASSERT_TRUE(load_field_symbols(os_file_system(), ***guard, field, {}).has_value());
  }
  auto copied = qvd_written(slot, fields, copy, dir.file("copied.qvd"));
  auto encoded = qvd_written(slot, fields, reference, dir.file("encoded.qvd"));
  ASSERT_TRUE(copied.has_value()) << copied.error();
  ASSERT_TRUE(encoded.has_value()) << encoded.error();
  EXPECT_TRUE(*copied == *encoded) << "sizes " << copied->size() << " and " << encoded->size();
  std::filesystem::remove(dir.file("copied.qvd"));
  std::filesystem::remove(dir.file("encoded.qvd"));
}

// Cells kept by the first pass or read again from the file: the same bytes.
TEST_F(ExportTest, QvdRecordsAreTheSameWhetherCellsAreKeptOrReadAgain) {
  // The first list has duals, nulls and a field of no bits in shuffled order; the second has an id
  // that differs in every row beside a field with nulls.
  for (const std::vector<uint64_t>& fields : {std::vector<uint64_t>{3, 1, 2, 5, 4}, std::vector<uint64_t>{0, 2}}) {
    auto kept = qvd_written(slot, fields, kQvdKeptCellsBudget, dir.file("kept.qvd"));
    // With a budget of 0 no cells can be kept, so the second pass has to read them from the source
    // file.
    auto again = qvd_written(slot, fields, 0, dir.file("again.qvd"));
    ASSERT_TRUE(kept.has_value()) << kept.error();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*kept, *again);
    // The next list uses the same two names, and qvd_written creates its file with
    // create_exclusive, so the old ones go first.
    std::filesystem::remove(dir.file("kept.qvd"));
    std::filesystem::remove(dir.file("again.qvd"));
  }
}

// The values copied from the source's tables as they are stored: byte for
// byte the file that encoding the loaded values makes, for results that
// keep every value in table order, keep some in order, or meet them out of
// it; through buffers and windows so small that entries, the 100 KB text
// among them, span their ends.
TEST_F(ExportTest, QvdValuesCopiedAreTheBytesEncodingThemGives) {
  const std::vector<uint64_t> every_field = {0, 1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    QueryRequest request;
    std::vector<uint64_t> fields;
  };
  const Case cases[] = {
      {"whole file", {}, every_field},
      {"row 0 left out", {std::nullopt, {{0, "exclude", {"int:1"}}}, {}}, {3, 1, 2, 5, 4, 0}},
      {"filtered and sorted", {std::nullopt, {{0, "exclude", {"int:2"}}}, {{2, true}, {1, false}}}, every_field},
      // Rows 1 and 11: nulls alone in name.
      {"a field with only nulls", {std::nullopt, {{0, "include", {"int:1", "int:11"}}}, {}}, {2, 1}},
      {"no rows", {std::nullopt, {{0, "include", {"int:999"}}}, {}}, every_field},
  };
  const QvdWriteOptions buffers[] = {{kQvdKeptCellsBudget, QvdValues::kCopied, 16, 1},
                                     {0, QvdValues::kCopied, 100, 40},
                                     {kQvdKeptCellsBudget, QvdValues::kCopied, 4096, 4096},
                                     {0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(configure_query(os_file_system(), slot, c.request).has_value());
    for (const QvdWriteOptions& options : buffers) {
      SCOPED_TRACE("buffer " + std::to_string(options.table_buffer));
      expect_copy_is_encoding(slot, c.fields, options, dir);
    }
    // Some values held by the document, the others copied.
    expect_copy_is_encoding(slot, c.fields, {}, dir, {1, 2});
  }
}

// A table of thousands of texts of every length, used in an order of its
// own and in part: copied through buffers that end inside entries and
// gathered in windows smaller than the table.
TEST(ExportCopy, AManyValuedTableIsCopiedAcrossBufferEndsAsItIsEncoded) {
  TempDir dir;
  TableLayout layout;
  layout.records = 6000;
  layout.fields = {{"Text", {}, 13, 0, {}}, {"Dual", {}, 13, 0, {}}};
  for (int i = 0; i < 5000; ++i) {
    layout.fields[0].symbols.push_back(symbol_text(std::string(static_cast<size_t>(i % 37), 'x') + "ё" + std::to_string(i)));
    layout.fields[1].symbols.push_back(i % 2 == 0 ? symbol_dual_double(i * 0.5, std::to_string(i))
                                                  : symbol_dual_int(i, "№" + std::to_string(i)));
  }
  write_table(dir.file("many.qvd"), layout, [](uint64_t row, size_t field) -> uint64_t {
    // Text meets its values out of order; Dual in order, every third left out.
    return field == 0 ? (row * 7919) % 4500 : std::min<uint64_t>(row, 4999) / 3 * 3;
  });
  DocumentSlot slot;
  open_into(slot, dir.file("many.qvd"));
  ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
  for (size_t buffer : {size_t{16}, size_t{1000}, kSymbolEntryBuffer}) {
    SCOPED_TRACE("buffer " + std::to_string(buffer));
    expect_copy_is_encoding(slot, {0, 1}, {kQvdKeptCellsBudget, QvdValues::kCopied, buffer, 5000}, dir);
  }
}

// An export of every record, too many for its cells to be kept, takes
// them in pieces on workers: by column to learn the values, with columns
// closed between pieces, and by rows to pack them. The same bytes as
// keeping the cells and taking one run at a time gives, for records packed
// in registers and for wider ones, through pieces of a few records.
TEST(ExportCopy, AnExportOfEveryRecordTakenInPiecesOnWorkersIsTheOneRunByRunGives) {
  struct Case {
    const char* name;
    int extra_fields;  // of 1,100 values each, which make the record wide
  };
  for (const Case& c : {Case{"narrow records", 0}, Case{"wide records", 10}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TableLayout layout;
    layout.records = 3000;
    // In table order and complete by row 700; out of order with nulls; in
    // table order with a quarter of its values never used.
    layout.fields = {{"Seq", {}, 10, 0, {}}, {"Mixed", {}, 9, -1, {}}, {"Partial", {}, 9, 0, {}}};
    for (int i = 0; i < 700; ++i) layout.fields[0].symbols.push_back(symbol_int(i));
    for (int i = 0; i < 500; ++i) layout.fields[1].symbols.push_back(symbol_text("m" + std::to_string(i)));
    for (int i = 0; i < 400; ++i) layout.fields[2].symbols.push_back(symbol_double(i * 0.5));
    for (int f = 0; f < c.extra_fields; ++f) {
      layout.fields.push_back({"Extra" + std::to_string(f), {}, 11, 0, {}});
      for (int i = 0; i < 1100; ++i) layout.fields.back().symbols.push_back(symbol_int(i * 3 + f));
    }
    write_table(dir.file("every.qvd"), layout, [](uint64_t row, size_t field) -> uint64_t {
      switch (field) {
        case 0: return row % 700;
        case 1: return row % 7 == 0 ? 0 : 1 + (row * 7919) % 500;
        case 2: return row / 10;
        default: return (row * 104729 + field) % 1100;
      }
    });
    DocumentSlot slot;
    open_into(slot, dir.file("every.qvd"));
    ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
    std::vector<uint64_t> fields(layout.fields.size());
    std::iota(fields.begin(), fields.end(), uint64_t{0});
    auto reference = qvd_written(slot, fields, QvdWriteOptions{kQvdKeptCellsBudget}, dir.file("reference.qvd"));
    ASSERT_TRUE(reference.has_value()) << reference.error();
    for (const size_t workers : {size_t{1}, size_t{3}}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      QvdWriteOptions pieces{0};
      pieces.pack_threads = workers;
      pieces.piece_bytes = 100;
      auto written = qvd_written(slot, fields, pieces, dir.file("pieces.qvd"));
      ASSERT_TRUE(written.has_value()) << written.error();
      EXPECT_TRUE(*written == *reference) << "sizes " << written->size() << " and " << reference->size();
      std::filesystem::remove(dir.file("pieces.qvd"));
    }
  }
}

// Records of every row are copied as they are only where they are the
// bytes packing them anew gives: not where a field is wider than its values
// need, keeps a bias with no nulls, lies elsewhere in the record, or leaves
// other bits set after the last exported field.
TEST(ExportCopy, RecordsCopiedAsTheyAreAreTheBytesPackingGives) {
  struct Case {
    const char* name;
    uint32_t width;  // of A, which holds 3 values
    int32_t bias;
    std::vector<uint64_t> fields;
  };
  const Case cases[] = {
      {"packed as the new file packs them", 2, 0, {0, 1}},
      {"a field wider than its values", 5, 0, {0, 1}},
      {"a bias without nulls", 2, -1, {0, 1}},
      {"fields in another order", 2, 0, {1, 0}},
      {"a field left out after the last", 2, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TableLayout layout;
    layout.records = 50;
    layout.fields = {{"A", {}, c.width, c.bias, {}}, {"B", {}, 3, 0, {}}};
    for (int i = 0; i < 3; ++i) layout.fields[0].symbols.push_back(symbol_int(i * 10));
    for (int i = 0; i < 5; ++i) layout.fields[1].symbols.push_back(symbol_text("b" + std::to_string(i)));
    const int32_t bias = c.bias;
    write_table(dir.file("t.qvd"), layout, [bias](uint64_t row, size_t field) -> uint64_t {
      return field == 0 ? row % 3 - static_cast<uint64_t>(bias) : row % 5;
    });
    DocumentSlot slot;
    open_into(slot, dir.file("t.qvd"));
    ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
    expect_copy_is_encoding(slot, c.fields, {}, dir);
  }
}

// Where the records would be copied as they are, every cell is still
// looked at: one that refers to no value fails the export as it fails any.
TEST(ExportCopy, ABadCellFailsAnExportWhoseRecordsWouldBeCopied) {
  TempDir dir;
  TableLayout layout;
  layout.records = 300;
  layout.fields = {{"A", {}, 2, 0, {}}, {"B", {}, 3, 0, {}}};
  for (int i = 0; i < 3; ++i) layout.fields[0].symbols.push_back(symbol_int(i));
  for (int i = 0; i < 5; ++i) layout.fields[1].symbols.push_back(symbol_int(i));
  // A's values are all met by row 2, long before the bad cell.
  write_table(dir.file("bad.qvd"), layout, [](uint64_t row, size_t field) -> uint64_t {
    return field == 1 ? row % 5 : row == 250 ? 3 : row % 3;
  });
  DocumentSlot slot;
  open_into(slot, dir.file("bad.qvd"));
  ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
  auto qvd = export_result(os_file_system(), slot, export_request(dir.file("out.qvd"), ExportFormat::kQvd, {0, 1}), {}, {});
  ASSERT_FALSE(qvd.has_value());
  EXPECT_EQ(qvd.error(), "Поле A ссылается на отсутствующее значение 3");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"bad.qvd"}));
}

// A damaged value table met while the values are copied fails the export
// with the message reading the table gives, and leaves no file.
TEST(ExportCopy, ADamagedTableFailsWithItsMessageAndLeavesNoFile) {
  struct Case {
    const char* name;
    std::string entry;  // stored after one good value
    const char* expected;
  };
  const Case cases[] = {
      {"unknown type", "\x07", "Неизвестный тип значения 0x07 в поле Damaged"},
      {"text without its end", std::string("\x04" "abc", 4), "Строка поля Damaged не завершена нулевым байтом"},
      {"not UTF-8", std::string("\x04\xff\xfe\0", 4), "Строка поля Damaged не является UTF-8"},
      {"number cut short", std::string("\x01\x02", 2), "Неожиданный конец значений поля Damaged: failed to fill whole buffer"},
      {"bytes left over", symbol_int(3) + symbol_int(4), "После значений поля Damaged осталось 5 лишних байт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TableLayout layout;
    layout.records = 4;
    layout.fields = {{"Id", {}, 2, 0, {}}, {"Damaged", {symbol_text("good"), c.entry}, 1, 0, {}}};
    for (int i = 0; i < 4; ++i) layout.fields[0].symbols.push_back(symbol_int(i));
    write_table(dir.file("damaged.qvd"), layout, [](uint64_t row, size_t field) { return field == 0 ? row : row % 2; });
    DocumentSlot slot;
    open_into(slot, dir.file("damaged.qvd"));
    ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
    auto csv = export_result(os_file_system(), slot, export_request(dir.file("out.csv"), ExportFormat::kCsv, {1}), {}, {});
    ASSERT_FALSE(csv.has_value());
    EXPECT_EQ(csv.error(), c.expected);
    auto qvd = export_result(os_file_system(), slot, export_request(dir.file("out.qvd"), ExportFormat::kQvd, {0, 1}), {}, {});
    ASSERT_FALSE(qvd.has_value());
    EXPECT_EQ(qvd.error(), c.expected);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"damaged.qvd"}));
    auto small = qvd_written(slot, {1}, QvdWriteOptions{0, QvdValues::kCopied, 16}, dir.file("small.qvd"));
    ASSERT_FALSE(small.has_value());
    EXPECT_EQ(small.error(), c.expected);
  }
}

// A column that has met all its values early is no longer looked at while
// values are gathered for a second reading; a bad cell later in it still
// fails the export, with the message any other format gives for it, and
// leaves no file, whether the cells are kept or read again.
TEST(ExportDamage, ABadCellAfterAColumnMetAllItsValuesStillFailsTheQvdExport) {
  TempDir dir;
  TableLayout layout;
  layout.records = 200;
  // "One" gets 2 bits although its single value needs none, so that an index of 3 can be stored at
  // all.
  layout.fields = {{"Id", {}, 8, 0, {}}, {"One", {}, 2, 0, {}}};
  for (int i = 0; i < 200; ++i) layout.fields[0].symbols.push_back(symbol_int(i));
  layout.fields[1].symbols.push_back(symbol_text("x"));
  write_table(dir.file("bad.qvd"), layout, [](uint64_t row, size_t field) -> uint64_t {
    if (field == 0) return row;
    return row == 150 ? 3 : 0;  // "One" holds one value: index 3 is none of its
  });
  DocumentSlot slot;
  open_into(slot, dir.file("bad.qvd"));
  ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
  // The CSV export sets the message that both QVD runs below are compared with.
  auto csv = export_result(os_file_system(), slot, export_request(dir.file("bad.csv"), ExportFormat::kCsv, {0, 1}), {}, {});
  ASSERT_FALSE(csv.has_value());
  EXPECT_EQ(csv.error(), "Поле One ссылается на отсутствующее значение 3");
  auto qvd = export_result(os_file_system(), slot, export_request(dir.file("bad.qvd.out.qvd"), ExportFormat::kQvd, {0, 1}), {}, {});
  ASSERT_FALSE(qvd.has_value());
  EXPECT_EQ(qvd.error(), csv.error());
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad.qvd.out.qvd")));
  auto again = qvd_written(slot, {0, 1}, 0, dir.file("again.qvd"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), csv.error());
}

// The QVD export takes a stretch of rows one column at a time, yet with
// two bad cells it fails where a row-by-row reading first meets one: the
// earlier row, or in one row the column written first.
TEST(ExportDamage, TheFirstBadCellInRowOrderIsTheOneReported) {
  struct Case {
    uint64_t id_bad_row, one_bad_row;
    std::vector<uint64_t> fields;
    const char* expected;
  };
  const Case cases[] = {
      {5, 3, {0, 1}, "Поле One ссылается на отсутствующее значение 3"},
      {3, 5, {0, 1}, "Поле Id ссылается на отсутствующее значение 250"},
      {4, 4, {0, 1}, "Поле Id ссылается на отсутствующее значение 250"},
      {4, 4, {1, 0}, "Поле One ссылается на отсутствующее значение 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + " from rows " + std::to_string(c.id_bad_row) + " and " +
                 std::to_string(c.one_bad_row));
    TempDir dir;
    write_bad_cells(dir.file("bad.qvd"), 20, 8, 250, c.id_bad_row, c.one_bad_row);
    DocumentSlot slot;
    open_into(slot, dir.file("bad.qvd"));
    ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
    auto csv = export_result(os_file_system(), slot, export_request(dir.file("bad.csv"), ExportFormat::kCsv, c.fields), {}, {});
    ASSERT_FALSE(csv.has_value());
    EXPECT_EQ(csv.error(), c.expected);
    for (uint64_t budget : {kQvdKeptCellsBudget, uint64_t{0}}) {
      auto qvd = qvd_written(slot, c.fields, budget, dir.file("out-" + std::to_string(budget) + ".qvd"));
      ASSERT_FALSE(qvd.has_value());
      EXPECT_EQ(qvd.error(), c.expected) << "budget " << budget;
    }
  }
}

// The sheet's cells by reference ("B3"): the number written, or the text
// of an inline string, and whether the cell has a style.
struct SheetCell {
  std::optional<double> number;
  std::string text;
  bool styled = false;
};

using testing::unzip;

// XML's references, and the sheet's own escape "_xHHHH_" as Excel reads
// it, from the left: a small x, four hex digits of either case.
std::string xml_unescape(std::string_view text) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "_x" && i + 7 <= text.size() && text[i + 6] == '_' &&
        std::all_of(text.begin() + i + 2, text.begin() + i + 6, hex)) {
      const int code = std::stoi(std::string(text.substr(i + 2, 4)), nullptr, 16);
      if (code >= 0x80) ADD_FAILURE() << "escape of a character beyond ASCII: " << code;
      out += static_cast<char>(code);
      i += 6;
      continue;
    }
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t end = text.find(';', i);
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "#xD" || entity == "#13") out += '\r';
    else if (entity == "#xA" || entity == "#10") out += '\n';
    else ADD_FAILURE() << "entity " << entity;
    i = end;
  }
  return out;
}

std::string attribute(std::string_view tag, std::string_view name) {
  // The leading space stops a short name from matching the end of a longer one. Asked for "r" in a
  // tag with r="B3", this gives B3; a missing attribute gives an empty string.
  const std::string key = " " + std::string(name) + "=\"";
  const size_t at = tag.find(key);
  if (at == std::string_view::npos) return {};
  const size_t begin = at + key.size();
  return std::string(tag.substr(begin, tag.find('"', begin) - begin));
}

std::map<std::string, SheetCell> read_sheet(const std::string& xml) {
  std::map<std::string, SheetCell> cells;
  // The space after "<c" keeps "<col" and "<cols>" from being taken for cells.
  for (size_t at = 0; (at = xml.find("<c ", at)) != std::string::npos;) {
    const size_t tag_end = xml.find('>', at);
    const std::string_view tag(xml.data() + at, tag_end - at);
    SheetCell cell;
    cell.styled = !attribute(tag, "s").empty();
    const std::string ref = attribute(tag, "r");
    // The tag is cut before its ">", so a self-closing one ends in a slash. Such cells stay out of
    // the map, and looking one up finds nothing, as for a cell that was not written.
    if (tag.ends_with("/")) {
      at = tag_end;
      continue;  // a blank cell
    }
    const size_t end = xml.find("</c>", tag_end);
    const std::string_view inner(xml.data() + tag_end + 1, end - tag_end - 1);
    if (attribute(tag, "t") == "inlineStr") {
      // The search for ">" starts at "<t", so attributes on the text element are skipped along
      // with it.
      const size_t open = inner.find('>', inner.find("<t")) + 1;
      cell.text = xml_unescape(inner.substr(open, inner.rfind("</t>") - open));
    } else if (attribute(tag, "t") == "str" || attribute(tag, "t") == "s") {
      ADD_FAILURE() << "unexpected cell type at " << ref;
    } else {
      // In <v>45001</v> the number starts after 3 characters and the closing tag is at 8, which
      // leaves the 5 characters between.
      cell.number = std::stod(std::string(inner.substr(3, inner.find("</v>") - 3)));
    }
    cells[ref] = std::move(cell);
    at = end;
  }
  return cells;
}

TEST_F(ExportTest, XlsxSheetHoldsNumbersAsNumbersAndTextsAsTexts) {
  const std::vector<uint64_t> fields = {0, 1, 2, 3, 4, 5};
  const auto grid = grid_rows(slot, fields);
  auto summary = run(export_request(dir.file("book.XLSX"), ExportFormat::kXlsx, fields));
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // The long text is the seventh of the names, and among source rows 1 to 11 only row 7 holds it,
  // so one cell is cut.
  EXPECT_EQ(summary->truncated_cells, 1u);  // the 100 KB text
  EXPECT_EQ(summary->bytes, std::filesystem::file_size(dir.file("book.XLSX")));

  const std::string sheet = unzip(dir.file("book.XLSX"), "xl/worksheets/sheet1.xml");
  ASSERT_FALSE(sheet.empty()) << "unzip found no sheet";
  EXPECT_NE(sheet.find("state=\"frozen\""), std::string::npos);
  // Excel does not allow a colon or a slash in a sheet name, so each becomes an underscore.
  EXPECT_NE(unzip(dir.file("book.XLSX"), "xl/workbook.xml").find("name=\"Продажи_ 2024_Q1\""), std::string::npos);
  EXPECT_NE(unzip(dir.file("book.XLSX"), "xl/styles.xml").find("formatCode=\"yyyy-mm-dd\""), std::string::npos);

  const auto cells = read_sheet(sheet);
  const char* columns[] = {"A", "B", "C", "D", "E", "F"};
  EXPECT_EQ(cells.at("C1").text, "name; \"quoted\"");
  EXPECT_TRUE(cells.at("A1").styled);  // bold
  for (size_t r = 0; r < grid.size(); ++r) {
    for (size_t c = 0; c < fields.size(); ++c) {
      const CellValue& want = grid[r][c];
      // Sheet rows count from 1 and the first holds the headers, so grid row 0 is row 2 of the
      // sheet.
      const std::string ref = columns[c] + std::to_string(r + 2);
      const auto found = cells.find(ref);
      // A null and an empty text alike must have no cell with content.
      if (want.kind == CellKind::kNull || (want.kind == CellKind::kText && want.display.empty())) {
        EXPECT_EQ(found, cells.end()) << ref;
        continue;
      }
      ASSERT_NE(found, cells.end()) << ref;
      const SheetCell& got = found->second;
      // A number is expected as a number only if the grid gives a numeric value for it. Everything
      // else, duals included, must be in the sheet as the grid's text.
      if ((want.kind == CellKind::kInteger || want.kind == CellKind::kNumber) && want.numeric) {
        ASSERT_TRUE(got.number.has_value()) << ref;
        EXPECT_DOUBLE_EQ(*got.number, *want.numeric) << ref;
        EXPECT_EQ(got.styled, fields[c] == 4) << ref;  // only the dates have a format
      } else {
        EXPECT_FALSE(got.number.has_value()) << ref;
        // Excel's limit counts UTF-16 units, not bytes, so the expected text is cut by that
        // measure. Shorter texts stay whole.
        const std::string_view kept = cut_to_utf16_units(want.display, kExcelMaxCellUnits);
        EXPECT_EQ(got.text, kept) << ref;
      }
    }
  }
}

// Texts of the very form of Excel's escape read back as they are, in the
// heading as in the cells, also where a cut to Excel's limit ends them.
TEST(ExportXlsx, TextsShapedLikeExcelsEscapeReadBackAsTheyAre) {
  TempDir dir;
  const std::vector<std::string> texts = {
      "a_x000D_b", "_x0041_", "_x1234\x01", "cr\r_x000d_",
      std::string(kExcelMaxCellUnits - 2, 'a') + "_x000D_",  // cut inside the run: "…a_x"
      std::string(kExcelMaxCellUnits - 13, 'a') + "_x000D_",  // its escape just fits
  };
  TableLayout layout;
  TableField field{"_x0041_ поле", {}, 3, 0, std::nullopt};
  for (const std::string& t : texts) field.symbols.push_back(symbol_text(t));
  layout.fields.push_back(field);
  layout.records = texts.size();
  write_table(dir.file("escapes.qvd"), layout, [](uint64_t row, size_t) { return row; });
  DocumentSlot slot;
  open_into(slot, dir.file("escapes.qvd"));
  ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
  const Path book = dir.file("escapes.xlsx");
  auto summary = export_result(os_file_system(), slot, export_request(book, ExportFormat::kXlsx, {0}), {}, {});
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->truncated_cells, 1u);

  const std::string sheet = unzip(book, "xl/worksheets/sheet1.xml");
  ASSERT_FALSE(sheet.empty()) << "unzip found no sheet";
  EXPECT_NE(sheet.find("<t>a_x005F_x000D_b</t>"), std::string::npos);
  const auto cells = read_sheet(sheet);
  EXPECT_EQ(cells.at("A1").text, "_x0041_ поле");
  for (size_t r = 0; r < texts.size(); ++r) {
    const std::string ref = "A" + std::to_string(r + 2);
    EXPECT_EQ(cells.at(ref).text, cut_to_utf16_units(texts[r], kExcelMaxCellUnits)) << ref;
  }
}

TEST_F(ExportTest, TheOpenDocumentIsRefusedWhateverPathNamesIt) {
  // A hard link is a second name for the same file and a symbolic link leads to it, so comparing
  // path texts would miss both. The extensions fit the formats, so the refusal cannot come from
  // that check.
  std::filesystem::create_hard_link(source, dir.file("hard.csv"));
  std::filesystem::create_symlink(source, dir.file("soft.xlsx"));
  const std::string before = read_all(source);
  struct Case {
    Path path;
    ExportFormat format;
  };
  const Case cases[] = {
      {source, ExportFormat::kQvd},
      {dir.path() / "." / "source.qvd", ExportFormat::kQvd},
      {dir.file("hard.csv"), ExportFormat::kCsv},
      {dir.file("soft.xlsx"), ExportFormat::kXlsx},
  };
  for (const Case& c : cases) {
    auto summary = run(export_request(c.path, c.format, {0}));
    ASSERT_FALSE(summary.has_value()) << c.path;
    EXPECT_EQ(summary.error(), kExportOpenFileMessage);
  }
  EXPECT_EQ(read_all(source), before);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"source.qvd", "hard.csv", "soft.xlsx"}));
}

TEST_F(ExportTest, BadRequestsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    ExportRequest request;
    std::string message;
  };
  // Each request breaks one rule and is otherwise valid, so the message tells which check
  // answered. The sample's fields are 0 to 5, which makes 6 the first index out of range.
  const Case cases[] = {
      {export_request(dir.file("out.txt"), ExportFormat::kCsv, {0}), "Файл CSV должен иметь расширение .csv"},
      {export_request(dir.file("out.csv"), ExportFormat::kXlsx, {0}), "Файл Excel должен иметь расширение .xlsx"},
      {export_request(dir.file("out.xlsx"), ExportFormat::kQvd, {0}), "Файл QVD должен иметь расширение .qvd"},
      {export_request(dir.file("no/such/out.csv"), ExportFormat::kCsv, {0}), "Папка назначения не существует"},
      {export_request(dir.file("out.csv"), ExportFormat::kCsv, {}), "Выберите хотя бы одно поле для выгрузки"},
      {export_request(dir.file("out.csv"), ExportFormat::kCsv, {1, 0, 1}), "Поле с индексом 1 указано дважды"},
      {export_request(dir.file("out.csv"), ExportFormat::kCsv, {0, 6}), "Поле с индексом 6 не существует"},
  };
  for (const Case& c : cases) {
    auto summary = run(c.request);
    ASSERT_FALSE(summary.has_value()) << c.message;
    EXPECT_EQ(summary.error(), c.message);
  }
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"source.qvd"}));
}

TEST(ExportLimits, ExcelRefusesTooManyRowsBeforeWriting) {
  TempDir dir;
  TableLayout layout;
  // A sheet has 1,048,576 rows and the header takes one, so this table is a single row too long.
  // One field of one bit keeps the source small.
  layout.records = 1'048'576;
  layout.fields.push_back({"bit", {symbol_int(0), symbol_int(1)}, 1, 0, std::nullopt});
  write_table(dir.file("big.qvd"), layout, [](uint64_t row, size_t) { return row % 2; });
  DocumentSlot slot;
  open_into(slot, dir.file("big.qvd"));
  ASSERT_TRUE(configure_query(os_file_system(), slot, {}).has_value());
  auto summary = export_result(os_file_system(), slot, export_request(dir.file("big.xlsx"), ExportFormat::kXlsx, {0}),
                               {}, {});
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error(), "Excel вмещает не более 1 048 575 строк данных; отберите строки фильтром или выберите CSV");
  // No workbook and no temporary file: the row count is checked before anything is created.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"big.qvd"}));
}

}  // namespace
}  // namespace dravo
