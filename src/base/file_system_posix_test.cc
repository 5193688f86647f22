/*
 * Checks reads of several pieces of one open file against two yardsticks: single reads through the
 * same file object, and the bytes the test itself wrote. Each test writes its content into a
 * temporary directory, opens it through os_file_system() and passes buffers it owns to read_many.
 * The first compares counts, bytes and errors piece by piece, then the file position; the second
 * lets four threads share one file object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/file_system.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

// Reads of several pieces give what a read of each piece alone gives:
// whole pieces, pieces cut by the end of the file or past it, empty ones,
// pieces that overlap, more pieces than go in one request, and an offset
// no file can have, which fails as it does alone.
TEST(PosixReadFile, ReadsOfManyPiecesGiveWhatEachReadAloneGives) {
  testing::TempDir dir;
  const Path path = dir.file("pieces.bin");
  std::string content(50'000, '\0');
  // The fixed seed gives the same content and the same random pieces below on each run.
  std::mt19937 rng(15);
  for (char& c : content) c = static_cast<char>(rng());
  // The stream is a temporary, so it is flushed and closed when this statement ends, before the
  // file is opened for reading.
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

  auto file = os_file_system().open_read(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  auto check = [&](const std::vector<std::pair<uint64_t, size_t>>& asked) {
    std::vector<std::vector<std::byte>> many(asked.size()), alone(asked.size());
    std::vector<ReadPiece> pieces;
    for (size_t i = 0; i < asked.size(); ++i) {
      // Both buffers start with the same filler, so comparing them whole also covers the bytes
      // behind a short read.
      many[i].assign(asked[i].second, std::byte{0x5A});
      alone[i].assign(asked[i].second, std::byte{0x5A});
      pieces.push_back({asked[i].first, many[i]});
    }
    const std::vector<Result<size_t>> got = (*file)->read_many(pieces);
    // A failed ASSERT leaves only this lambda; the later checks still run.
    ASSERT_EQ(got.size(), asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
      SCOPED_TRACE("piece " + std::to_string(i) + " at " + std::to_string(asked[i].first));
      const Result<size_t> one = (*file)->read_at(asked[i].first, alone[i]);
      ASSERT_EQ(got[i].has_value(), one.has_value());
      if (one) {
        EXPECT_EQ(*got[i], *one);
        EXPECT_EQ(many[i], alone[i]);
      } else {
        EXPECT_EQ(got[i].error(), one.error());
      }
    }
  };
  // With 50'000 bytes in the file, the second piece can get only 10'000; the last two start at the
  // end and past it.
  check({{0, 4096}, {40'000, 20'000}, {49'999, 1}, {50'000, 10}, {70'000, 10}});
  check({{100, 0}, {100, 200}, {150, 200}, {0, 50'000}});
  // The middle offset is 2^63, too large for a signed 64-bit offset; its neighbours must still get
  // their own results.
  check({{1, 1}, {static_cast<uint64_t>(INT64_MAX) + 1, 8}, {2, 7}});
  for (int round = 0; round < 20; ++round) {
    std::vector<std::pair<uint64_t, size_t>> asked(1 + rng() % 20);
    for (auto& [offset, size] : asked) {
      offset = rng() % 52'000;
      size = rng() % 9'000;
    }
    check(asked);
  }
  // The position stays where it was.
  ASSERT_TRUE((*file)->seek(10).has_value());
  std::vector<std::byte> a(5), b(5), next(3);
  (*file)->read_many(std::vector<ReadPiece>{{30'000, a}, {40'000, b}});
  ASSERT_EQ((*file)->read(next), 3u);
  EXPECT_EQ(std::memcmp(next.data(), content.data() + 10, 3), 0);
}

// Threads read at once, each through its own means.
TEST(PosixReadFile, ThreadsReadManyPiecesAtOnce) {
  testing::TempDir dir;
  const Path path = dir.file("threads.bin");
  std::string content(20'000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  auto file = os_file_system().open_read(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the counts are read only
  // after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        std::vector<std::byte> a(300), b(500);
        // At most 3 * 1000 + 199 * 37 = 10'363, so both pieces end inside the file; they overlap
        // by 200 bytes.
        const uint64_t at = static_cast<uint64_t>((t * 1000 + round * 37) % 19'000);
        auto got = (*file)->read_many(std::vector<ReadPiece>{{at, a}, {at + 100, b}});
        if (!got[0] || !got[1] || std::memcmp(a.data(), content.data() + at, std::min<size_t>(300, *got[0])) != 0 ||
            std::memcmp(b.data(), content.data() + at + 100, std::min<size_t>(500, *got[1])) != 0) {
          ++wrong[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace dravo
