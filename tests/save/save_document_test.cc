// The saver against real files in a temporary folder, with faults injected
// into every file operation it makes.

#include "save/save_document.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "document/app_state.h"
#include "save/header_edit.h"
#include "support/fault_fs.h"
#include "support/forwarding_fs.h"
#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::FaultFileSystem;
using testing::FixtureField;
using testing::FixtureTable;
using testing::FsOp;
using testing::TempDir;

// Passes every call on, recording the names the saver makes, and can make
// one kind of rename fail or make names look taken.
class Seam final : public testing::ForwardingFileSystem {
 public:
  // Faults are layered: the seam sits outside whatever file system it is given, so calls are
  // recorded here first and only then reach a FaultFileSystem underneath. The wrapped object is
  // held by reference and must outlive the seam.
  explicit Seam(FileSystem& inner) : testing::ForwardingFileSystem(inner) {}

  std::string fail_rename_from;  // a rename of a path ending so fails with EIO
  std::string taken;             // lstat finds a file at every path ending so
  // Runs before each open_read when set. It may change files on disk, or throw, and the exception
  // then passes straight through the saver.
  std::function<void()> before_open_read;

  // The four lists record attempts, not successes: an entry is added before the call is passed on,
  // so a refused creation, link or rename still shows which name was tried.
  std::vector<Path> created;
  std::vector<std::pair<Path, Path>> linked;
  std::vector<std::pair<Path, Path>> renamed;
  std::vector<Path> looked_up;  // by lstat

  Result<std::unique_ptr<ReadFile>> open_read(const Path& p) override {
    if (before_open_read) before_open_read();
    return inner().open_read(p);
  }
  Result<FileInfo> lstat(const Path& p) override {
    looked_up.push_back(p);
    // The emptiness check is needed because ends_with("") is true for every path; without it an
    // unset `taken` would make every name look occupied. The same holds for `fail_rename_from` in
    // rename.
    if (!taken.empty() && p.native().ends_with(taken)) return FileInfo{FileKind::kRegular, 1, FileTime{}};
    return inner().lstat(p);
  }
  Result<std::unique_ptr<WriteFile>> create_exclusive(const Path& p, uint32_t permissions) override {
    created.push_back(p);
    return inner().create_exclusive(p, permissions);
  }
  Status rename(const Path& from, const Path& to) override {
    renamed.emplace_back(from, to);
    // The refused rename never reaches the inner file system, so nothing moves on disk and the
    // fault layer does not count it.
    if (!fail_rename_from.empty() && from.native().ends_with(fail_rename_from)) return fail(os_error_text(EIO));
    return inner().rename(from, to);
  }
  Status link(const Path& existing, const Path& new_path) override {
    linked.emplace_back(existing, new_path);
    return inner().link(existing, new_path);
  }
};

// Unwraps a result in helpers that return a value, where ASSERT macros cannot be used. The
// exception ends the running test with the error's text. Moving the value out lets it work for
// move-only types such as a unique_ptr to a document.
template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

