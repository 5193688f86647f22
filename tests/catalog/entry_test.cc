// Reading one file into a catalogue entry.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "catalog/catalog.h"
#include "catalog/catalog_support.h"
#include "qvd/qvd_header.h"
#include "support/fault_fs.h"
#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::TempDir;

// `text` with its one occurrence of `from` replaced.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Throws unless there is exactly one match, so a changed fixture stops the test instead of
  // leaving the header unaltered or altering the wrong element. The npos check must come first, as
  // npos + 1 wraps to 0.
  const size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    throw std::logic_error("not exactly one " + std::string(from));
  }
  return text.replace(at, from.size(), to);
}

TEST(CatalogEntry, DescribesTheFileMemberByMember) {
  TempDir dir;
  fs::create_directories(dir.file("Sales/2024"));
  testing::FixtureTable t = testing::small_table("Orders");
  t.build_no = "";  // empty: absent
  // The copy keeps F's symbol offset and length, so both fields point at the same three bytes; the
  // layout checks must accept that, and a bit width of 0 too.
  testing::FixtureField g = t.fields[0];
  g.name = "Сумма";
  g.bit_width = 0;
  t.fields.push_back(g);
  const std::string header = testing::header_xml(t);
  // The upper-case extension must come back unchanged in the file name and the relative path.
  const fs::path file = dir.file("Sales/2024/Orders.QVD");
  testing::write_file(file, header, testing::small_data());

  auto e = read_catalog_entry(os_file_system(), dir.path(), file);
  // The text after << is evaluated only when the check fails, so error() is not called on a good
  // entry.
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->path, file.string());
  EXPECT_EQ(e->file_name, "Orders.QVD");
  EXPECT_EQ(e->relative_path, "Sales/2024/Orders.QVD");
  EXPECT_EQ(e->folder, "Sales/2024");
  EXPECT_EQ(e->table_name, "Orders");
  EXPECT_EQ(e->creator_doc, "C:\\Apps\\Sales.qvf");
  EXPECT_EQ(e->create_utc_time, "2024-03-01 10:00:00");
  EXPECT_EQ(e->build_no, std::nullopt);
  // One NUL follows the header, then five data bytes: three of symbols and two one-byte records.
  EXPECT_EQ(e->file_size, header.size() + 1 + 5);
  EXPECT_EQ(e->header_size, header.size() + 1);
  EXPECT_EQ(e->row_count, 2u);
  EXPECT_EQ(e->field_count, 2u);
  EXPECT_EQ(e->field_names, (std::vector<std::string>{"F", "Сумма"}));

  // Directly in the root: no folder.
  auto top = read_catalog_entry(os_file_system(), file.parent_path(), file);
  ASSERT_TRUE(top.has_value()) << top.error();
  EXPECT_EQ(top->relative_path, "Orders.QVD");
  EXPECT_EQ(top->folder, "");
}

TEST(CatalogEntry, ReadsOnlyTheElementsItShowsWhereverFieldsStand) {
  TempDir dir;
  // Fields straight under the table, a field cut short by a nested one, a
  // TableName elsewhere, and a later element replacing an earlier one.
  const std::string header =
      "<QvdTableHeader><TableName>First</TableName><CreatorDoc>A</CreatorDoc>"
      "<Lineage><LineageInfo><TableName>Other</TableName></LineageInfo></Lineage>"
      "<QvdFieldHeader><FieldName>Dropped</FieldName>"
      "<QvdFieldHeader><FieldName>X</FieldName><BitWidth>wide</BitWidth><Bias>?</Bias>"
      "<Offset>1</Offset><Length>2</Length></QvdFieldHeader></QvdFieldHeader>"
      "<Fields><QvdFieldHeader><FieldName>Y</FieldName><NoOfSymbols>-1</NoOfSymbols></QvdFieldHeader></Fields>"
      "<TableName>Last</TableName><CreatorDoc></CreatorDoc><QvBuildNo> 7 </QvBuildNo>"
      "<NoOfRecords>3</NoOfRecords><RecordByteSize>2</RecordByteSize><Offset>3</Offset><Length>6</Length>"
      "</QvdTableHeader>";
  const fs::path file = dir.file("a.qvd");
  // Nine bytes are just enough: three records of two bytes make the row block 6 long, and at
  // offset 3 it ends at 9. X's symbols, at offset 1 with length 2, end at 3.
  testing::write_file(file, header, std::string(9, '\0'));
  auto e = read_catalog_entry(os_file_system(), dir.path(), file);
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->table_name, "Last");
  // The later, empty CreatorDoc replaces "A" and then counts as absent, not as an empty string.
  EXPECT_EQ(e->creator_doc, std::nullopt);
  // The spaces around the 7 are trimmed.
  EXPECT_EQ(e->build_no, "7");
  EXPECT_EQ(e->row_count, 3u);
  // The nested header ends the one around it, so "Dropped" gives no field. X stays although its
  // BitWidth and Bias are not numbers, and Y although it has no Offset or Length.
  EXPECT_EQ(e->field_names, (std::vector<std::string>{"X", "Y"}));
}

