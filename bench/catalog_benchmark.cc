// Folder scan speed: 20,000 small QVD files in 2,000 folders, scanned with
// the catalogue's reading threads, beside a plain sequential read of the
// same headers. Warm and, where the page cache can be dropped, cold; the
// scan also reports how far its peak resident memory grew.
// The tree is generated once under /tmp/dravo-bench and reused.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "baseline.h"
#include "catalog/catalog.h"
#include "commands/encode.h"
#include "peak_memory.h"
#include "support/qvd_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGroups = 40;
constexpr int kFoldersPerGroup = 50;  // 2,000 folders that hold files
constexpr int kFilesPerFolder = 10;   // 20,000 files
constexpr size_t kFiles = size_t{kGroups} * kFoldersPerGroup * kFilesPerFolder;

const fs::path kTreeRoot = "/tmp/dravo-bench/catalog-tree";
const fs::path kTreeDone = "/tmp/dravo-bench/catalog-tree.done";

fs::path file_path(int group, int folder, int file) {
  return kTreeRoot / ("group" + std::to_string(group)) / ("folder" + std::to_string(folder)) /
         ("table" + std::to_string(file) + ".qvd");
}

// A header like a small extract's: eight fields with formats and tags.
std::string table_header(int n, std::string* data) {
  dravo::testing::FixtureTable t;
  t.name = "Extract" + std::to_string(n);
  t.creator_doc = "C:\\Qlik\\Apps\\Loader" + std::to_string(n % 37) + ".qvf";
  t.create_utc_time = "2024-05-01 08:00:00";
  constexpr uint32_t kFields = 8;
  t.record_size = kFields;
  t.records = 16;
  std::string symbols;
  for (uint32_t i = 0; i < kFields; ++i) {
    dravo::testing::FixtureField f;
    f.name = "Field " + std::to_string(i);
    f.bit_offset = i * 8;
    f.bit_width = 8;
    f.symbols = 1;
    f.offset = symbols.size();
    const std::string symbol = dravo::testing::symbol_text("value " + std::to_string(i));
    f.length = symbol.size();
    f.tags = {"$text", "$ascii"};
    symbols += symbol;
    t.fields.push_back(f);
  }
  t.offset = symbols.size();
  t.length = uint64_t{t.record_size} * t.records;
  *data = symbols + std::string(t.length, '\0');
  return dravo::testing::header_xml(t);
}

// Generates the tree unless an earlier run finished it.
bool ensure_tree() {
  if (fs::exists(kTreeDone)) return true;
  std::error_code ec;
  fs::remove_all(kTreeRoot, ec);
  int n = 0;
  for (int g = 0; g < kGroups; ++g) {
    for (int d = 0; d < kFoldersPerGroup; ++d) {
      fs::create_directories(file_path(g, d, 0).parent_path(), ec);
      if (ec) return false;
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::string data;
        const std::string header = table_header(n++, &data);
        dravo::testing::write_file(file_path(g, d, f), header, data);
      }
    }
  }
  std::ofstream(kTreeDone) << "complete\n";
  return true;
}

const std::vector<fs::path>& all_files() {
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> v;
    v.reserve(kFiles);
    for (int g = 0; g < kGroups; ++g) {
      for (int d = 0; d < kFoldersPerGroup; ++d) {
        for (int f = 0; f < kFilesPerFolder; ++f) v.push_back(file_path(g, d, f));
      }
    }
    return v;
  }();
  return files;
}

// Empties the page cache; the reason when that is not allowed here.
std::string drop_page_cache() {
  ::sync();
  std::ofstream out("/proc/sys/vm/drop_caches");
  if (!out) return std::string("cannot open /proc/sys/vm/drop_caches: ") + std::strerror(errno);
  out << "3\n";
  out.flush();
  if (!out) return "writing /proc/sys/vm/drop_caches failed";
  return {};
}

