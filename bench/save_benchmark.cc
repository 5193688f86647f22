// Saving an edited header in front of a 1 GiB data area, beside `cp` of
// the same file in the same run. Each save replaces an existing file, as
// `cp` overwrites one, so both pay for freeing the old blocks. A save ends
// with the new file flushed to disk; `cp` does not wait for that, so the
// in-place save is also shown beside `cp` followed by `sync` of the copy.
// The source is generated once under /tmp/dravo-bench and reused.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "baseline.h"
#include "document/app_state.h"
#include "save/save_document.h"
#include "support/qvd_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dravo::testing::FixtureField;
using dravo::testing::FixtureTable;

constexpr uint64_t kMiB = 1024 * 1024;
const fs::path kFolder = "/tmp/dravo-bench";

// One field of one byte per record: the data area is a 7-byte symbol
// table and the row block, `mib` MiB in all.
FixtureTable table(uint64_t mib) {
  FixtureTable t;
  t.name = "Benchmark";
  t.record_size = 1;
  t.records = mib * kMiB - 7;
  t.offset = 7;
  t.length = t.records;
  FixtureField f;
  f.name = "F";
  f.bit_width = 8;
  f.symbols = 2;
  f.length = 7;
  t.fields.push_back(f);
  return t;
}

// The source file of `mib` MiB of data, written unless a previous run left it.
fs::path source_file(uint64_t mib) {
  const fs::path path = kFolder / ("save-source-" + std::to_string(mib) + "m.qvd");
  const std::string header = dravo::testing::header_xml(table(mib));
  const uint64_t size = header.size() + 1 + mib * kMiB;
  std::error_code ec;
  if (fs::file_size(path, ec) == size && !ec) return path;
  fs::create_directories(kFolder);
  const std::string symbols = dravo::testing::symbol_text("ab") + dravo::testing::symbol_text("c");
  dravo::testing::write_file(path, header, symbols);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  std::string chunk(kMiB, '\0');
  uint32_t x = 2463534242u;
  for (char& c : chunk) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  uint64_t left = mib * kMiB - symbols.size();
  for (uint64_t n = 0; left > 0; ++n) {
    chunk.replace(0, sizeof n, reinterpret_cast<const char*>(&n), sizeof n);
    const uint64_t part = left < kMiB ? left : kMiB;
    out.write(chunk.data(), static_cast<std::streamsize>(part));
    left -= part;
  }
  out.close();
  if (!out) fs::remove(path, ec);
  return path;
}

// The snapshot a save command would take of `path` just opened.
dravo::Result<dravo::SaveSnapshot> snapshot_of(const fs::path& path, std::string& header_text) {
  dravo::FileSystem& files = dravo::os_file_system();
  auto identity = dravo::check_open_path(files, path);
  if (!identity) return std::unexpected(identity.error());
  auto doc = dravo::read_document(files, path, *identity);
  if (!doc) return std::unexpected(doc.error());
  header_text = (*doc)->header_text;
  dravo::AppState app;
  if (auto installed = dravo::install_document(app, std::move(*doc)); !installed) {
    return std::unexpected(installed.error());
  }
  return dravo::take_save_snapshot(app);
}

bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every iteration starts with no dirty data from the one before.
void settle(benchmark::State& state) {
  state.PauseTiming();
  ::sync();
  state.ResumeTiming();
}

void BM_SaveAs(benchmark::State& state) {
  const uint64_t mib = static_cast<uint64_t>(state.range(0));
  const fs::path source = source_file(mib);
  const fs::path destination = kFolder / "save-as-destination.qvd";
  std::string header;
  auto snapshot = snapshot_of(source, header);
  if (!snapshot) return state.SkipWithError(snapshot.error().c_str());
  // The first save creates the destination that the timed ones replace;
  // the second finds the page cache grown to the size the timed ones need
  // (fresh memory costs far more on these machines than recycled memory).
  for (int warm = 0; warm < 2; ++warm) {
    if (auto first = dravo::save_document(dravo::os_file_system(), *snapshot, destination, header); !first) {
      return state.SkipWithError(first.error().c_str());
    }
  }
  for (auto _ : state) {
    settle(state);
    auto doc = dravo::save_document(dravo::os_file_system(), *snapshot, destination, header);
    if (!doc) return state.SkipWithError(doc.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(source)));
  fs::remove(destination);
}

void BM_SaveInPlace(benchmark::State& state) {
  const uint64_t mib = static_cast<uint64_t>(state.range(0));
  const fs::path source = source_file(mib);
  for (auto _ : state) {
    state.PauseTiming();
    std::string header;
    auto snapshot = snapshot_of(source, header);  // the save changes the file's identity
    ::sync();
    state.ResumeTiming();
    if (!snapshot) return state.SkipWithError(snapshot.error().c_str());
    auto doc = dravo::save_document(dravo::os_file_system(), *snapshot, source, header);
    if (!doc) return state.SkipWithError(doc.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(source)));
}

void BM_CpBaseline(benchmark::State& state) {
  const fs::path source = source_file(static_cast<uint64_t>(state.range(0)));
  const std::string destination = (kFolder / "cp-destination.qvd").string();
  if (!run({"cp", source.string(), destination})) return state.SkipWithError("cp failed");
  for (auto _ : state) {
    settle(state);
    if (!run({"cp", source.string(), destination})) return state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(source)));
  fs::remove(destination);
}

void BM_CpSyncBaseline(benchmark::State& state) {
  const fs::path source = source_file(static_cast<uint64_t>(state.range(0)));
  const std::string destination = (kFolder / "cp-destination.qvd").string();
  if (!run({"cp", source.string(), destination})) return state.SkipWithError("cp failed");
  for (auto _ : state) {
    settle(state);
    if (!run({"cp", source.string(), destination}) || !run({"sync", destination})) {
      return state.SkipWithError("cp or sync failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(source)));
  fs::remove(destination);
}

BENCHMARK(BM_SaveAs)->Arg(1024)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpBaseline)->Arg(1024)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveInPlace)->Arg(1024)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpSyncBaseline)->Arg(1024)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
DRAVO_BASELINE("BM_SaveAs/1024/iterations:5/real_time", "BM_CpBaseline/1024/iterations:5/real_time");
DRAVO_BASELINE("BM_SaveInPlace/1024/iterations:5/real_time", "BM_CpSyncBaseline/1024/iterations:5/real_time");

}  // namespace