// Binary mode keeps CR LF pairs and NUL bytes as they are. An empty file gives an empty string,
// while one that cannot be opened throws, so the two are not confused.
std::string read_all(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists folders and symbolic links as well as files, by last name only and without descending.
// Comparing the whole set therefore catches a leftover side file as well as a lost one.
std::set<std::string> names_in(const Path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// One field "F" with two text symbols and `records` one-byte records.
FixtureTable table(uint64_t records = 3) {
  FixtureTable t;
  t.name = "Sales";
  t.record_size = 1;
  t.records = records;
  // The symbols fill the first 7 bytes, so the records start at offset 7. At one byte each, their
  // length equals their number: with 3 records the data area is 7 + 3 = 10 bytes.
  t.offset = 7;
  t.length = records;
  FixtureField f;
  f.name = "F";
  f.bit_width = 8;
  f.symbols = 2;
  f.length = 7;
  t.fields.push_back(f);
  return t;
}

std::string data_area(uint64_t records = 3) {
  std::string d = testing::symbol_text("ab") + testing::symbol_text("c");
  // Each byte is 0 or 1, an index to one of the two symbols. The values alternate, but i / 251
  // shifts the pattern: records 0, 1, 2 give 0, 1, 0, while 250 and 251 both give 0. Large data
  // areas are thus not a plain two-byte repetition.
  for (uint64_t i = 0; i < records; ++i) d += static_cast<char>((i * 7 + i / 251) % 2);
  return d;
}

// A source file in a folder of its own.
struct Source {
  // Writes the fixture at once and keeps its bytes as read back from disk, so later comparisons
  // are with what the file really held before the save.
  explicit Source(uint64_t records = 3, std::string name = "Sales.qvd")
      : path(dir.file(name)), header(testing::header_xml(table(records))), data(data_area(records)) {
    testing::write_file(path, header, data);
    bytes = read_all(path);
  }
  // The header as the editor sends it back: the table renamed.
  std::string edited() const {
    std::string h = header;
    // The 17 characters replaced are the tag (11), "Sales" (5) and the next "<" (1). The new name
    // takes 14 bytes in UTF-8 instead of 5, so the header grows by 9 bytes and the data area has
    // to move. If the tag were not found, replace would throw.
    h.replace(h.find("<TableName>Sales<"), 17, "<TableName>Продажи<");
    return h;
  }
  // The complete file a successful save must produce: the normalised header, one NUL, then the
  // original data area byte for byte. It uses the same prepare_header_text as other checks here,
  // so the first test also checks the normalised form against literal text.
  std::string saved(const std::string& edited_header) const {
    return must(prepare_header_text(edited_header)) + std::string(1, '\0') + data;
  }

  // Must stay the first member: members are initialised in the order they are declared, and `path`
  // is built from `dir`.
  TempDir dir;
  Path path;
  std::string header;
  std::string data;
  std::string bytes;  // the whole file as written
};

// Opens the file the way the application does and takes the snapshot from an installed document.
// All of it goes through the real file system, so these calls neither meet injected faults nor
// shift their counts. The AppState dies on return, so the snapshot has to stand on its own.
SaveSnapshot snapshot_of(const Path& path, QueryResult query = {}) {
  FileSystem& fs = os_file_system();
  auto doc = must(read_document(fs, path, must(check_open_path(fs, path))));
  doc->query_result = std::move(query);
  AppState app;
  must(install_document(app, std::move(doc)));
  return must(take_save_snapshot(app));
}

TEST(SaveDocument, InPlaceWritesTheNormalisedHeaderBeforeTheUnchangedDataArea) {
  Source src;
  // Records 0 and 2 of three match, and the order lists the two matches in reverse. A query that
  // was reset or rebuilt during the save would differ from this one.
  RecordSetBuilder matches(3);
  matches.add(0);
  matches.add(2);
  QueryResult query{QueryResult::MatchingRecords::of(matches.finish()), {}};
  query.order = RowOrder{1, 0};
  const SaveSnapshot snapshot = snapshot_of(src.path, query);
  // The snapshot shares the records and their order instead of copying them.
  const auto records = [](const QueryResult& q) { return std::get<QueryResult::MatchingRecords>(q.state).records; };
  EXPECT_EQ(records(snapshot.query_result), records(query));
  // Equal addresses, not just equal values, show that both queries use one block of memory for the
  // order.
  EXPECT_EQ(&snapshot.query_result.order[0], &query.order[0]);
  // Two byte order marks in front and blank lines and spaces behind stand for what an editor may
  // add. The saved file must start at "<?xml" and keep a single line end after the closing tag.
  const std::string edited = "\xEF\xBB\xBF\xEF\xBB\xBF" + src.edited() + "\r\n\r\n  ";

  FaultFileSystem fs;
  auto doc = save_document(fs, snapshot, src.path, edited);
  ASSERT_TRUE(doc.has_value()) << doc.error();

  const std::string bytes = read_all(src.path);
  // The comparison is made inside EXPECT_TRUE so that a mismatch does not print two whole binary
  // files, as EXPECT_EQ would. The later tests do the same.
  EXPECT_TRUE(bytes == src.saved(edited));
  EXPECT_TRUE(bytes.starts_with("<?xml"));
  // Spells out the join between header and data literally, because saved() relies on the
  // normaliser for its expectation.
  EXPECT_NE(bytes.find("</QvdTableHeader>\r\n" + std::string(1, '\0') + src.data), std::string::npos);
  EXPECT_EQ(names_in(src.dir.path()), std::set<std::string>{"Sales.qvd"});
  EXPECT_EQ(fs.open_files(), 0);

  const OpenDocument& d = **doc;
  EXPECT_EQ(d.path, src.path);
  EXPECT_EQ(d.header_text, must(prepare_header_text(edited)));
  // The stored size counts the NUL after the text, so it is also the position where the data area
  // begins.
  EXPECT_EQ(d.header_size, d.header_text.size() + 1);
  EXPECT_EQ(d.header.TableName, "Продажи");
  EXPECT_EQ(d.query_result, query);
  EXPECT_EQ(records(d.query_result), records(query));
  EXPECT_EQ(&d.query_result.order[0], &query.order[0]);
  EXPECT_TRUE(d.symbol_cache.empty());
  auto info = must(os_file_system().stat(src.path));
  // The returned identity must describe the new file, not the one opened earlier. Otherwise the
  // next save from this document would take its own result for a file changed from outside and
  // refuse it.
  EXPECT_EQ(d.identity, (FileIdentity{info.size, info.modified}));
  EXPECT_EQ(d.identity.file_size, bytes.size());

  // What a fresh open of the saved file reads is exactly what was returned.
  auto reopened = must(read_document(os_file_system(), src.path, d.identity));
  EXPECT_EQ(reopened->header, d.header);
  EXPECT_EQ(reopened->header_text, d.header_text);
  EXPECT_EQ(reopened->header_size, d.header_size);
}

TEST(SaveDocument, SaveAsCreatesOrReplacesTheDestinationAndNeverWritesTheSource) {
  // The first name does not exist yet, and its upper-case extension must be accepted too. The
  // second is an existing file with different content, which the save has to replace completely.
  for (const char* name : {"Copy.QVD", "Other.qvd"}) {
    SCOPED_TRACE(name);
    Source src;
    const Path destination = src.dir.file(name);
    // The string_view makes this compare characters; comparing the two const char* values would
    // compare addresses.
    const bool existed = std::string_view(name) == "Other.qvd";
    if (existed) testing::write_file(destination, "<other/>", "old data");
    const SaveSnapshot snapshot = snapshot_of(src.path, QueryResult{QueryResult::LeadingRows{2}, {}});

    auto doc = save_document(os_file_system(), snapshot, destination, src.edited());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ((*doc)->path, destination);
    EXPECT_EQ((*doc)->query_result, snapshot.query_result);
    EXPECT_TRUE(read_all(destination) == src.saved(src.edited()));
    EXPECT_TRUE(read_all(src.path) == src.bytes);
    EXPECT_EQ(names_in(src.dir.path()), (std::set<std::string>{"Sales.qvd", name}));
  }
}

TEST(SaveDocument, ASaveNeverWidensWhoMayReadTheFile) {
  auto mode_of = [](const Path& p) { return must(os_file_system().stat(p)).permissions; };
  struct Case {
    const char* name;
    std::filesystem::perms source;
    std::optional<std::filesystem::perms> destination;  // absent: a new file, or the source itself
    bool in_place;
    // In the third case the source is open to everyone (0777) and the destination is 0600. The
    // result must be 0600: an existing destination's bits win over the source's. With no
    // destination yet, as in the second case, the source's 0640 is taken over.
    uint32_t expected;
  };
  using P = std::filesystem::perms;
  const Case cases[] = {
      {"private file saved in place", P::owner_read | P::owner_write, {}, true, 0600},
      {"save as a new file from a private source", P::owner_read | P::owner_write | P::group_read, {}, false, 0640},
      {"save as over a private destination", P::owner_all | P::group_all | P::others_all,
       P::owner_read | P::owner_write, false, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source src;
    // Set after the file is written, because the bits a file gets at creation are reduced by the
    // process's umask, while these are applied exactly.
    std::filesystem::permissions(src.path, c.source);
    const Path destination = c.in_place ? src.path : src.dir.file("Out.qvd");
    if (c.destination) {
      testing::write_file(destination, "<old/>", "x");
      std::filesystem::permissions(destination, *c.destination);
    }
    const SaveSnapshot snapshot = snapshot_of(src.path);
    ASSERT_TRUE(save_document(os_file_system(), snapshot, destination, src.edited()).has_value());
    EXPECT_EQ(mode_of(destination) & 0777, c.expected);
  }
}

TEST(SaveDocument, StreamsADataAreaOfManyChunksThroughShortReads) {
  // Three whole chunks of records plus 1234 more, so the copy loop has to repeat and also handle a
  // last chunk that is not full.
  const uint64_t records = 3 * kSaveCopyChunk + 1234;
  Source src(records);
  FaultFileSystem fs;
  // Caps a read at a little over a third of a chunk, so one read cannot fill a chunk and a short
  // read must not be taken for the end of the file.
  fs.limit_reads(kSaveCopyChunk / 3 + 5);
  auto doc = save_document(fs, snapshot_of(src.path), src.path, src.edited());
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_TRUE(read_all(src.path) == src.saved(src.edited()));
  // Nine reads of at most kSaveCopyChunk / 3 + 5 bytes bring in no more than three chunks plus 45
  // bytes, less than the records alone. At least a tenth is needed, which proves that the limit
  // took effect.
  EXPECT_GT(fs.calls(FsOp::kRead), 9);
}

TEST(SaveDocument, AFailureAtAnyStepLeavesTheOldOrTheNewFileAndNoTemporaryFile) {
  // What the disk holds afterwards, regardless of what the save returns. kNew can come with an
  // error, when a step after the replacement fails. kInBackup means that nothing is left under the
  // destination's name and the old bytes exist only in the .bak file.
  enum class Outcome { kOld, kNew, kInBackup };
  const std::string io = os_error_text(EIO);
  struct Case {
    const char* what;
    // "Sales.qvd" is the source itself, so the save is in place; "New.qvd" does not exist
    // beforehand.
    const char* destination;
    // Receives both layers: FaultFileSystem fails an operation by its kind and count, Seam by the
    // name involved.
    std::function<void(FaultFileSystem&, Seam&, const Path& source)> arrange;
    std::string message;  // empty: the save succeeds; "{backup}" stands for the backup's path
    Outcome outcome;
    bool backup_left = false;
    bool structural_edit = false;
  };
  const std::string no_link = os_error_text(EPERM);
  // `after` is how many calls of the operation succeed before the failures start. For kWrite, 0
  // hits the header, 1 the NUL and 2 the first data block. The returned function captures copies
  // because it runs long after this call has ended.
  auto fault = [io](FsOp op, int after = 0, std::string error = "") {
    return [=](FaultFileSystem& fs, Seam&, const Path&) { fs.fail(op, error.empty() ? io : error, after); };
  };
  // The saver's metadata queries, in order: destination, its folder, the
  // source before the copy, the file whose access bits the new one takes
  // (the destination, then the source when there is no destination yet),
  // the source after the copy, the temporary file, the new file.
  const Case cases[] = {
      {"folder not writable", "Sales.qvd", fault(FsOp::kCreateExclusive, 0, os_error_text(EACCES)),
       "Не удалось создать временный файл: Permission denied (os error 13)", Outcome::kOld},
      {"source cannot be reopened", "Sales.qvd", fault(FsOp::kOpenRead), "Не удалось повторно открыть исходный QVD: " + io,
       Outcome::kOld},
      {"seek to the data", "Sales.qvd", fault(FsOp::kSeek), "Не удалось перейти к данным QVD: " + io, Outcome::kOld},
      {"header write", "Sales.qvd", fault(FsOp::kWrite, 0), "Не удалось записать новый XML-заголовок: " + io,
       Outcome::kOld},
      {"NUL write", "Sales.qvd", fault(FsOp::kWrite, 1), "Не удалось записать новый XML-заголовок: " + io,
       Outcome::kOld},
      {"data write", "Sales.qvd", fault(FsOp::kWrite, 2), "Не удалось скопировать бинарные данные QVD: " + io,
       Outcome::kOld},
      {"data read", "Sales.qvd", fault(FsOp::kRead), "Не удалось скопировать бинарные данные QVD: " + io, Outcome::kOld},
      {"source check after the copy", "Sales.qvd", fault(FsOp::kStat, 4), "Не удалось проверить исходный QVD: " + io,
       Outcome::kOld},
      {"flush", "Sales.qvd", fault(FsOp::kSync), "Не удалось синхронизировать временный файл: " + io, Outcome::kOld},
      {"close", "Sales.qvd", fault(FsOp::kClose), "Не удалось синхронизировать временный файл: " + io, Outcome::kOld},
      {"temporary file query", "Sales.qvd", fault(FsOp::kStat, 5), "Не удалось проверить временный QVD: " + io,
       Outcome::kOld},
      {"source written by another program during the copy", "Sales.qvd",
       [](FaultFileSystem&, Seam& seam, const Path& source) {
         // The hook fires between the two checks of the source, since the saver queries it before
         // the copy and again afterwards. Only the modification time moves: the bytes stay the
         // same, so the file can still be compared with the original.
         seam.before_open_read = [source] {
           const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
           ::utimensat(AT_FDCWD, source.c_str(), times, 0);
         };
       },
       kSourceChangedMessage, Outcome::kOld},
      {"structural edit refused after writing", "Sales.qvd", [](FaultFileSystem&, Seam&, const Path&) {},
       "Изменены структурные метаданные QVD. Сохранение отменено, чтобы не повредить данные", Outcome::kOld, false,
       true},
      {"owner change not allowed", "Sales.qvd", fault(FsOp::kChown, 0, os_error_text(EPERM)), "", Outcome::kNew},
      {"owner change fails otherwise", "Sales.qvd", fault(FsOp::kChown), "Не удалось сохранить владельца файла: " + io, Outcome::kOld},
      {"backup link", "Sales.qvd", fault(FsOp::kLink), "Не удалось подготовить существующий файл к замене: " + io,
       Outcome::kOld},
      {"move in", "Sales.qvd", [](FaultFileSystem&, Seam& seam, const Path&) { seam.fail_rename_from = ".tmp"; },
       "Не удалось заменить файл: " + io + ". Исходный файл не изменён", Outcome::kOld},
      {"no hard links, move aside", "Sales.qvd",
       [no_link](FaultFileSystem& fs, Seam&, const Path&) {
         // With links refused the saver falls back to renaming the destination to the backup name.
         // That is the first rename, and it fails here, so the old file has not moved.
         fs.fail(FsOp::kLink, no_link);
         fs.fail(FsOp::kRename, os_error_text(EIO));
       },
       "Не удалось подготовить существующий файл к замене: " + io, Outcome::kOld},
      {"no hard links, move in, restored", "Sales.qvd",
       [no_link](FaultFileSystem& fs, Seam& seam, const Path&) {
         fs.fail(FsOp::kLink, no_link);
         // Failing by name matters here: the destination has already moved aside, the rename of
         // the .tmp file fails, and the rename that brings the .bak file back must still succeed.
         seam.fail_rename_from = ".tmp";
       },
       "Не удалось заменить файл: " + io + ". Исходный файл восстановлен", Outcome::kOld},
      {"no hard links, move in and restore", "Sales.qvd",
       [no_link](FaultFileSystem& fs, Seam&, const Path&) {
         fs.fail(FsOp::kLink, no_link);
         // One rename passes, which moves the destination aside. The second, moving the new file
         // in, and the third, restoring the old one, both fail. The message must then name the
         // backup, the only place where the old bytes remain.
         fs.fail(FsOp::kRename, os_error_text(EIO), 1);
       },
       "Не удалось заменить файл (" + io + ") и автоматически восстановить исходный (" + io +
           "). Резервная копия: {backup}",
       Outcome::kInBackup, true},

      {"new file's size", "Sales.qvd", fault(FsOp::kStat, 6), "Не удалось прочитать размер нового QVD: " + io,
       Outcome::kNew},
      {"backup deletion", "Sales.qvd", fault(FsOp::kRemove), "", Outcome::kNew, true},
      {"folder flush", "Sales.qvd", fault(FsOp::kSyncDir), "", Outcome::kNew},
      {"rename to a new destination", "New.qvd", fault(FsOp::kRename, 0), "Не удалось завершить сохранение: " + io,
       Outcome::kOld},
      {"new destination's size", "New.qvd", fault(FsOp::kStat, 7), "Не удалось прочитать размер нового QVD: " + io,
       Outcome::kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source src;
    const Path destination = src.dir.file(c.destination);
    const bool in_place = destination == src.path;
    std::string edited = src.edited();
    // Claims three symbols where the data has two. The text keeps its length and stays
    // well-formed, so the refusal comes from comparing the metadata and not from parsing.
    if (c.structural_edit) edited.replace(edited.find("<NoOfSymbols>2<"), 15, "<NoOfSymbols>3<");
    const SaveSnapshot snapshot = snapshot_of(src.path);

    FaultFileSystem faults;
    // With the seam outside, a rename it refuses by name is not counted by `faults`, and calls
    // that it passes on still meet the counted faults.
    Seam fs(faults);
    c.arrange(faults, fs, src.path);
    auto doc = save_document(fs, snapshot, destination, edited);
    // Handles must be closed on the failure paths too, not just after a successful save.
    EXPECT_EQ(faults.open_files(), 0);
    // The header, the NUL and at least one data block make three writes, so the refusal came after
    // the copy had begun and not from an early look at the text.
    if (c.structural_edit) { EXPECT_GT(faults.calls(FsOp::kWrite), 2) << "refused before the file was written"; }

    // The backup's name contains the process id and the time, so it can only be found by its
    // suffix. A backup that the case does not expect still fails the test, because it is then
    // absent from the expected names.
    std::string backup;
    for (const std::string& name : names_in(src.dir.path())) {
      if (name.ends_with(".bak")) backup = name;
    }
    std::set<std::string> expected_names;
    // The source's name is gone in just one situation: an in-place save that moved the file aside
    // and could not bring it back.
    if (!(in_place && c.outcome == Outcome::kInBackup)) expected_names.insert("Sales.qvd");
    if (!in_place && c.outcome == Outcome::kNew) expected_names.insert(c.destination);
    if (c.backup_left) {
      ASSERT_FALSE(backup.empty()) << "no backup left";
      expected_names.insert(backup);
    }
    EXPECT_EQ(names_in(src.dir.path()), expected_names);

    if (c.message.empty()) {
      EXPECT_TRUE(doc.has_value()) << doc.error();
    } else {
      std::string message = c.message;
      if (auto at = message.find("{backup}"); at != std::string::npos) {
        // The placeholder is 8 characters long. The real path can be filled in only now, once the
        // save has chosen the name.
        message.replace(at, 8, src.dir.file(backup).native());
      }
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error(), message);
    }
    const std::string new_bytes = src.saved(edited);
    switch (c.outcome) {
      case Outcome::kOld:
        // For a new destination, "old" means no file at all, which the comparison of names has
        // already established.
        if (in_place) { EXPECT_TRUE(read_all(destination) == src.bytes); }
        break;
      case Outcome::kNew: EXPECT_TRUE(read_all(destination) == new_bytes); break;
      case Outcome::kInBackup: break;
    }
    // The cases that leave a backup are in-place saves, so it has to hold the source's original
    // bytes.
    if (c.backup_left) { EXPECT_TRUE(read_all(src.dir.file(backup)) == src.bytes); }
    if (!in_place) { EXPECT_TRUE(read_all(src.path) == src.bytes); }
  }
}

TEST(SaveDocument, AnExceptionDuringTheSaveStillDeletesTheTemporaryFile) {
  Source src;
  Seam fs(os_file_system());
  // An exception unwinds the saver instead of returning an error, so cleanup must not depend on
  // the ordinary error paths.
  fs.before_open_read = [] { throw std::runtime_error("injected"); };
  EXPECT_THROW((void)save_document(fs, snapshot_of(src.path), src.path, src.edited()), std::runtime_error);
  // Shows that the temporary file had been created before the exception; without this, the clean
  // folder below would prove nothing.
  EXPECT_EQ(fs.created.size(), 1u);
  EXPECT_EQ(names_in(src.dir.path()), std::set<std::string>{"Sales.qvd"});
  EXPECT_TRUE(read_all(src.path) == src.bytes);
}

// "-<pid>-<stamp>-<attempt><suffix>" after ".Sales.qvd.dravo".
struct SideName {
  uint64_t pid = 0;
  uint64_t stamp = 0;
  // No real attempt is negative, so the default returned for a name that does not fit also fails
  // the checks on the attempt number.
  int attempt = -1;
};

// Takes a side file's name apart, after checking that it lies in the given folder. Side files have
// to share the destination's folder because a rename works only within one file system. A name
// that does not fit is reported as a failure, but the test goes on.
SideName side_name(const Path& path, const Path& folder, std::string_view suffix) {
  EXPECT_EQ(path.parent_path(), folder);
  static const std::regex pattern(R"(\.Sales\.qvd\.dravo-(\d+)-(\d+)-(\d)(\.tmp|\.bak))");
  std::smatch m;
  // Kept in a variable because the match results point into this string and would dangle if it
  // were a temporary.
  const std::string name = path.filename().string();
  if (!std::regex_match(name, m, pattern) || m[4].str() != suffix) {
    ADD_FAILURE() << "unexpected name " << name;
    return {};
  }
  return {std::stoull(m[1]), std::stoull(m[2]), std::stoi(m[3])};
}

// Nanoseconds since the Unix epoch, the unit and clock of the stamps in side file names, so the
// two can be compared directly.
uint64_t now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(SaveDocument, TemporaryAndBackupFilesAreNamedAfterTheDestinationProcessAndTime) {
  Source src;
  Seam fs(os_file_system());
  // Clock readings on both sides of the save bracket the stamps, which cannot be predicted
  // exactly.
  const uint64_t before = now_ns();
  auto doc = save_document(fs, snapshot_of(src.path), src.path, src.edited());
  const uint64_t after = now_ns();
  ASSERT_TRUE(doc.has_value()) << doc.error();

  ASSERT_EQ(fs.created.size(), 1u);
  const SideName temp = side_name(fs.created[0], src.dir.path(), ".tmp");
  EXPECT_EQ(temp.pid, static_cast<uint64_t>(::getpid()));
  EXPECT_EQ(temp.attempt, 0);
  EXPECT_GE(temp.stamp, before);
  EXPECT_LE(temp.stamp, after);

  ASSERT_EQ(fs.linked.size(), 1u);
  // The backup is a second name for the old file and not a copy. The destination's name therefore
  // stays occupied until the rename below replaces it in one step.
  EXPECT_EQ(fs.linked[0].first, src.path);
  const SideName backup = side_name(fs.linked[0].second, src.dir.path(), ".bak");
  EXPECT_EQ(backup.pid, temp.pid);
  EXPECT_EQ(backup.attempt, 0);
  EXPECT_GE(backup.stamp, temp.stamp);  // taken anew when the backup is needed
  EXPECT_LE(backup.stamp, after);
  // One rename, over the destination's name.
  EXPECT_EQ(fs.renamed, (std::vector<std::pair<Path, Path>>{{fs.created[0], src.path}}));
}

TEST(SaveDocument, WhereNoHardLinkCanBeMadeTheDestinationMovesAsideFirst) {
  // These errors mean that a hard link is not possible here, so the saver changes its method.
  // Another error, such as the EIO of the "backup link" case above, ends the save instead.
  for (int error : {EPERM, EXDEV, ENOTSUP, EMLINK, ENOSYS}) {
    SCOPED_TRACE(os_error_text(error));
    Source src;
    FaultFileSystem faults;
    faults.fail(FsOp::kLink, os_error_text(error));
    Seam fs(faults);
    auto doc = save_document(fs, snapshot_of(src.path), src.path, src.edited());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(fs.linked.size(), 1u);
    ASSERT_EQ(fs.renamed.size(), 2u);
    // The move aside reuses the very name the refused link was meant to create. It must come
    // before the temporary file is moved in, or the rename would overwrite the old file while no
    // backup exists.
    EXPECT_EQ(fs.renamed[0], std::make_pair(src.path, fs.linked[0].second));
    EXPECT_EQ(fs.renamed[1], std::make_pair(fs.created[0], src.path));
    EXPECT_TRUE(read_all(src.path) == src.saved(src.edited()));
    EXPECT_EQ(names_in(src.dir.path()), std::set<std::string>{"Sales.qvd"});
  }
}

// A killed process leaves the files as its last completed call left them.
// Killed before each call of the save in turn, the destination's name must
// hold the old or the new file, complete, and nothing but side files of
// the save may be left beside it.
TEST(SaveDocument, AKillAtAnyMomentLeavesTheOldOrTheNewFileUnderTheName) {
  struct Case {
    const char* what;
    const char* destination;
    bool through_link;
  };
  const Case cases[] = {
      {"in place", "Sales.qvd", false},
      {"save as over another file", "Other.qvd", false},
      {"in place through a link", "Link.qvd", true},
  };
  // The names allow for Sales and Other but not Link: a save through a link puts its side files
  // beside the real file and names them after it.
  static const std::regex side_file(R"(\.(Sales|Other)\.qvd\.dravo-\d+-\d+-\d\.(tmp|bak))");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int moments = 0;
    // Each round starts from a fresh folder and lets one more call succeed than the last. The
    // rounds go on until a save returns a document, so the kill point walks through the whole
    // sequence.
    for (int kill = 0;; ++kill) {
      SCOPED_TRACE("killed after " + std::to_string(kill) + " calls");
      Source src;
      const Path destination = src.dir.file(c.destination);
      Path opened = src.path;
      if (c.through_link) {
        std::filesystem::create_symlink("Sales.qvd", destination);
        // The document is opened through the link as well, which makes this an in-place save
        // although the path differs from the real file's.
        opened = destination;
      } else if (destination != src.path) {
        testing::write_file(destination, "<other/>", "old data");
      }
      const std::string old_bytes = read_all(destination);
      const SaveSnapshot snapshot = snapshot_of(opened);

      FaultFileSystem fs;
      fs.kill_after(kill);
      auto doc = save_document(fs, snapshot, destination, src.edited());
      // exists follows links, so a link whose target has gone counts as no file.
      ASSERT_TRUE(std::filesystem::exists(destination)) << "no file under the destination's name";
      const std::string bytes = read_all(destination);
      EXPECT_TRUE(bytes == old_bytes || bytes == src.saved(src.edited())) << "a torn file of " << bytes.size();
      // A rename onto the link's own name would replace the link by a regular file and leave the
      // target with its old content.
      if (c.through_link) { EXPECT_TRUE(std::filesystem::is_symlink(destination)); }
      if (destination != src.path && !c.through_link) { EXPECT_TRUE(read_all(src.path) == src.bytes); }
      for (const std::string& name : names_in(src.dir.path())) {
        if (name != "Sales.qvd" && name != c.destination) {
          EXPECT_TRUE(std::regex_match(name, side_file)) << name;
        }
      }
      if (doc) break;
      ++moments;
      // Guards against an endless loop if no number of permitted calls lets the save finish.
      ASSERT_LT(kill, 200) << "the save never ends";
    }
    // If the kills had no effect, the first save would succeed and the loop would end having
    // tested nothing. This makes sure that the save was interrupted at many different points.
    EXPECT_GT(moments, 10);
  }
}

TEST(SaveDocument, ASaveThroughASymbolicLinkWritesTheFileItPointsToAndKeepsTheLink) {
  struct Case {
    const char* what;
    const char* opened;       // relative to the source's folder
    const char* destination;  // likewise
    const char* written;      // the file that holds the new bytes afterwards
  };
  const Case cases[] = {
      {"in place through a link in another folder", "links/Sales.qvd", "links/Sales.qvd", "Sales.qvd"},
      {"in place through a chain of links", "links/Chain.qvd", "links/Chain.qvd", "Sales.qvd"},
      {"save as onto a link", "Sales.qvd", "links/Out.qvd", "Out.qvd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source src;
    const Path links = src.dir.file("links");
    std::filesystem::create_directory(links);
    // Link targets are relative to the link's own folder. links/Chain.qvd leads to links/Sales.qvd
    // and from there to Sales.qvd one level up, so following a single link is not enough.
    std::filesystem::create_symlink("../Sales.qvd", links / "Sales.qvd");
    std::filesystem::create_symlink("Sales.qvd", links / "Chain.qvd");
    std::filesystem::create_symlink("../Out.qvd", links / "Out.qvd");
    testing::write_file(src.dir.file("Out.qvd"), "<other/>", "old data");
    const Path destination = src.dir.file(c.destination);

    auto doc = save_document(os_file_system(), snapshot_of(src.dir.file(c.opened)), destination, src.edited());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    // The document keeps the path the user chose, the link, though the bytes went to the file
    // behind it.
    EXPECT_EQ((*doc)->path, destination);
    const std::string new_bytes = src.saved(src.edited());
    EXPECT_TRUE(read_all(src.dir.file(c.written)) == new_bytes);
    EXPECT_TRUE(read_all(destination) == new_bytes);
    if (std::string_view(c.written) != "Sales.qvd") { EXPECT_TRUE(read_all(src.path) == src.bytes); }
    // The link texts are compared, not just what they lead to: a link rewritten as an absolute
    // path would reach the same file but fail here.
    EXPECT_EQ(std::filesystem::read_symlink(links / "Sales.qvd"), "../Sales.qvd");
    EXPECT_EQ(std::filesystem::read_symlink(links / "Chain.qvd"), "Sales.qvd");
    EXPECT_EQ(std::filesystem::read_symlink(links / "Out.qvd"), "../Out.qvd");
    // Both folders are listed, because a leftover side file could lie beside the link as well as
    // beside its target.
    EXPECT_EQ(names_in(src.dir.path()), (std::set<std::string>{"Sales.qvd", "Out.qvd", "links"}));
    EXPECT_EQ(names_in(links), (std::set<std::string>{"Sales.qvd", "Chain.qvd", "Out.qvd"}));
  }

  // A link to nothing is not followed to create a file where it points.
  Source src;
  const Path dangling = src.dir.file("Dangling.qvd");
  std::filesystem::create_symlink("Missing.qvd", dangling);
  FaultFileSystem fs;
  auto doc = save_document(fs, snapshot_of(src.path), dangling, src.edited());
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error(), "Не удалось найти файл, на который указывает ссылка: " + os_error_text(ENOENT));
  // The refusal comes before the first file is created, so neither the link's target nor a
  // temporary file appears.
  EXPECT_EQ(fs.calls(FsOp::kCreateExclusive), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(names_in(src.dir.path()), (std::set<std::string>{"Sales.qvd", "Dangling.qvd"}));
}

TEST(SaveDocument, AReplacedFileKeepsItsOwnerAndGroup) {
  // Without administrator rights the chown calls below would fail, so the test is skipped instead
  // of reporting a failure.
  if (::geteuid() != 0) GTEST_SKIP() << "only an administrator may give files to other users";
  struct Case {
    const char* what;
    const char* destination;
    bool exists;
    // Every origin has ids of its own, so a mix-up shows: 4321 comes from the source, 4322 from
    // the replaced destination, and a new file belongs to the running process even though its
    // source belongs to 4321.
    uid_t user;
    gid_t group;
  };
  // The source belongs to 4321:8765, an existing other destination to 4322:8766.
  const Case cases[] = {
      {"in place", "Sales.qvd", true, 4321, 8765},
      {"save as over another user's file", "Other.qvd", true, 4322, 8766},
      {"save as a new file", "New.qvd", false, ::geteuid(), ::getegid()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source src;
    ASSERT_EQ(::chown(src.path.c_str(), 4321, 8765), 0);
    const Path destination = src.dir.file(c.destination);
    if (c.exists && destination != src.path) {
      testing::write_file(destination, "<other/>", "old data");
      ASSERT_EQ(::chown(destination.c_str(), 4322, 8766), 0);
    }
    auto doc = save_document(os_file_system(), snapshot_of(src.path), destination, src.edited());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.user);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_TRUE(read_all(destination) == src.saved(src.edited()));
  }
}

TEST(SaveDocument, TheNextSaveDeletesSideFilesThatKilledSavesLeftADayAgo) {
  Source src;
  // Read once, so that all stamps and file times below are measured from the same moment.
  const uint64_t now = now_ns();
  constexpr uint64_t kSecond = 1'000'000'000;
  const uint64_t day = static_cast<uint64_t>(std::chrono::nanoseconds(kStaleSideFileAge).count());
  // One minute past the age limit, while the young stamp is one hour old and well inside it.
  const std::string old_stamp = std::to_string(now - day - 60 * kSecond);
  const std::string young_stamp = std::to_string(now - 3600 * kSecond);
  struct File {
    std::string name;
    // The stamp in the name and the time of the last write are varied separately because both must
    // be old. A hard-linked backup shares the old file's write time, so its name alone shows that
    // it is recent. A temporary file still being written has an old name but a fresh time.
    bool old_times;  // last written more than a day ago
    bool deleted;
  };
  const File files[] = {
      {".Sales.qvd.dravo-7-" + old_stamp + "-0.tmp", true, true},
      {".Gone.qvd.dravo-7-" + old_stamp + "-0.tmp", true, true},
      {".a-b.dravo-1.qvd.dravo-7-" + old_stamp + "-3.tmp", true, true},  // the name may hold anything
      {".Sales.qvd.dravo-7-" + old_stamp + "-2.bak", true, true},
      {".Sales.qvd.dravo-7-" + old_stamp + "-1.tmp", false, false},   // still being written
      {".Sales.qvd.dravo-7-" + young_stamp + "-0.bak", true, false},  // just linked to an old file
      {".Gone.qvd.dravo-7-" + old_stamp + "-0.bak", true, false},     // may be the only copy of Gone.qvd
      {"Sales.qvd.dravo-7-" + old_stamp + "-0.tmp", true, false},
      {".Sales.qvd.dravo-x-" + old_stamp + "-0.tmp", true, false},
      {".Sales.qvd.dravo-7-" + old_stamp + "-0.tmp.part", true, false},
      {".Sales.qvd.tmp", true, false},
      {"notes.tmp", true, false},
  };
  // The division drops the fraction of a second, which can only make the time older; the result is
  // at least 60 seconds past the limit.
  const timespec long_ago = {static_cast<time_t>((now - day) / kSecond - 60), 0};
  const timespec times[2] = {long_ago, long_ago};
  // Name and age both qualify for deletion, so what spares this entry is that it is a folder.
  const std::string folder = ".Dir.qvd.dravo-7-" + old_stamp + "-0.tmp";  // not a file
  std::set<std::string> expected{"Sales.qvd", folder};
  std::filesystem::create_directory(src.dir.file(folder));
  for (const File& f : files) {
    const Path path = src.dir.file(f.name);
    testing::write_file(path, "side", "");
    // Has to follow the write, which itself sets the modification time to now. Files without old
    // times simply keep that fresh time.
    if (f.old_times) { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0); }
    if (!f.deleted) expected.insert(f.name);
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, src.dir.file(folder).c_str(), times, 0), 0);

  auto doc = save_document(os_file_system(), snapshot_of(src.path), src.path, src.edited());
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // Checks both directions at once: a stale file left behind and a file deleted wrongly each make
  // the sets differ.
  EXPECT_EQ(names_in(src.dir.path()), expected);
  EXPECT_TRUE(read_all(src.path) == src.saved(src.edited()));
}

TEST(SaveDocument, TakenNamesMoveOnToTheNextAttemptUpToTen) {
  // Every temporary name exists already.
  {
    Source src;
    FaultFileSystem faults;
    // Every exclusive creation reports that the name exists, so the saver has to run through all
    // its attempts.
    faults.fail(FsOp::kCreateExclusive, os_error_text(EEXIST));
    Seam fs(faults);
    auto doc = save_document(fs, snapshot_of(src.path), src.path, src.edited());
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), "Не удалось подобрать имя временного файла");
    ASSERT_EQ(fs.created.size(), 10u);
    const SideName first = side_name(fs.created[0], src.dir.path(), ".tmp");
    for (int i = 0; i < 10; ++i) {
      const SideName n = side_name(fs.created[static_cast<size_t>(i)], src.dir.path(), ".tmp");
      EXPECT_EQ(n.attempt, i);
      EXPECT_EQ(n.stamp, first.stamp);  // taken once per save
    }
    EXPECT_TRUE(read_all(src.path) == src.bytes);
    EXPECT_EQ(names_in(src.dir.path()), std::set<std::string>{"Sales.qvd"});
  }
  // Every backup name exists already.
  {
    Source src;
    Seam fs(os_file_system());
    // Only lookups are answered falsely; no .bak file really exists. Temporary names do not end
    // this way, so the save gets as far as choosing a backup name.
    fs.taken = ".bak";
    auto doc = save_document(fs, snapshot_of(src.path), src.path, src.edited());
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), "Не удалось подобрать имя резервного файла");
    std::vector<int> attempts;
    for (const Path& p : fs.looked_up) {
      // The saver looks up other paths too, and side_name would report those as failures, so the
      // list is filtered first.
      if (p.native().ends_with(".bak")) attempts.push_back(side_name(p, src.dir.path(), ".bak").attempt);
    }
    EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // A taken name must be noticed by the lookup, before any link or rename could touch the file
    // that holds it.
    EXPECT_TRUE(fs.linked.empty());
    EXPECT_TRUE(fs.renamed.empty());
    EXPECT_TRUE(read_all(src.path) == src.bytes);
    // The new content had already been written to a temporary file by this point, so the clean
    // folder shows that it was deleted again.
    EXPECT_EQ(names_in(src.dir.path()), std::set<std::string>{"Sales.qvd"});
  }
}

