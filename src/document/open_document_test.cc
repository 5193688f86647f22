/*
 * Writes small QVD files into a temporary directory and checks how documents are opened, checked
 * for change, installed, snapshotted and loaded with symbol values. Expected numbers follow from
 * one tiny fixture: ten data bytes, seven of symbols and three of records. Tests that care how an
 * answer is reached go through a FaultFileSystem and compare its counts of stat, fstat, open and
 * seek calls, so a needless file access fails them as surely as a wrong result. Error texts are
 * compared whole, so rewording a message means changing it here too.
 */
#include "document/open_document.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "document/app_state.h"
#include "support/fault_fs.h"
#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::FaultFileSystem;
using testing::FixtureField;
using testing::FixtureTable;
using testing::FsOp;
using testing::TempDir;

// One field "F" with two text symbols and three one-byte records.
FixtureTable small_table() {
  // These numbers must agree with kSmallData: the symbols take bytes 0 to 6, so the records start
  // at offset 7, and three records of one byte give length 3. With a bit width of 8 the whole
  // record byte is the symbol index.
  FixtureTable t;
  t.name = "Sales";
  t.creator_doc = "C:\\Apps\\Sales.qvw";
  t.record_size = 1;
  t.records = 3;
  t.offset = 7;
  t.length = 3;
  FixtureField f;
  f.name = "F";
  f.bit_width = 8;
  f.symbols = 2;
  f.length = 7;
  f.tags = {"$text"};
  t.fields.push_back(f);
  return t;
}

// Both strings are given their lengths because the data holds NUL bytes, at which a plain literal
// would end. "\x04" stands apart from "ab" since a and b are hex digits and would be taken into
// the escape. The symbols are 4 bytes for "ab" and 3 for "c"; the records then pick symbols 0, 1
// and 0.
const std::string kSmallData = std::string("\x04" "ab\0\x04" "c\0", 7) + std::string("\x00\x01\x00", 3);

std::unique_ptr<OpenDocument> open(const Path& path) {
  FileSystem& fs = os_file_system();
  auto identity = check_open_path(fs, path);
  EXPECT_TRUE(identity.has_value()) << identity.error();
  auto doc = read_document(fs, path, *identity);
  EXPECT_TRUE(doc.has_value()) << doc.error();
  return std::move(*doc);
}