// The catalogue scan as the command runs it, events encoded as for the page.
void scan_tree(benchmark::State& state, bool cold) {
  if (!ensure_tree()) {
    state.SkipWithError("cannot generate the tree under /tmp/dravo-bench");
    return;
  }
  const dravo::ProgressSink sink = [](const dravo::ScanProgress& p) {
    std::string json = dravo::to_json(p);
    benchmark::DoNotOptimize(json);
  };
  double seconds = 0;
  long peak_growth = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      if (std::string why = drop_page_cache(); !why.empty()) {
        state.SkipWithError(("page cache not dropped: " + why).c_str());
        return;
      }
      state.ResumeTiming();
    }
    dravo::bench::PeakMemory memory;
    memory.start();
    const auto begin = std::chrono::steady_clock::now();
    auto result = dravo::scan_catalog(dravo::os_file_system(), kTreeRoot, "bench", sink);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!result || result->qvds.size() != kFiles || !result->issues.empty()) {
      state.SkipWithError(result ? "the scan missed files" : result.error().c_str());
      return;
    }
    peak_growth = std::max(peak_growth, memory.growth_kib());
    benchmark::DoNotOptimize(result);
  }
  state.counters["files_per_s"] = static_cast<double>(kFiles * state.iterations()) / seconds;
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak_growth);
}

// Baseline: one thread opens each file of the same tree in turn and reads
// its first 64 KiB chunk, where every header ends; no walk, no parsing.
void read_headers(benchmark::State& state, bool cold) {
  if (!ensure_tree()) {
    state.SkipWithError("cannot generate the tree under /tmp/dravo-bench");
    return;
  }
  const std::vector<fs::path>& files = all_files();
  std::vector<char> buffer(64 * 1024);
  double seconds = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      if (std::string why = drop_page_cache(); !why.empty()) {
        state.SkipWithError(("page cache not dropped: " + why).c_str());
        return;
      }
      state.ResumeTiming();
    }
    const auto begin = std::chrono::steady_clock::now();
    size_t headers = 0;
    for (const fs::path& path : files) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        state.SkipWithError("cannot open a file of the tree");
        return;
      }
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      ::close(fd);
      if (n > 0 && std::memchr(buffer.data(), 0, static_cast<size_t>(n)) != nullptr) ++headers;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (headers != kFiles) {
      state.SkipWithError("a header did not end in its first chunk");
      return;
    }
  }
  state.counters["files_per_s"] = static_cast<double>(kFiles * state.iterations()) / seconds;
}

// What the reading threads buy: the same entries read one after another
// on one thread, from the list of files, without a walk.
void BM_CatalogEntriesOneThread(benchmark::State& state) {
  if (!ensure_tree()) {
    state.SkipWithError("cannot generate the tree under /tmp/dravo-bench");
    return;
  }
  const std::vector<fs::path>& files = all_files();
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    for (const fs::path& path : files) {
      auto entry = dravo::read_catalog_entry(dravo::os_file_system(), kTreeRoot, path);
      if (!entry) {
        state.SkipWithError(entry.error().c_str());
        return;
      }
      benchmark::DoNotOptimize(entry);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  state.counters["files_per_s"] = static_cast<double>(kFiles * state.iterations()) / seconds;
}

void BM_ScanCatalog(benchmark::State& state) { scan_tree(state, false); }
void BM_SequentialHeaderRead(benchmark::State& state) { read_headers(state, false); }
void BM_ScanCatalogCold(benchmark::State& state) { scan_tree(state, true); }
void BM_SequentialHeaderReadCold(benchmark::State& state) { read_headers(state, true); }

BENCHMARK(BM_SequentialHeaderRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanCatalog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatalogEntriesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialHeaderReadCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanCatalogCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
DRAVO_BASELINE("BM_ScanCatalog/real_time", "BM_SequentialHeaderRead/real_time");
DRAVO_BASELINE("BM_CatalogEntriesOneThread/real_time", "BM_SequentialHeaderRead/real_time");
DRAVO_BASELINE("BM_ScanCatalogCold/iterations:3/real_time", "BM_SequentialHeaderReadCold/iterations:3/real_time");

}  // namespace