TEST(SaveDocument, BadInputIsRefusedBeforeAnyFileIsCreated) {
  struct Case {
    const char* what;
    std::string destination;  // relative to the source's folder unless absolute; "" for the source
    // The size case pads the header with spaces to exactly kEditedHeaderLimit + 1 bytes, one more
    // than allowed.
    std::function<std::string(const std::string&)> edit;  // of the edited header
    const char* message;
  };
  auto same = [](const std::string& h) { return h; };
  // The rule follows the path library's idea of an extension: ".qvd" is a hidden file's name
  // without one, and "Copy.qvd/" ends in an empty file name, so both are refused like "Sales.txt".
  const char* kExtension = "Новый файл должен иметь расширение .qvd";
  const char* kNoFolder = "Папка назначения не существует";
  const Case cases[] = {
      {"txt", "Sales.txt", same, kExtension},
      {"no extension", "Sales", same, kExtension},
      {"only a leading dot", ".qvd", same, kExtension},
      {"longer extension", "Sales.qvdx", same, kExtension},
      {"trailing slash", "Copy.qvd/", same, kExtension},
      {"existing folder", "archive.qvd", same, "Путь назначения не является файлом"},
      {"missing folder", "missing/Copy.qvd", same, kNoFolder},
      {"folder is a file", "Sales.qvd/Copy.qvd", same, kNoFolder},
      {"bare file name", "@Copy.qvd", same, kNoFolder},
      {"file name not UTF-8", "Copy\xFF.qvd", same, "Некорректное имя файла назначения"},
      {"NUL in the header", "", [](const std::string& h) { return h + std::string(1, '\0'); },
       "XML-заголовок не может содержать нулевой байт"},
      {"header over 16 MiB", "", [](const std::string& h) { return h + std::string(kEditedHeaderLimit + 1 - h.size(), ' '); },
       "XML-заголовок превышает безопасный предел 16 МБ"},
      {"no closing tag", "", [](const std::string& h) { return h.substr(0, h.rfind("</QvdTableHeader>")); },
       "В XML отсутствует закрывающий тег QvdTableHeader"},
      {"trailing comment", "", [](const std::string& h) { return h + "<!-- edited -->"; },
       "После QvdTableHeader обнаружено постороннее содержимое"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source src;
    // The folder has the right extension, so it passes that check and is refused for not being a
    // file.
    std::filesystem::create_directory(src.dir.file("archive.qvd"));
    const std::set<std::string> names = names_in(src.dir.path());
    Path destination = c.destination.empty() ? src.path : src.dir.file(c.destination);
    // The "@" marks a destination to be used without the source's folder. "@Copy.qvd" becomes the
    // relative path "Copy.qvd", whose parent is empty and must not be taken to mean the current
    // folder.
    if (c.destination.starts_with("@")) destination = c.destination.substr(1);
    FaultFileSystem fs;
    auto doc = save_document(fs, snapshot_of(src.path), destination, c.edit(src.edited()));
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), c.message);
    EXPECT_EQ(fs.calls(FsOp::kCreateExclusive), 0);
    EXPECT_EQ(names_in(src.dir.path()), names);
    EXPECT_TRUE(read_all(src.path) == src.bytes);
  }
}

