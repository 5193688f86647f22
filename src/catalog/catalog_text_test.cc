// Path texts, QVD names and sort keys of the catalogue.

#include "catalog/catalog_text.h"

#include <gtest/gtest.h>

#include "catalog/catalog.h"

namespace dravo {
namespace {

TEST(CatalogText, RelativeTextOfPathsUnderTheRootAndElsewhere) {
  struct Case {
    const char* root;
    const char* path;
    const char* relative;
  };
  const Case cases[] = {
      {"/data", "/data", ""},
      {"/data", "/data/a.qvd", "a.qvd"},
      {"/data", "/data/x/y/b.qvd", "x/y/b.qvd"},
      {"/data/", "/data/x/b.qvd", "x/b.qvd"},          // the root as typed, with a trailing "/"
      {"/data//sub/.", "/data/sub/b.qvd", "b.qvd"},   // repeated separators and "." do not count
      {"data", "data/x/b.qvd", "x/b.qvd"},
      {"./data", "./data/b.qvd", "b.qvd"},
      {"/data", "/database/b.qvd", "/database/b.qvd"},  // a longer name is not under the root
      {"/data", "data/b.qvd", "data/b.qvd"},            // relative is never under absolute
      {"/data", "/data/x\\y.qvd", "x\\y.qvd"},          // "\" is part of a name here, not a separator
      {"/data", "/data/bad\xFF/b.qvd", "bad\xEF\xBF\xBD/b.qvd"},
      {"/", "/a/b.qvd", "a/b.qvd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relative_text(c.root, c.path), c.relative) << c.root << " | " << c.path;
  }
}

TEST(CatalogText, DisplayNameIsTheLastValidComponentOrTheWholePath) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/data/Продажи.qvd", "Продажи.qvd"},
      {"/data/sub/", "sub"},
      {"/", "/"},
      {"/data/..", "/data/.."},
      {".", "."},
      {"/data/bad\xFF", "/data/bad\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_name(c.path), c.name) << c.path;
  EXPECT_EQ(path_text("/x/\xC3(.qvd"), "/x/\xEF\xBF\xBD(.qvd");
}

TEST(CatalogText, FolderOfARelativeText) {
  EXPECT_EQ(folder_of("a.qvd"), "");
  EXPECT_EQ(folder_of("x/a.qvd"), "x");
  EXPECT_EQ(folder_of("x/y/a.qvd"), "x/y");
  EXPECT_EQ(folder_of("./a.qvd"), "");
}

TEST(CatalogText, ProgressCountsNeverGoBack) {
  ScanProgress last{"s", "/r", "reading", 10, 3, 4, 2, "/r/a"};
  ScanProgress late{"s", "/r", "reading", 10, 2, 4, 1, "/r/b"};
  keep_counts_rising(late, last);
  EXPECT_EQ(late.processed_qvds, 3u);
  EXPECT_EQ(late.issue_count, 2u);
  EXPECT_EQ(late.current_directory, "/r/b");
  ScanProgress ahead{"s", "/r", "done", 10, 10, 4, 5, "/r"};
  keep_counts_rising(ahead, last);
  EXPECT_EQ(ahead.processed_qvds, 10u);
  EXPECT_EQ(ahead.issue_count, 5u);
}

TEST(CatalogText, SortKeysAreFullUnicodeLowerCase) {
  EXPECT_EQ(lower_sort_key("B/Отчёт.QVD"), "b/отчёт.qvd");
  EXPECT_EQ(lower_sort_key("ÀÉÎ"), "àéî");
  // Full (not simple) lower-casing: İ becomes i and a combining dot.
  EXPECT_EQ(lower_sort_key("\u0130"), "i\u0307");
  // Root rules, not Turkish ones: I is i.
  EXPECT_EQ(lower_sort_key("I"), "i");
  EXPECT_EQ(lower_sort_key("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // a word-final sigma takes its final form
  EXPECT_EQ(lower_sort_key(""), "");
  EXPECT_LT(lower_sort_key("a/z.qvd"), lower_sort_key("B/a.qvd"));
}

TEST(CatalogText, ReadingThreadsFollowFilesAndHardware) {
  struct Case {
    size_t files;
    unsigned hardware;
    unsigned threads;
  };
  const Case cases[] = {
      {0, 16, 1}, {1, 16, 1}, {5, 16, 5}, {100, 16, 8}, {100, 2, 2}, {100, 0, 4}, {3, 0, 3}, {100, 8, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reading_thread_count(c.files, c.hardware), c.threads) << c.files << " files, " << c.hardware;
  }
}

}  // namespace
}  // namespace dravo
