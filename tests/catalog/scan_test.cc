// The folder scan: walk, limits, reading, sorting and progress events.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_support.h"
#include "support/fault_fs.h"
#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using testing::Event;
using testing::EventLog;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::OrderedFs;
using testing::TempDir;

// Builds real folder trees, runs scan_catalog over them and checks what comes back: the folder,
// file and issue lists, the error for a root that cannot be scanned, and the progress events. The
// relative_paths overloads and issue_list reduce a result to plain strings, so that one comparison
// covers the content and the order of a list. EventLog supplies the sink and keeps the events it
// gets. Tests whose expectations rest on the walk order go through OrderedFs, and those that count
// open files or reads go through FaultFileSystem.
std::vector<std::string> relative_paths(const std::vector<CatalogFolder>& v) {
  std::vector<std::string> out;
  for (const auto& f : v) out.push_back(f.relative_path);
  return out;
}

std::vector<std::string> relative_paths(const std::vector<CatalogEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.relative_path);
  return out;
}

std::vector<std::pair<std::string, std::string>> issue_list(const std::vector<CatalogIssue>& v) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& i : v) out.emplace_back(i.path, i.message);
  return out;
}

// Leaves a socket node at the path. bind creates the node and closing the descriptor does not
// remove it, so the tree keeps an entry that is not a regular file.
void make_socket(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy below leaves out the terminating zero and relies on the zeroed struct for it, so a
  // path that would fill sun_path completely is refused too.
  if (path.native().size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  ::close(fd);
  // The result is checked only after the close, so a failed bind does not leak the descriptor.
  if (bound != 0) throw std::runtime_error("bind failed");
}

TEST(ScanCatalog, RootThatIsMissingOrNotAFolderFailsWithoutEvents) {
  TempDir dir;
  testing::write_small_qvd(dir.file("a.qvd"));
  struct Case {
    fs::path root;
    std::string message;
  };
  const Case cases[] = {
      {dir.file("missing"), "Не удалось открыть выбранную папку: No such file or directory (os error 2)"},
      {dir.file("a.qvd"), "Выбранный путь не является папкой"},
  };
  for (const Case& c : cases) {
    EventLog log("s", c.root.string());
    auto r = scan_catalog(os_file_system(), c.root, "s", log.sink());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
    // Not even the opening "discovering" event may be sent, so the root has to be checked before
    // the sink is first called.
    EXPECT_TRUE(log.events().empty());
  }
}

TEST(ScanCatalog, EmptyFolderGivesTheRootAloneAndThreeEvents) {
  TempDir dir;
  const fs::path root = dir.file("Пусто");
  fs::create_directory(root);
  EventLog log("id-1", root.string());
  auto r = scan_catalog(os_file_system(), root, "id-1", log.sink());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->root_path, root.string());
  EXPECT_EQ(r->root_name, "Пусто");
  ASSERT_EQ(r->folders.size(), 1u);
  EXPECT_EQ(r->folders[0].path, root.string());
  EXPECT_EQ(r->folders[0].relative_path, "");
  EXPECT_EQ(r->folders[0].name, "Пусто");
  EXPECT_TRUE(r->qvds.empty());
  EXPECT_TRUE(r->issues.empty());
  const std::string at = root.string();
  // An event holds the stage, files found, files processed, folders, issues and the current path.
  // The folder count goes from 0 to 1 because the root itself counts once it is walked.
  EXPECT_EQ(log.events(), (std::vector<Event>{{"discovering", 0, 0, 0, 0, at},
                                              {"reading", 0, 0, 1, 0, at},
                                              {"done", 0, 0, 1, 0, at}}));

  // A page that cannot take events does not stop the scan.
  int calls = 0;
  auto failing = scan_catalog(os_file_system(), root, "id-2", [&calls](const ScanProgress&) {
    ++calls;
    throw std::runtime_error("the page is gone");
  });
  EXPECT_TRUE(failing.has_value());
  // All three events are still offered: a sink that throws on the first one is called again for
  // the next.
  EXPECT_EQ(calls, 3);
}