TEST(CheckOpenPath, AcceptsOnlyRegularFilesNamedQvd) {
  TempDir dir;
  testing::write_file(dir.file("Sales.QVD"), "<x/>");
  std::filesystem::create_directory(dir.file("archive.qvd"));
  // A pipe has a matching name and exists, yet is no regular file. An ordinary blocking open of it
  // for reading would wait for a writer, so it must be turned away without hanging.
  ASSERT_EQ(::mkfifo(dir.file("pipe.qvd").c_str(), 0600), 0);

  struct Case {
    const char* name;
    const char* message;  // nullptr: accepted
    bool touches_fs;
  };
  // The names cover both sides of the rule: case does not matter, the extension must be the last
  // one, and a bare ".qvd" counts as a name without an extension.
  const Case cases[] = {
      {"Sales.QVD", nullptr, true},
      {"sales.qvd.bak", "Можно открыть только файл с расширением .qvd", false},
      {"sales", "Можно открыть только файл с расширением .qvd", false},
      {".qvd", "Можно открыть только файл с расширением .qvd", false},
      {"sales.qvdx", "Можно открыть только файл с расширением .qvd", false},
      {"archive.qvd", "Выбранный путь не является файлом", true},
      {"pipe.qvd", "Выбранный путь не является файлом", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultFileSystem fs;
    auto r = check_open_path(fs, dir.file(c.name));
    if (c.message == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error();
      // Four characters of text and the one byte that write_file puts after a header.
      EXPECT_EQ(r->file_size, 5u);
      EXPECT_TRUE(r->modified.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.message);
    }
    // A wrong name has to be refused before the file system is asked; the other cases can only be
    // settled by a stat.
    EXPECT_EQ(fs.calls(FsOp::kStat) > 0, c.touches_fs);
  }
  auto missing = check_open_path(os_file_system(), dir.file("missing.qvd"));
  EXPECT_EQ(missing.error(), "Не удалось получить сведения о файле: No such file or directory (os error 2)");
}

// Opening in one step answers as the look at the path and the read after
// it do, failures and all, with the same identity.
TEST(OpenDocument, OpensAsTheCheckAndTheReadDo) {
  TempDir dir;
  testing::write_file(dir.file("s.qvd"), testing::header_xml(small_table()), kSmallData);
  testing::write_file(dir.file("Sales.QVD"), "<x/>");
  std::filesystem::create_directory(dir.file("archive.qvd"));
  ASSERT_EQ(::mkfifo(dir.file("pipe.qvd").c_str(), 0600), 0);
  // Sales.QVD passes the path check and leaves the verdict to the header reading, while the names
  // after it fail before any header is read.
  for (const char* name : {"s.qvd", "Sales.QVD", "sales.qvd.bak", "archive.qvd", "pipe.qvd", "missing.qvd"}) {
    SCOPED_TRACE(name);
    FileSystem& fs = os_file_system();
    const Path path = dir.file(name);
    auto identity = check_open_path(fs, path);
    // A failed check passes its error on, so `apart` holds the message of whichever step failed
    // first.
    auto apart = identity ? read_document(fs, path, *identity) : std::unexpected(identity.error());
    auto together = open_document(fs, path);
    ASSERT_EQ(together.has_value(), apart.has_value()) << (apart ? together.error() : apart.error());
    if (!apart) {
      EXPECT_EQ(together.error(), apart.error());
      continue;
    }
    EXPECT_EQ((*together)->identity, (*apart)->identity);
    EXPECT_EQ((*together)->header, (*apart)->header);
  }
}

// The identity of a file opened in one step is its handle's own: the handle
// is asked once, and the change check then knows the path names it.
TEST(OpenDocument, OpeningAsksItsHandleOnce) {
  TempDir dir;
  const Path path = dir.file("s.qvd");
  testing::write_file(path, testing::header_xml(small_table()), kSmallData);
  FaultFileSystem fs;
  auto doc = open_document(fs, path);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(fs.calls(FsOp::kFstat), 1);
  EXPECT_EQ(fs.calls(FsOp::kStat), 0);
  // The check stats the path, finds the device and inode recorded at opening, and so needs no
  // second fstat.
  EXPECT_TRUE(check_document_unchanged(fs, **doc).has_value());
  EXPECT_EQ(fs.calls(FsOp::kFstat), 1);

  // The first entry is the access time and the second the last-write time; the size stays as it
  // was, so only the time can give the change away.
  struct timeval later[2] = {{2000000000, 0}, {2000000000, 1}};
  ASSERT_EQ(::utimes(path.c_str(), later), 0);
  EXPECT_EQ(check_document_unchanged(fs, **doc).error(), kDocumentChangedMessage);
}

TEST(OpenDocument, SummaryDescribesTheFileMemberByMember) {
  TempDir dir;
  FixtureTable t = small_table();
  t.build_no.reset();
  std::string header = testing::header_xml(t);
  testing::write_file(dir.file("s.qvd"), header, kSmallData);
  auto doc = open(dir.file("s.qvd"));
  ASSERT_TRUE(doc);

  QvdSummary s = build_summary(*doc);
  EXPECT_EQ(s.path, dir.file("s.qvd").native());
  EXPECT_EQ(s.file_name, "s.qvd");
  EXPECT_EQ(s.table_name, "Sales");
  EXPECT_EQ(s.creator_doc, "C:\\Apps\\Sales.qvw");
  // Elements missing from the header must come out as empty optionals, not as empty strings.
  EXPECT_FALSE(s.create_utc_time.has_value());
  EXPECT_FALSE(s.build_no.has_value());
  // The header size counts the byte after the XML text, while raw_header below leaves it out. The
  // row block offset is counted from the end of that header, hence 7 and not a position in the
  // file.
  EXPECT_EQ(s.header_size, header.size() + 1);
  EXPECT_EQ(s.file_size, header.size() + 1 + kSmallData.size());
  EXPECT_EQ(s.record_byte_size, 1u);
  EXPECT_EQ(s.row_count, 3u);
  EXPECT_EQ(s.row_block_offset, 7u);
  EXPECT_EQ(s.row_block_length, 3u);
  EXPECT_EQ(s.field_count, 1u);
  ASSERT_EQ(s.fields.size(), 1u);
  EXPECT_EQ(s.fields[0].name, "F");
  EXPECT_EQ(s.fields[0].bit_width, 8u);
  EXPECT_EQ(s.fields[0].symbol_count, 2u);
  EXPECT_EQ(s.fields[0].tags, std::vector<std::string>{"$text"});
  EXPECT_EQ(s.raw_header, header);
  // Opening reads the structure only: no query has run and no symbol table has been decoded.
  EXPECT_TRUE(std::holds_alternative<QueryResult::NotConfigured>(doc->query_result.state));
  EXPECT_TRUE(doc->symbol_cache.empty());
}

TEST(OpenDocument, TheChangeCheckSeesRewritesTouchesAndDeletion) {
  TempDir dir;
  auto path = dir.file("s.qvd");
  std::string header = testing::header_xml(small_table());
  testing::write_file(path, header, kSmallData);
  auto doc = open(path);
  ASSERT_TRUE(doc);
  FileSystem& fs = os_file_system();
  EXPECT_TRUE(check_document_unchanged(fs, *doc).has_value());

  // Same size, later last-write time.
  struct timeval later[2] = {{2000000000, 0}, {2000000000, 1}};
  ASSERT_EQ(::utimes(path.c_str(), later), 0);
  EXPECT_EQ(check_document_unchanged(fs, *doc).error(), kDocumentChangedMessage);

  // Rewritten with another size.
  auto again = open(path);
  testing::write_file(path, header, kSmallData + "x");
  EXPECT_EQ(check_document_unchanged(fs, *again).error(), kDocumentChangedMessage);

  // A file system that gives no last-write time can never prove it unchanged.
  auto no_time = open(path);
  // The file is opened afresh first, so the missing time is the only difference left to find.
  no_time->identity.modified.reset();
  EXPECT_EQ(check_document_unchanged(fs, *no_time).error(), kDocumentChangedMessage);

  std::filesystem::remove(path);
  // A deleted file could still be read through an open handle, but the check also needs the path,
  // and reports the failed stat itself instead of the change message.
  EXPECT_EQ(check_document_unchanged(fs, *again).error(),
            "Не удалось проверить открытый QVD: No such file or directory (os error 2)");
}

// The path's stat stands for the handle's while both name one file; once
// the path names another, the handle is asked itself.
TEST(OpenDocument, TheChangeCheckAsksTheHandleOnlyWhenThePathNamesAnotherFile) {
  TempDir dir;
  const Path path = dir.file("s.qvd"), kept = dir.file("kept"), other = dir.file("other");
  const std::string header = testing::header_xml(small_table());
  testing::write_file(path, header, kSmallData);
  ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0);  // the handle's file, reachable after the path moves on
  FaultFileSystem fs;
  auto identity = check_open_path(fs, path);
  ASSERT_TRUE(identity);
  auto doc = read_document(fs, path, *identity);
  ASSERT_TRUE(doc);
  // Counted after opening, so that the comparisons below see only what the change check adds.
  const int handle_stats = fs.calls(FsOp::kFstat);
  EXPECT_TRUE(check_document_unchanged(fs, **doc).has_value());
  EXPECT_EQ(fs.calls(FsOp::kFstat), handle_stats);

  // Another file of the same size and time takes the path: the handle's
  // file is still as opened, and is asked.
  struct stat opened {};
  ASSERT_EQ(::stat(path.c_str(), &opened), 0);
  testing::write_file(other, header, kSmallData);
  // The times are copied to the nanosecond; utimes keeps only microseconds, and the cut-off
  // remainder would make the new file look changed.
  const struct timespec same[2] = {opened.st_atim, opened.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), same, 0), 0);
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  EXPECT_TRUE(check_document_unchanged(fs, **doc).has_value());
  EXPECT_EQ(fs.calls(FsOp::kFstat), handle_stats + 1);

  // The handle's file changes where only the handle can see it.
  struct timeval later[2] = {{2000000000, 0}, {2000000000, 1}};
  // `kept` is a second link to the handle's file. The path's file keeps the old size and time, so
  // its stat passes and only the handle's fstat can find the change.
  ASSERT_EQ(::utimes(kept.c_str(), later), 0);
  EXPECT_EQ(check_document_unchanged(fs, **doc).error(), kDocumentChangedMessage);
}

