// Both save commands through a real dravo-cli process, and a save that is
// killed half-way.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/cli_process.h"
#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using nlohmann::json;
using testing::CliProcess;
using testing::FixtureField;
using testing::FixtureTable;
using testing::TempDir;

// Sends one request as a line of JSON and waits for the one line that answers it. A missing answer
// is recorded as a failure and returned as null, on which contains("ok") is false, so the caller's
// own assertion then stops the test instead of an exception.
json call(CliProcess& cli, int id, const std::string& cmd, json args = json::object()) {
  cli.send(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
  auto line = cli.read_line(std::chrono::seconds(60));
  if (!line) {
    ADD_FAILURE() << "no answer to " << cmd;
    return nullptr;
  }
  json answer = json::parse(*line);
  EXPECT_EQ(answer["id"], id);
  return answer;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// One field of one byte per record; the symbol table is 7 bytes.
FixtureTable table(uint64_t records) {
  FixtureTable t;
  t.name = "Sales";
  t.record_size = 1;
  t.records = records;
  // The rows start where the symbols end, so this offset, the field's length and the size of
  // kSymbols must stay equal.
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

const std::string kSymbols = testing::symbol_text("ab") + testing::symbol_text("c");

std::string renamed(std::string header, std::string_view name) {
  // 17 is the length of "<TableName>Sales<". A header without that text makes replace throw
  // std::out_of_range, so a changed fixture name cannot pass unnoticed.
  header.replace(header.find("<TableName>Sales<"), 17, "<TableName>" + std::string(name) + "<");
  return header;
}

TEST(SaveCli, SavesInPlaceAndAsANewFileAndInstallsWhatWasWritten) {
  TempDir dir;
  const auto source = dir.file("Sales.qvd");
  const std::string header = testing::header_xml(table(3));
  // The length is given because the row bytes begin with a zero, at which a plain C string would
  // end.
  testing::write_file(source, header, kSymbols + std::string("\x00\x01\x00", 3));
  std::filesystem::create_directory(dir.file("archive.qvd"));

  CliProcess cli;
  json opened = call(cli, 1, "open_qvd", {{"path", source.string()}});
  ASSERT_TRUE(opened.contains("ok")) << opened;
  // Two of the three records are loaded, so the total of 2 belongs to this request, and the later
  // get_rows can tell whether the load outlived the save.
  json loaded = call(cli, 10, "configure_query", {{"request", {{"rowLimit", 2}, {"valueFilters", json::array()}}}});
  ASSERT_TRUE(loaded.contains("ok")) << loaded;
  const json page_args = {{"offset", 0}, {"limit", 250}, {"fieldIndices", {0}}};
  json rows = call(cli, 11, "get_rows", page_args);
  ASSERT_TRUE(rows.contains("ok")) << rows;
  EXPECT_EQ(rows["ok"]["total"], 2);

  const std::string in_place = renamed(header, "Продажи");
  // The mark in front and the blank lines behind must not reach the file: the answer is expected
  // to hold the bare header, and its size is one more for the NUL that ends it.
  json saved = call(cli, 2, "save_metadata", {{"rawHeader", "\xEF\xBB\xBF" + in_place + "\n\n"}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(saved["ok"]["tableName"], "Продажи");
  EXPECT_EQ(saved["ok"]["path"], source.string());
  EXPECT_EQ(saved["ok"]["rawHeader"], in_place);
  EXPECT_EQ(saved["ok"]["headerSize"], in_place.size() + 1);
  EXPECT_EQ(saved["ok"]["fileSize"], std::filesystem::file_size(source));
  // The saved document keeps the load: the same rows, without configuring again.
  EXPECT_EQ(call(cli, 12, "get_rows", page_args)["ok"], rows["ok"]);

  // The saved file is the open document: a second save starts from it.
  const auto copy = dir.file("Copy.QVD");
  json saved_as = call(cli, 3, "save_metadata_as", {{"destination", copy.string()}, {"rawHeader", renamed(header, "Копия")}});
  ASSERT_TRUE(saved_as.contains("ok")) << saved_as;
  EXPECT_EQ(saved_as["ok"]["path"], copy.string());
  EXPECT_EQ(saved_as["ok"]["fileName"], "Copy.QVD");
  EXPECT_EQ(saved_as["ok"]["tableName"], "Копия");
  // The source still begins with the header from the first save, so saving under another name left
  // that header alone.
  EXPECT_TRUE(read_all(source).starts_with(in_place + std::string(1, '\0')));

  json refused = call(cli, 4, "save_metadata_as", {{"destination", dir.file("archive.qvd").string()}, {"rawHeader", header}});
  EXPECT_EQ(refused["err"], "Путь назначения не является файлом");
  json closed = call(cli, 5, "close_qvd");
  EXPECT_TRUE(closed.contains("ok")) << closed;
  json nothing_open = call(cli, 6, "save_metadata", {{"rawHeader", header}});
  EXPECT_EQ(nothing_open["err"], "Сначала откройте QVD-файл");

  // The exact set of names also shows that no temporary or backup file was left behind.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"Sales.qvd", "Copy.QVD", "archive.qvd"}));
  cli.close_input();
  EXPECT_EQ(cli.wait_exit(), 0);
}

// One mebibyte of the large file's row block: varied bytes, and the
// chunk's number up front so that no chunk equals another.
std::string pattern_chunk(uint64_t number) {
  static const std::string base = [] {
    std::string b(1 << 20, '\0');
    uint32_t x = 2463534242u;
    for (char& c : b) {
      // A xorshift step keeps the state non-zero as long as it starts so; from 0 it would give
      // only zero bytes.
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return b;
  }();
  std::string chunk = base;
  chunk.replace(0, sizeof number, reinterpret_cast<const char*>(&number), sizeof number);
  return chunk;
}

TEST(SaveCli, AProcessKilledWhileSavingLeavesTheDestinationIntact) {
  constexpr uint64_t kChunk = 1 << 20;
  // One byte per record makes the row block 256 MiB, written in 256 chunks, which leaves a wide
  // stretch in which to catch the save half-way.
  constexpr uint64_t kRecords = 256 * kChunk;
  TempDir dir;
  const auto path = dir.file("Big.qvd");
  const std::string header = testing::header_xml(table(kRecords));
  testing::write_file(path, header, kSymbols);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (uint64_t n = 0; n < kRecords / kChunk; ++n) out << pattern_chunk(n);
    ASSERT_TRUE(out.good());
  }
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  CliProcess cli;
  json opened = call(cli, 1, "open_qvd", {{"path", path.string()}});
  ASSERT_TRUE(opened.contains("ok")) << opened;
  // Sent without call(), which would block until the save had answered and left nothing to
  // interrupt.
  cli.send(json{{"id", 2}, {"cmd", "save_metadata"}, {"args", {{"rawHeader", renamed(header, "Killed")}}}}.dump());

  // Kill the process once its temporary file holds part of the data area.
  bool killed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!killed && std::chrono::steady_clock::now() < deadline) {
    // The wait of one millisecond also paces the loop. An answer here means the save finished
    // first, and the test would prove nothing.
    if (auto line = cli.read_line(std::chrono::milliseconds(1))) FAIL() << "the save ended before it was killed: " << *line;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(e.path(), ec);
      // The upper bound keeps the row block incomplete: a file shorter than the 256 MiB of rows
      // alone cannot hold them all behind the header. The error code covers a file that vanishes
      // between the listing and the query.
      if (!ec && e.path().extension() == ".tmp" && size >= 32ull << 20 && size < kRecords) {
        ASSERT_EQ(::kill(cli.pid(), SIGKILL), 0);
        killed = true;
        break;
      }
    }
  }
  ASSERT_TRUE(killed) << "no temporary file grew within a minute";
  EXPECT_EQ(cli.wait_exit(), -1);

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // A file replaced by an identical copy would have another inode, so this catches a swap that
  // size and contents cannot show.
  EXPECT_EQ(after.st_ino, before.st_ino);
  {
    std::ifstream in(path, std::ios::binary);
    std::string got(header.size() + 1 + kSymbols.size(), '\0');
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    EXPECT_TRUE(got == header + std::string(1, '\0') + kSymbols);
    std::string chunk(kChunk, '\0');
    uint64_t mismatches = 0;
    for (uint64_t n = 0; n < kRecords / kChunk; ++n) {
      in.read(chunk.data(), static_cast<std::streamsize>(kChunk));
      mismatches += chunk != pattern_chunk(n);
    }
    EXPECT_EQ(mismatches, 0u) << "chunks of the row block changed";
    // Reading exactly up to the end does not set the end-of-file flag, so the stream is still good
    // only if all the reads were filled.
    EXPECT_TRUE(in.good());
  }

  // A killed process cannot clean up: at most its partial temporary file
  // is left beside the untouched destination, never a backup.
  std::set<std::string> left = names_in(dir.path());
  left.erase("Big.qvd");
  EXPECT_LE(left.size(), 1u);
  for (const std::string& name : left) {
    EXPECT_TRUE(name.starts_with(".Big.qvd.dravo-") && name.ends_with(".tmp")) << name;
    std::cout << "left behind by the killed save: " << name << " ("
              << std::filesystem::file_size(dir.file(name)) << " of " << before.st_size << " bytes)\n";
  }
}

}  // namespace
}  // namespace dravo