TEST(CatalogEntry, HeaderAndLayoutFailuresAndWhatTheCatalogueForgives) {
  // Each altered case starts from this header: two records of one byte at offset 3, length 2, and
  // one field with symbols at offset 0, length 3. The table's Offset and Length must differ from
  // the field's, or `replaced` finds two matches and throws.
  const std::string good = testing::header_xml(testing::small_table("T"));
  const std::string data = testing::small_data();
  struct Case {
    const char* label;
    std::string header;  // without the NUL; empty: the file is `data` alone
    std::string data;
    std::string message;  // "": catalogued; ending in ": ": the start of the message
  };
  // The limits follow from five data bytes. Rows at offset 4 end at 4 + 2 = 6, and symbols of
  // length 6 at offset 0 end at 6, both one too far. 4294967296 is 2^32, so as record size and row
  // count it gives 2^64, one more than 64 bits hold. A symbol offset of 2^64 - 2 plus length 3
  // wraps as well. With no records, a record size of 5000000000 still gives an empty row block,
  // which matches Length 0.
  const Case cases[] = {
      {"intact", good, data, ""},
      {"bit width, bias and symbol count not numbers",
       replaced(replaced(replaced(good, "<BitWidth>8<", "<BitWidth>восемь<"), "<Bias>0<", "<Bias>x<"),
                "<NoOfSymbols>1<", "<NoOfSymbols>-1<"),
       data, ""},
      {"record size above 32 bits, no records",
       replaced(replaced(replaced(good, "<RecordByteSize>1<", "<RecordByteSize>5000000000<"),
                         "<NoOfRecords>2<", "<NoOfRecords>0<"),
                "<Length>2<", "<Length>0<"),
       data, ""},
      {"no NUL byte", "", "<QvdTableHeader></QvdTableHeader>",
       "В QVD не найден нулевой разделитель XML-заголовка"},
      {"header not UTF-8", replaced(good, "<TableName>T<", "<TableName>\xFF<"), data,
       "XML-заголовок QVD не является корректным UTF-8"},
      {"malformed XML", replaced(good, "</Fields>", "</Field>"), data, "Некорректный XML-заголовок QVD: "},
      {"no table and no fields", "<QvdTableHeader><TableName></TableName></QvdTableHeader>", data,
       "В заголовке QVD не найдены таблица и поля"},
      {"row count not a number", replaced(good, "<NoOfRecords>2<", "<NoOfRecords>2a<"), data,
       "Некорректное значение NoOfRecords=2a: invalid digit found in string"},
      {"field offset negative", replaced(good, "<Offset>0<", "<Offset>-1<"), data,
       "Некорректное значение Offset=-1: invalid digit found in string"},
      {"row block length wrong", replaced(good, "<Length>2<", "<Length>5<"), data,
       "Некорректная длина блока строк: 5 вместо 2"},
      {"row block size overflows",
       replaced(replaced(good, "<RecordByteSize>1<", "<RecordByteSize>4294967296<"), "<NoOfRecords>2<",
                "<NoOfRecords>4294967296<"),
       data, "Размер блока строк QVD переполнен"},
      {"row block offset overflows", replaced(good, "<Offset>3<", "<Offset>18446744073709551615<"), data,
       "Смещение блока строк QVD переполнено"},
      {"row block past the end", replaced(good, "<Offset>3<", "<Offset>4<"), data,
       "Блок строк выходит за границы QVD"},
      {"symbol table offset overflows", replaced(good, "<Offset>0<", "<Offset>18446744073709551614<"), data,
       "Смещение значений поля F переполнено"},
      {"symbol table past the end", replaced(good, "<Length>3<", "<Length>6<"), data,
       "Таблица значений поля F выходит за границы QVD"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = dir.file("x.qvd");
    // write_file puts a NUL after the header, so the case without one has to write its bytes
    // itself. The temporary stream closes at the end of its statement, before the file is read.
    if (c.header.empty()) {
      fs::remove(file);
      std::ofstream(file, std::ios::binary) << c.data;
    } else {
      testing::write_file(file, c.header, c.data);
    }
    auto e = read_catalog_entry(os_file_system(), dir.path(), file);
    if (c.message.empty()) {
      EXPECT_TRUE(e.has_value()) << e.error();
    } else if (c.message.ends_with(": ")) {
      ASSERT_FALSE(e.has_value());
      EXPECT_TRUE(e.error().starts_with(c.message)) << e.error();
    } else {
      // A failed ASSERT leaves the whole test, so later cases do not run; a failed EXPECT lets the
      // loop go on.
      ASSERT_FALSE(e.has_value());
      EXPECT_EQ(e.error(), c.message);
    }
  }
}

TEST(CatalogEntry, AcceptsWhatTheOpenerRefusesWithoutHidingIt) {
  // The catalogue lists files that opening refuses; make sure they really
  // are refused there, so the forgiving rows above test something.
  const std::string good = testing::header_xml(testing::small_table("T"));
  // Only the header text is passed in, so the refusal cannot come from comparing it with a file's
  // size.
  EXPECT_FALSE(parse_qvd_header(replaced(good, "<BitWidth>8<", "<BitWidth>восемь<")).has_value());
  EXPECT_FALSE(parse_qvd_header(replaced(good, "<RecordByteSize>1<", "<RecordByteSize>5000000000<")).has_value());
}

TEST(CatalogEntry, FileSystemFailuresAndFilesThatAreNotRegular) {
  TempDir dir;
  const fs::path file = dir.file("a.qvd");
  testing::write_small_qvd(file);

  // The file itself is intact, so the injected fault alone decides the outcome. The system's text
  // must follow the catalogue's own prefix, which names the step that failed.
  FaultFileSystem broken;
  broken.fail(FsOp::kStat, "Input/output error (os error 5)");
  auto e = read_catalog_entry(broken, dir.path(), file);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "Не удалось прочитать свойства файла: Input/output error (os error 5)");

  FaultFileSystem unreadable;
  unreadable.fail(FsOp::kRead, "Input/output error (os error 5)");
  e = read_catalog_entry(unreadable, dir.path(), file);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "Не удалось прочитать заголовок QVD: Input/output error (os error 5)");
  // The handle must be closed on the failure path too, not only after a good read.
  EXPECT_EQ(unreadable.open_files(), 0);

  // A file that is really missing gives the same prefix as the injected stat fault, so the
  // properties are read before the file is opened.
  e = read_catalog_entry(os_file_system(), dir.path(), dir.file("gone.qvd"));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "Не удалось прочитать свойства файла: No such file or directory (os error 2)");

  // A FIFO without a writer would block a plain open.
  ASSERT_EQ(::mkfifo(dir.file("pipe.qvd").c_str(), 0600), 0);
  e = read_catalog_entry(os_file_system(), dir.path(), dir.file("pipe.qvd"));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "Путь не является обычным файлом");
}