// Names by extension, links, unreadable folders, files that are not QVDs
// or not files at all, and the order of every list.
TEST(ScanCatalog, TreeOfEdgeCasesThroughALinkedRoot) {
  TempDir dir;
  const fs::path tree = dir.file("tree");
  for (const char* sub : {"a", "B", "locked"}) fs::create_directories(tree / sub);
  // Four of these eight become entries. "c.qvd.bak" and "d.qvdx" have other extensions, ".qvd" is
  // a bare name without an extension, and "locked/in.qvd" lies in a folder that cannot be listed.
  for (const char* name : {"A.QVD", "b.Qvd", "a/z.qvd", "B/a.qvd", "c.qvd.bak", "d.qvdx", ".qvd", "locked/in.qvd"}) {
    testing::write_small_qvd(tree / name);
  }
  std::string width = testing::header_xml(testing::small_table("W"));
  // 12 is the length of the text searched for. If the fixture ever stops containing it, find gives
  // npos and replace throws, so the test cannot go on with an undamaged header. The file is still
  // expected as an entry: a bad bit width does not keep a table out of the catalog.
  width.replace(width.find("<BitWidth>8<"), 12, "<BitWidth>n/a<");
  testing::write_file(tree / "width.qvd", width, testing::small_data());
  std::ofstream(tree / "x.qvd") << "not a table file";
  // Opening a fifo for reading normally blocks until a writer comes, and none does here, so a scan
  // that opened it that way would hang.
  ASSERT_EQ(::mkfifo((tree / "pipe.qvd").c_str(), 0600), 0);
  make_socket(tree / "sock.qvd");
  // Links inside the tree are never followed, to folders or to files.
  const fs::path outside = dir.file("outside");
  fs::create_directory(outside);
  // Followed links would show up as "linked/1.qvd" and "linked/2.qvd" in the file list and as a
  // fifth folder.
  for (const char* name : {"1.qvd", "2.qvd"}) testing::write_small_qvd(outside / name);
  fs::create_directory_symlink(outside, tree / "linked");
  fs::create_symlink(tree / "A.QVD", tree / "link.qvd");
  // The root itself may be a link.
  const fs::path root = dir.file("root-link");
  fs::create_directory_symlink(tree, root);

  FaultFileSystem counting;
  OrderedFs ordered(counting);
  // The refusal comes from the wrapper and not from file modes, so it also holds when the tests
  // run as root. The path goes through the link, as the scan itself spells it.
  ordered.unreadable.insert(root / "locked");
  EventLog log("s", root.string());
  auto r = scan_catalog(ordered, root, "s", log.sink());
  ASSERT_TRUE(r.has_value()) << r.error();
  // Files that ended as issues must have been closed as well as those that became entries.
  EXPECT_EQ(counting.open_files(), 0);

  EXPECT_EQ(r->root_name, "root-link");
  // Case is ignored in the order: by plain bytes "B" would come before "a". The locked folder
  // stays in the list although its content is an issue.
  EXPECT_EQ(relative_paths(r->folders), (std::vector<std::string>{"", "a", "B", "locked"}));
  EXPECT_EQ(r->folders[2].path, (root / "B").string());
  EXPECT_EQ(r->folders[2].name, "B");
  // With case ignored, "a.qvd" and "a/z.qvd" first differ at the second character, and "." sorts
  // before "/". The same puts "b.Qvd" before "B/a.qvd".
  EXPECT_EQ(relative_paths(r->qvds),
            (std::vector<std::string>{"A.QVD", "a/z.qvd", "b.Qvd", "B/a.qvd", "width.qvd"}));
  // Paths keep the link the user chose as their root and are not resolved to the tree behind it.
  EXPECT_EQ(r->qvds[1].path, (root / "a/z.qvd").string());
  EXPECT_EQ(r->qvds[1].folder, "a");
  EXPECT_EQ(r->qvds[0].folder, "");
  EXPECT_EQ(r->qvds[4].table_name, "W");
  const std::string s = root.string();
  EXPECT_EQ(issue_list(r->issues),
            (std::vector<std::pair<std::string, std::string>>{
                {s + "/locked", "Не удалось прочитать папку: Permission denied (os error 13)"},
                {s + "/pipe.qvd", "Путь не является обычным файлом"},
                {s + "/sock.qvd", "Путь не является обычным файлом"},
                {s + "/x.qvd", "В QVD не найден нулевой разделитель XML-заголовка"},
            }));

  std::vector<Event> events = log.events();
  // Two events open the scan, one follows for each of the 8 files found, and "done" ends it. The 8
  // are the 5 entries plus the fifo, the socket and the file without a header.
  ASSERT_EQ(events.size(), 2u + 8u + 1u);
  EXPECT_EQ(events.front(), (Event{"discovering", 0, 0, 0, 0, s}));
  // The one issue known before reading starts is the locked folder; the three bad files are found
  // out only while reading.
  EXPECT_EQ(events[1], (Event{"reading", 8, 0, 4, 1, s}));
  EXPECT_EQ(events.back(), (Event{"done", 8, 8, 4, 4, s}));
  std::vector<uint64_t> processed;
  for (size_t i = 2; i + 1 < events.size(); ++i) {
    const auto& [stage, found, k, folders, issues, current] = events[i];
    EXPECT_EQ(stage, "reading");
    EXPECT_EQ(found, 8u);
    EXPECT_EQ(folders, 4u);
    // The current path is the folder of a file being read. "locked" cannot appear, since no file
    // was found in it.
    EXPECT_TRUE(current == s || current == s + "/a" || current == s + "/B") << current;
    // The last count comes after every file is in its list.
    if (k == 8) {
      // One folder issue and three file issues. For lower counts the number depends on which files
      // happened to be finished, so it is left unchecked.
      EXPECT_EQ(issues, 4u);
    }
    processed.push_back(k);
  }
  // One event a file; a count that arrives late is raised to the last one
  // sent, so the counts never go back.
  EXPECT_EQ(processed.size(), 8u);
  EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end()));
  EXPECT_EQ(processed.back(), 8u);
}