TEST(SaveDocument, ASourceTouchedAfterOpeningIsRefusedBeforeAnyFileIsCreated) {
  Source src;
  const SaveSnapshot snapshot = snapshot_of(src.path);
  // Moves only the modification time, so size and content give no hint of a change. Fractions are
  // dropped, but the difference is still over two seconds: 100.9 becomes 103.0.
  const timespec times[2] = {{0, UTIME_OMIT}, {snapshot.identity.modified->seconds + 3, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.path.c_str(), times, 0), 0);
  FaultFileSystem fs;
  // The destination is another file, which shows that the check protects the data being copied and
  // is not limited to in-place saves.
  auto doc = save_document(fs, snapshot, src.dir.file("Copy.qvd"), src.edited());
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error(), kSourceChangedMessage);
  EXPECT_EQ(fs.calls(FsOp::kCreateExclusive), 0);
  EXPECT_EQ(names_in(src.dir.path()), std::set<std::string>{"Sales.qvd"});
}

TEST(SaveDocument, RealSamplesSurviveARoundTripWithTheirDataAreasUnchanged) {
  const std::filesystem::path samples = DRAVO_SAMPLES_DIR;
  if (!std::filesystem::is_directory(samples)) GTEST_SKIP() << "no sample folder at " << samples;
  int saved = 0;
  for (const auto& e : std::filesystem::directory_iterator(samples)) {
    const Path path = e.path();
    auto identity = check_open_path(os_file_system(), path);
    // Files that the application would not open are passed over, so the folder may also hold other
    // things.
    if (!identity) continue;
    auto doc = read_document(os_file_system(), path, *identity);
    if (!doc) continue;  // a sample that is damaged on purpose
    SCOPED_TRACE(path.filename().string());
    // The result goes to a folder of its own, so the samples stay untouched and can be read again
    // for the comparison.
    TempDir out;
    const Path destination = out.file(path.filename().string());
    auto result = save_document(os_file_system(), snapshot_of(path), destination, (*doc)->header_text);
    ASSERT_TRUE(result.has_value()) << result.error();
    const std::string before = read_all(path);
    const std::string after = read_all(destination);
    // A sample's own header may not be in normalised form, so the saved one is compared with the
    // prepared text and not with the sample's bytes.
    const std::string header = must(prepare_header_text((*doc)->header_text));
    EXPECT_TRUE(after.substr(0, header.size() + 1) == header + std::string(1, '\0'));
    // Each file is cut after its own header and NUL. The two headers may differ in length, so the
    // data areas can start at different positions and still have to be identical.
    EXPECT_TRUE(after.substr(header.size() + 1) == before.substr((*doc)->header_size));
    EXPECT_EQ((*result)->header, (*doc)->header);
    ++saved;
  }
  // If every sample were passed over, the loop would check nothing and the test would still
  // succeed; at least one completed save is required.
  EXPECT_GT(saved, 0);
}

}  // namespace
}  // namespace dravo
