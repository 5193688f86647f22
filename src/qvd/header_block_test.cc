/*
 * Runs read_header_block over real files in a temporary directory and checks where it finds the
 * first NUL, which error text it gives, how often it reads and whether it closes the file. The
 * table test covers positions around the chunk and limit boundaries. The later tests go through
 * FaultFileSystem to make a read fail or come back short, and use its call and open-file counts as
 * evidence.
 */
#include "qvd/header_block.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fault_fs.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::FaultFileSystem;
using testing::FsOp;
using testing::TempDir;

// Spelled out apart from kHeaderSizeLimit, so changing the limit makes the boundary cases below
// fail.
constexpr size_t k16MiB = 16 * 1024 * 1024;

// A failed ASSERT leaves only this helper: the calling test is marked as failed but runs on.
// Binary mode keeps CR LF and NUL bytes as given.
void write_raw(const Path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

// `n` filler bytes, a NUL, then some data that must never be read as header.
std::string nul_after(size_t n) { return std::string(n, 'a') + '\0' + "\xFF data"; }

// Whether `header_size` is set picks the branch of the test; `error` is then ignored.
struct BlockCase {
  const char* name;
  std::string content;
  std::optional<size_t> header_size;  // expected on success: the NUL's position + 1
  std::string error;                  // expected on failure
};

TEST(ReadHeaderBlock, FindsTheFirstNulOrFails) {
  // Literals with a NUL inside pass their length, or std::string would stop at it. With full
  // reads, 256 chunks hold exactly 16 MiB, which is not yet over the limit, so one more chunk is
  // read: a NUL at offset 65,535 of it is accepted, one at 65,536 comes too late.
  const BlockCase cases[] = {
      {"empty file", "", {}, "В QVD не найден нулевой разделитель XML-заголовка"},
      {"no NUL at all", "<a>text</a>\r\n", {}, "В QVD не найден нулевой разделитель XML-заголовка"},
      {"NUL first", std::string("\0<a/>", 5), 1, ""},
      {"CR LF kept before the NUL", std::string("<a/>\r\n\0\0\0", 9), 7, ""},
      {"NUL inside an element", std::string("<a><Table\0Name>", 15), 10, ""},
      {"NUL last in the first chunk", nul_after(65'535), 65'536, ""},
      {"NUL first in the second chunk", nul_after(65'536), 65'537, ""},
      {"NUL in the chunk after 16 MiB", nul_after(k16MiB + 100), k16MiB + 101, ""},
      {"NUL last in the chunk after 16 MiB", nul_after(k16MiB + 65'535), k16MiB + 65'536, ""},
      {"NUL one chunk too late", nul_after(k16MiB + 65'536), {},
       "XML-заголовок QVD превышает безопасный предел 16 МБ"},
      {"20 MiB without NUL", std::string(20 * 1024 * 1024, 'a'), {},
       "XML-заголовок QVD превышает безопасный предел 16 МБ"},
      {"lone 0xFF before the NUL", std::string("<a>\xFF</a>\0", 9), {},
       "XML-заголовок QVD не является корректным UTF-8"},
      {"truncated sequence at the NUL", std::string("<a>\xD0\0\x90", 6), {},
       "XML-заголовок QVD не является корректным UTF-8"},
  };
  TempDir dir;
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Path path = dir.file("f.qvd");
    write_raw(path, c.content);
    FaultFileSystem fs;
    auto block = read_header_block(fs, path);
    // Stands before the branch, so it covers failing reads as well as successful ones.
    EXPECT_EQ(fs.open_files(), 0);
    if (c.header_size) {
      ASSERT_TRUE(block.has_value()) << block.error();
      EXPECT_EQ(block->header_size, *c.header_size);
      // Compared as a whole but not printed: the texts run to megabytes.
      EXPECT_TRUE(block->header_text == std::string_view(c.content).substr(0, *c.header_size - 1));
    } else {
      ASSERT_FALSE(block.has_value());
      EXPECT_EQ(block.error(), c.error);
    }
  }
}

TEST(ReadHeaderBlock, MissingFileGivesTheOsReason) {
  TempDir dir;
  auto block = read_header_block(os_file_system(), dir.file("missing.qvd"));
  ASSERT_FALSE(block.has_value());
  EXPECT_EQ(block.error(),
            "Не удалось открыть QVD для чтения заголовка: No such file or directory (os error 2)");
}

TEST(ReadHeaderBlock, ReadFailureIsReportedAndTheFileClosed) {
  TempDir dir;
  const Path path = dir.file("f.qvd");
  write_raw(path, nul_after(100'000));
  FaultFileSystem fs;
  // One read succeeds first. It brings 16 KiB of filler without the NUL, which forces the second
  // read.
  fs.fail(FsOp::kRead, "Input/output error (os error 5)", /*after=*/1);  // the second chunk
  auto block = read_header_block(fs, path);
  ASSERT_FALSE(block.has_value());
  EXPECT_EQ(block.error(), "Не удалось прочитать заголовок QVD: Input/output error (os error 5)");
  // The failed read is not tried again.
  EXPECT_EQ(fs.calls(FsOp::kRead), 2);
  EXPECT_EQ(fs.open_files(), 0);
}

TEST(ReadHeaderBlock, ShortReadsAreChunksOfTheirOwn) {
  TempDir dir;
  const Path path = dir.file("f.qvd");
  write_raw(path, nul_after(70'000) + std::string(200'000, 'd'));
  FaultFileSystem fs;
  // The 70,000 filler bytes take 70 reads of 1000, and the NUL is the first byte of the 71st.
  fs.limit_reads(1000);
  auto block = read_header_block(fs, path);
  ASSERT_TRUE(block.has_value()) << block.error();
  EXPECT_EQ(block->header_size, 70'001u);
  // One read per chunk, and none past the chunk that holds the NUL.
  EXPECT_EQ(fs.calls(FsOp::kRead), 71);
  EXPECT_EQ(fs.open_files(), 0);
}

}  // namespace
}  // namespace dravo