TEST(OpenDocument, InstallReplacesTheSlotUnlessTheLockIsBroken) {
  TempDir dir;
  testing::write_file(dir.file("a.qvd"), testing::header_xml(small_table()), kSmallData);
  AppState app;
  EXPECT_EQ(take_save_snapshot(app).error(), "Сначала откройте QVD-файл");

  auto summary = install_document(app, open(dir.file("a.qvd")));
  ASSERT_TRUE(summary.has_value());
  auto snapshot = take_save_snapshot(app);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->path, dir.file("a.qvd"));
  EXPECT_EQ(snapshot->NoOfRecords, 3u);
  // In member order: offset 0, length 7, bit offset 0, bit width 8, bias 0, two symbols.
  EXPECT_EQ(snapshot->fields, (std::vector<SnapshotField>{{0, 7, 0, 8, 0, 2}}));

  // The exception unwinds through the held lock, which marks the slot as broken. From then on both
  // installing and snapshotting must answer with an error instead of using what the slot holds.
  try {
    auto slot = app.document_slot->lock();
    throw std::runtime_error("dies holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(install_document(app, open(dir.file("a.qvd"))).error(), "Внутреннее состояние загрузчика повреждено");
  EXPECT_EQ(take_save_snapshot(app).error(), "Внутреннее состояние загрузчика повреждено");
}

TEST(OpenDocument, SymbolsAreLoadedOnceAndAFailedLoadLeavesTheCacheAlone) {
  TempDir dir;
  FixtureTable t = small_table();
  // G reads the same bytes as F but stops after five of them. Its bit width of 0 takes no room in
  // the record, so F's eight bits still fill the single byte and the header stays valid.
  FixtureField broken = t.fields[0];
  broken.name = "G";
  broken.length = 5;  // cuts the second text before its NUL byte
  broken.bit_width = 0;
  t.fields.push_back(broken);
  testing::write_file(dir.file("s.qvd"), testing::header_xml(t), kSmallData);
  auto doc = open(dir.file("s.qvd"));
  ASSERT_TRUE(doc);

  // Made without its handle, as a save makes documents: the first load
  // opens it and every later one reads through it.
  doc->data_file.reset();
  FaultFileSystem fs;
  ASSERT_TRUE(load_field_symbols(fs, *doc, 0).has_value());
  ASSERT_TRUE(load_field_symbols(fs, *doc, 0).has_value());
  EXPECT_EQ(fs.calls(FsOp::kOpenRead), 1);
  // One seek for two loads: the second is answered from the cache.
  EXPECT_EQ(fs.calls(FsOp::kSeek), 1);
  ASSERT_EQ(doc->symbol_cache.at(0).values.size(), 2u);
  EXPECT_EQ(doc->symbol_cache.at(0).values[1].text, "c");

  EXPECT_EQ(load_field_symbols(fs, *doc, 2).error(), "Поле с индексом 2 не существует");
  EXPECT_EQ(load_field_symbols(fs, *doc, 1).error(), "Строка поля G не завершена нулевым байтом");
  EXPECT_EQ(load_field_symbols(fs, *doc, 1).error(), "Строка поля G не завершена нулевым байтом");
  // One seek for F and one for each failed load of G; the index that does not exist is refused
  // before the file is touched.
  EXPECT_EQ(fs.calls(FsOp::kSeek), 3);  // a failure is not remembered
  EXPECT_EQ(fs.calls(FsOp::kOpenRead), 1);
  EXPECT_EQ(doc->symbol_cache.size(), 1u);
  EXPECT_EQ(fs.open_files(), 1);  // the document's own handle
  // The handle was opened through fs, which is declared after doc and would be destroyed before
  // it, so doc is let go here and the count must fall to zero.
  doc.reset();
  EXPECT_EQ(fs.open_files(), 0);
}

}  // namespace
}  // namespace dravo