TEST(CatalogEntry, AgreesWithTheOpenerOnTheSampleFiles) {
  const fs::path samples = DRAVO_SAMPLES_DIR;
  // The samples are optional: without the folder the test is skipped, not failed.
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no sample QVD folder at " << samples;
  int checked = 0;
  for (const auto& item : fs::directory_iterator(samples)) {
    // The comparison is by exact case, so a sample named .QVD is passed over.
    if (item.path().extension() != ".qvd") continue;
    SCOPED_TRACE(item.path().string());
    const fs::path& path = item.path();
    auto entry = read_catalog_entry(os_file_system(), samples, path);
    auto loaded = load_qvd_header(os_file_system(), path, fs::file_size(path));
    // A damaged sample must be refused by both readers with the same words. A sample that the
    // catalogue forgives but the opener refuses would fail here, so such files do not belong in
    // the folder.
    if (!loaded) {
      ASSERT_FALSE(entry.has_value());
      EXPECT_EQ(entry.error(), loaded.error());
      continue;
    }
    ASSERT_TRUE(entry.has_value()) << entry.error();
    const QvdHeader& h = loaded->header;
    EXPECT_EQ(entry->relative_path, path.filename().string());
    EXPECT_EQ(entry->table_name, h.TableName);
    EXPECT_EQ(entry->build_no, h.QvBuildNo);
    // These two texts are compared with what read_table_texts finds in the same header block, not
    // with members of the parsed header.
    EXPECT_EQ(entry->creator_doc, read_table_texts(loaded->block.header_text).CreatorDoc);
    EXPECT_EQ(entry->create_utc_time, read_table_texts(loaded->block.header_text).CreateUtcTime);
    EXPECT_EQ(entry->header_size, loaded->block.header_size);
    EXPECT_EQ(entry->file_size, fs::file_size(path));
    EXPECT_EQ(entry->row_count, h.NoOfRecords);
    // A differing count must stop the test here, because the loop below uses the header's count to
    // index the entry's names.
    ASSERT_EQ(entry->field_count, h.fields.size());
    for (size_t i = 0; i < h.fields.size(); ++i) EXPECT_EQ(entry->field_names[i], h.fields[i].FieldName);
    ++checked;
  }
  // Refused samples skip the counter, so a folder holding nothing but damaged files fails instead
  // of passing without one full comparison.
  EXPECT_GT(checked, 0) << "no intact sample in " << samples;
}

}  // namespace
}  // namespace dravo