// A name that is not UTF-8 would be shown by a lossy text that may name
// another file: such a file or folder is an issue, never an entry.
TEST(ScanCatalog, NamesThatAreNotUtf8AreIssuesNeverEntries) {
  TempDir dir;
  const fs::path root = dir.path();
  // The byte 0xFF occurs in no UTF-8 text, so the lossy form of this name is exactly the name of
  // the next file. The table names tell which of the two was read.
  testing::write_small_qvd(root / "sales\xFF.qvd", "Hidden");
  testing::write_small_qvd(root / "sales\uFFFD.qvd", "Lossy twin");
  std::ofstream(root / "notes\xFF.txt") << "not a QVD, not reported";
  fs::create_directory(root / "old\xFE");
  // The file's own name is valid, but its path leads through the bad folder, so it gives neither
  // an entry nor an issue of its own.
  testing::write_small_qvd(root / "old\xFE" / "in.qvd");
  fs::create_directory(root / "old\uFFFD");

  EventLog log("s", root.string());
  auto r = scan_catalog(os_file_system(), root, "s", log.sink());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(relative_paths(r->folders), (std::vector<std::string>{"", "old\uFFFD"}));
  ASSERT_EQ(relative_paths(r->qvds), (std::vector<std::string>{"sales\uFFFD.qvd"}));
  EXPECT_EQ(r->qvds[0].table_name, "Lossy twin");
  const std::string s = root.string();
  EXPECT_EQ(issue_list(r->issues),
            (std::vector<std::pair<std::string, std::string>>{
                {s + "/old\uFFFD",
                 "Имя папки не является корректным текстом UTF-8, поэтому её файлы нельзя открыть из каталога. "
                 "Переименуйте папку, чтобы её содержимое появилось в каталоге"},
                {s + "/sales\uFFFD.qvd",
                 "Имя файла не является корректным текстом UTF-8, поэтому файл нельзя открыть из каталога. "
                 "Переименуйте файл, чтобы он появился в каталоге"},
            }));
  // Only the twin counts as found and processed. The two folders are the root and the valid twin,
  // and the two issues are the misnamed file and folder.
  EXPECT_EQ(log.events().back(), (Event{"done", 1, 1, 2, 2, s}));
}

TEST(ScanCatalog, WalkIsDepthFirstLastListedFirstWithAnEventEvery25Folders) {
  TempDir dir;
  const fs::path root = dir.path();
  // Counting from 100 keeps the numbers at three digits, so name order and number order agree.
  for (int i = 0; i < 14; ++i) fs::create_directories(root / "a" / ("a" + std::to_string(100 + i)));
  for (int i = 0; i < 13; ++i) fs::create_directories(root / "b" / ("b" + std::to_string(100 + i)));
  OrderedFs ordered;
  EventLog log("s", root.string());
  auto r = scan_catalog(ordered, root, "s", log.sink());
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->folders.size(), 30u);
  EXPECT_EQ(r->folders[1].relative_path, "a");
  EXPECT_EQ(r->folders[2].relative_path, "a/a100");
  // The result is sorted, unlike the walk: the root is 0, "a" is 1, its 14 children are 2 to 15,
  // so "b" comes at 16.
  EXPECT_EQ(r->folders[16].relative_path, "b");
  // root, b, b112 … b100, a, a113 … : the 25th folder walked is a105.
  const std::string s = root.string();
  // The root, "b" and its 13 children make 15 and "a" is the 16th. a113 is then the 17th, which
  // puts a105 at 25. The five folders after it cause no event, and the total of 30 shows up with
  // "reading".
  EXPECT_EQ(log.events(), (std::vector<Event>{{"discovering", 0, 0, 0, 0, s},
                                              {"discovering", 0, 0, 25, 0, s + "/a/a105"},
                                              {"reading", 0, 0, 30, 0, s},
                                              {"done", 0, 0, 30, 0, s}}));
}

TEST(ScanCatalog, DiscoveryEventsEvery100FilesAndReadingEventsEveryStep) {
  struct Walked {
    uint64_t qvds;
    uint64_t folders;
    std::string folder;
  };
  struct Case {
    std::vector<std::pair<std::string, int>> folders;  // files in each; walked last to first
    // Files per reading event for this total: 2 for the 450 files of the first case, 1 for the 150
    // of the second.
    size_t step;
    std::vector<Walked> discovered;  // the walk's events after the first
  };
  // In the first case z brings 99 files and no event, y makes it 100 at the third folder, and x
  // adds 350 in one go. In the second the event says 150 and not 100, so the count is looked at
  // once a folder, not at each file.
  const Case cases[] = {
      // 99 new files are no reason for an event, 100 are.
      {{{"x", 350}, {"y", 1}, {"z", 99}}, 2, {{100, 3, "/y"}, {450, 4, "/x"}}},
      {{{"", 150}}, 1, {{150, 1, ""}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path root = dir.path();
    uint64_t n = 0;
    for (const auto& [folder, count] : c.folders) {
      fs::create_directories(root / folder);
      for (int i = 0; i < count; ++i) testing::write_small_qvd(root / folder / ("f" + std::to_string(i) + ".qvd"));
      n += static_cast<uint64_t>(count);
    }
    SCOPED_TRACE(n);
    OrderedFs ordered;
    // Events dwell a little in the sink, so overlapping calls would show.
    EventLog log("s", root.string(), std::chrono::microseconds(200));
    auto r = scan_catalog(ordered, root, "s", log.sink());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->qvds.size(), n);
    EXPECT_TRUE(r->issues.empty());

    const std::string s = root.string();
    const uint64_t folders = r->folders.size();
    std::vector<Event> expected{{"discovering", 0, 0, 0, 0, s}};
    for (const Walked& w : c.discovered) expected.emplace_back("discovering", w.qvds, 0, w.folders, 0, s + w.folder);
    expected.emplace_back("reading", n, 0, folders, 0, s);
    std::vector<Event> events = log.events();
    // The "done" event must follow the expected ones; this also keeps the range built below inside
    // the vector.
    ASSERT_GT(events.size(), expected.size());
    EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(events.back(), (Event{"done", n, n, folders, 0, s}));

    std::vector<uint64_t> processed;
    for (size_t i = expected.size(); i + 1 < events.size(); ++i) {
      EXPECT_EQ(std::get<0>(events[i]), "reading");
      processed.push_back(std::get<2>(events[i]));
    }
    // One event a step, in whatever order the threads finish; a count
    // that arrives late is raised to the last one sent, never shown lower.
    EXPECT_EQ(processed.size(), n / c.step);
    EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end()));
    // This holds for raised counts too, since they take the value of an event already sent.
    for (uint64_t k : processed) EXPECT_EQ(k % c.step, 0u) << k;
    // The integer division rounds down to the last full step: 450 files at step 2 end at 450,
    // while 451 would end there as well.
    EXPECT_EQ(processed.back(), n / c.step * c.step);
  }
}

TEST(ScanCatalog, LimitsEndTheWalkWithOneIssue) {
  TempDir dir;
  const fs::path root = dir.path();
  for (const char* sub : {"0sub", "a", "b", "c"}) fs::create_directory(root / sub);
  for (const char* name : {"1.qvd", "2.qvd", "3.qvd", "0sub/4.qvd", "c/5.qvd"}) testing::write_small_qvd(root / name);
  const std::string s = root.string();
  struct Case {
    ScanLimits limits;
    std::vector<std::string> folders;
    std::vector<std::string> qvds;
    std::pair<std::string, std::string> issue;
  };
  // The limits are given as folders, then files. In the first case "0sub" is still waiting when
  // the walk ends, so "4.qvd" is missing without an issue of its own. The single issue names the
  // first path that no longer fitted.
  const Case cases[] = {
      // Walk: root, c, b, then a would be the fourth.
      {{3, 100}, {"", "b", "c"}, {"1.qvd", "2.qvd", "3.qvd", "c/5.qvd"},
       {s + "/a", "Достигнут предел сканирования: 3 папок"}},
      // The third file of the root ends the walk: no folder below is walked.
      {{100, 2}, {""}, {"1.qvd", "2.qvd"}, {s + "/3.qvd", "Достигнут предел сканирования: 2 QVD"}},
  };
  for (const Case& c : cases) {
    OrderedFs ordered;
    EventLog log("s", s);
    auto r = scan_catalog(ordered, root, "s", log.sink(), c.limits);
    // Reaching a limit is not a failure: what was found so far is read and returned.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(relative_paths(r->folders), c.folders);
    EXPECT_EQ(relative_paths(r->qvds), c.qvds);
    EXPECT_EQ(issue_list(r->issues), (std::vector<std::pair<std::string, std::string>>{c.issue}));
    // The file that broke the limit is not counted as found, so found and processed both equal the
    // entries.
    const uint64_t n = c.qvds.size();
    EXPECT_EQ(log.events().back(), (Event{"done", n, n, c.folders.size(), 1, s}));
  }
  EXPECT_EQ(ScanLimits{}.folders, 100'000u);
  EXPECT_EQ(ScanLimits{}.qvds, 50'000u);
}

TEST(ScanCatalog, ReadsOnlyTheHeaderOfAHugeFile) {
  TempDir dir;
  constexpr uint64_t kRows = uint64_t{2} << 30;  // a 2 GiB row block, never written
  const fs::path file = dir.file("huge.qvd");
  const std::string header = testing::header_xml(testing::small_table("Huge", kRows));
  testing::write_file(file, header, testing::small_data(0));
  // The size is the header, its closing zero byte, the 3 bytes before the row block, and one byte
  // per row. Growing the file this way makes the missing part read as zeros without writing it.
  fs::resize_file(file, header.size() + 1 + 3 + kRows);

  FaultFileSystem counting;
  // An empty sink is allowed; the scan then runs without reporting.
  auto r = scan_catalog(counting, dir.path(), "s", {});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->qvds.size(), 1u) << (r->issues.empty() ? "" : r->issues[0].message);
  EXPECT_EQ(r->qvds[0].row_count, kRows);
  EXPECT_EQ(r->qvds[0].file_size, header.size() + 1 + 3 + kRows);
  // One read of the first chunk, which holds the whole header.
  EXPECT_EQ(counting.calls(FsOp::kRead), 1);
  EXPECT_EQ(counting.calls(FsOp::kReadAt), 0);
  EXPECT_EQ(counting.calls(FsOp::kSeek), 0);
}

}  // namespace
}  // namespace dravo
