// The first page of a huge file: open, a load without filters and 250 rows
// of every field, on 5,000,000 rows (a unique id, 200,000 distinct texts)
// and on a file ten times larger in rows and in distinct values. Values are
// read only as far as the page needs them, so both should cost about the
// same: beside each, the plain reads of the bytes the page needs (the
// header, the first 250 values of every field and the first 250 records),
// timed in the same loop, one before each page, so that both are measured
// under the same conditions: this machine switches between a faster and a
// slower mode now and then, which slows work in user space more than calls
// to the system. The timed pages reuse memory that earlier ones freed and
// take no page faults (the counter says so); the memory of a first page in
// a fresh process is measured through the bridge, beside the same process
// idle. Each is timed with the file in the page cache (second argument 0)
// and just dropped from it (1), as a first look at a file on a share reads it.
// The files are written once into /tmp/dravo-bench/.
//
// On the file of 5,000,000 rows, from a freshly opened document (so the
// field's values are read too): sorting by Id (5,000,000 unique integers)
// at most 10× a read of the whole file through the file layer, timed in
// the same loop; by Name (200,000 texts, most of its time the collation's
// keys) and by Amount (10,000 numbers) beside the same read; a second sort
// of the same document shows what the first one kept. The profile of Name
// at most 3× a plain read of the whole file. The profile and the value
// list with counts of Id, its values read already, at most 4× a read of
// the whole file through the file layer, timed in the same loop, on both
// files, with at most 5 bytes a value of memory at their peak.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <chrono>
#include <vector>

#include "baseline.h"
#include "peak_memory.h"
#include "document/app_state.h"
#include "document/open_document.h"
#include "query/query.h"
#include "support/cli_process.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"

namespace {

namespace t = dravo::testing;
using dravo::Path;

const Path kFolder = "/tmp/dravo-bench";
constexpr uint64_t kPageRows = 250;

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

struct Size {
  uint64_t rows;
  uint64_t texts;
};
constexpr Size kSizes[] = {{5'000'000, 200'000}, {50'000'000, 2'000'000}};

unsigned bits_for(uint64_t n) {
  unsigned b = 0;
  while ((uint64_t{1} << b) < n) ++b;
  return b;
}

// Id (unique), Name (texts, first used in their order), Region (8 texts),
// Amount (10,000 doubles), Day (3,650 integers). Values are stored in the
// order rows first use them, as QVD writers store them. Only the first
// `most` values of each field are made when that is all that is wanted.
t::TableLayout layout(const Size& s, uint64_t most = UINT64_MAX) {
  t::TableLayout l;
  l.name = "Orders";
  l.records = s.rows;
  t::TableField id{"Id", {}, bits_for(s.rows), 0, {}};
  id.symbols.reserve(std::min(s.rows, most));
  for (uint64_t i = 0; i < s.rows && i < most; ++i) id.symbols.push_back(t::symbol_int(static_cast<int32_t>(i + 1)));
  t::TableField name{"Name", {}, bits_for(s.texts), 0, {}};
  name.symbols.reserve(std::min(s.texts, most));
  for (uint64_t i = 0; i < s.texts && i < most; ++i) name.symbols.push_back(t::symbol_text("Покупатель " + std::to_string(i)));
  t::TableField region{"Region", {}, 3, 0, {}};
  for (const char* r : {"North", "South", "East", "West", "Центр", "Север", "Юг", "Запад"}) {
    region.symbols.push_back(t::symbol_text(r));
  }
  t::TableField amount{"Amount", {}, 14, 0, {}};
  for (int i = 0; i < 10'000; ++i) amount.symbols.push_back(t::symbol_double(i * 0.25 + 0.125));
  t::TableField day{"Day", {}, 12, 0, {}};
  for (int i = 0; i < 3650; ++i) day.symbols.push_back(t::symbol_int(40000 + i));
  l.fields = {std::move(id), std::move(name), std::move(region), std::move(amount), std::move(day)};
  return l;
}

// Each field's first values in first-use order: the first rows use value
// r (small fields wrap), later rows any value already used.
t::RawValue raw_of(const Size& s) {
  return [s](uint64_t row, size_t field) -> uint64_t {
    switch (field) {
      case 0: return row;
      case 1: return row < s.texts ? row : mix(row) % s.texts;
      case 2: return row < 8 ? row : mix(row + 1) % 8;
      case 3: return row < 10'000 ? row : mix(row + 2) % 10'000;
      default: return row < 3650 ? row : mix(row + 3) % 3650;
    }
  };
}

struct File {
  Path path;
  uint64_t header_bytes = 0;                 // the XML and its NUL
  std::vector<uint64_t> values_at;           // per field: where its table starts
  std::vector<uint64_t> first_values_bytes;  // per field: its first 250 values
  uint64_t records_at = 0;
  uint64_t page_bytes = 0;                   // 250 records
};

const File& file(size_t which) {
  static File files[2];
  File& f = files[which];
  if (!f.path.empty()) return f;
  const Size& s = kSizes[which];
  f.path = kFolder / ("first-page-" + std::to_string(s.rows) + ".qvd");
  const Path done = kFolder / (f.path.filename().native() + ".done");
  if (!std::filesystem::exists(done)) {
    std::filesystem::create_directories(kFolder);
    std::fprintf(stderr, "writing %s (once)...\n", f.path.c_str());
    t::write_table(f.path, layout(s), raw_of(s));
    std::ofstream(done).put('\n');
  }
  dravo::FileSystem& fs = dravo::os_file_system();
  auto identity = dravo::check_open_path(fs, f.path);
  auto doc = identity ? dravo::read_document(fs, f.path, *identity) : std::unexpected(identity.error());
  if (!doc) {
    std::fprintf(stderr, "%s: %s\n", f.path.c_str(), doc.error().c_str());
    std::abort();
  }
  f.header_bytes = (*doc)->header_size;
  for (const auto& field : (*doc)->header.fields) f.values_at.push_back(f.header_bytes + field.Offset);
  f.records_at = f.header_bytes + (*doc)->header.Offset;
  f.page_bytes = kPageRows * (*doc)->header.RecordByteSize;
  for (const auto& field : layout(s, kPageRows).fields) {
    uint64_t bytes = 0;
    for (size_t i = 0; i < kPageRows && i < field.symbols.size(); ++i) bytes += field.symbols[i].size();
    f.first_values_bytes.push_back(bytes);
  }
  return f;
}

// Drops the file's pages from the page cache, so that the next reads come
// from the disk, as the first look at a file on a share does.
void evict(const File& f) {
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// One first page from a freshly opened document; false with the reason
// given to the state when it fails.
bool first_page(benchmark::State& state, const File& f) {
  dravo::FileSystem& fs = dravo::os_file_system();
  static const std::vector<uint64_t> fields{0, 1, 2, 3, 4};
  auto doc = dravo::open_document(fs, f.path);  // as the open command does
  if (!doc) {
    state.SkipWithError(doc.error().c_str());
    return false;
  }
  dravo::DocumentSlot slot;
  **slot.lock() = std::move(*doc);
  auto loaded = dravo::configure_query(fs, slot, {});
  auto page = loaded ? dravo::get_rows(fs, slot, 0, kPageRows, fields) : std::unexpected(loaded.error());
  if (!page || page->rows.size() != kPageRows) {
    state.SkipWithError(page ? "short page" : page.error().c_str());
    return false;
  }
  benchmark::DoNotOptimize(page);
  return true;
}

// The bytes the page needs, read plainly: the header, each field's first
// 250 values and the first 250 records. False when the file cannot be opened.
bool read_page_bytes(const File& f, std::vector<char>& buffer) {
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint64_t total = 0;
  total += static_cast<uint64_t>(::pread(fd, buffer.data(), f.header_bytes, 0));
  for (size_t i = 0; i < f.values_at.size(); ++i) {
    total += static_cast<uint64_t>(
        ::pread(fd, buffer.data(), f.first_values_bytes[i], static_cast<off_t>(f.values_at[i])));
  }
  total += static_cast<uint64_t>(::pread(fd, buffer.data(), f.page_bytes, static_cast<off_t>(f.records_at)));
  ::close(fd);
  benchmark::DoNotOptimize(total);
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The second argument: 1 reads a file just dropped from the page cache.
// Each iteration reads the page's bytes plainly, then makes the page; the
// page is the benchmark's time, the plain reads its counter "baseline".
void BM_FirstPage(benchmark::State& state) {
  const File& f = file(static_cast<size_t>(state.range(0)));
  const bool cold = state.range(1) != 0;
  std::vector<char> buffer(1 << 20);
  double baseline = 0;
  const long faults_before = minor_faults();
  for (auto _ : state) {
    if (cold) evict(f);
    auto begin = std::chrono::steady_clock::now();
    if (!read_page_bytes(f, buffer)) return state.SkipWithError("cannot open the file");
    baseline += seconds_since(begin);
    if (cold) evict(f);
    begin = std::chrono::steady_clock::now();
    if (!first_page(state, f)) return;
    state.SetIterationTime(seconds_since(begin));
  }
  state.counters["baseline"] = benchmark::Counter(baseline, benchmark::Counter::kAvgIterations);
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(minor_faults() - faults_before),
                                                     benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstPage)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseManualTime();
DRAVO_BASELINE("BM_FirstPage/0/0/manual_time", "BM_FirstPage/0/0/manual_time:baseline");
DRAVO_BASELINE("BM_FirstPage/1/0/manual_time", "BM_FirstPage/1/0/manual_time:baseline");
DRAVO_BASELINE("BM_FirstPage/0/1/manual_time", "BM_FirstPage/0/1/manual_time:baseline");
DRAVO_BASELINE("BM_FirstPage/1/1/manual_time", "BM_FirstPage/1/1/manual_time:baseline");

// The memory of the first page as the window pays it: a fresh bridge
// process opens the file, loads it and answers the page; its peak resident
// set is compared with the same process idle. Not a timing: one iteration.
void BM_FirstPageMemory(benchmark::State& state) {
  const File& f = file(static_cast<size_t>(state.range(0)));
  auto answered = [](t::CliProcess& cli, const std::string& request) {
    cli.send(request);
    auto line = cli.read_line(std::chrono::seconds(60));
    return line && line->find("\"ok\"") != std::string::npos;
  };
  for (auto _ : state) {
    t::CliProcess cli;
    if (!answered(cli, R"({"id":0,"cmd":"close_qvd"})")) return state.SkipWithError("the bridge did not start");
    const std::string pid = std::to_string(cli.pid());
    const long idle = dravo::bench::status_kib("VmRSS:", pid);
    std::ofstream("/proc/" + pid + "/clear_refs") << "5";  // resets its peak
    const bool ok =
        answered(cli, R"({"id":1,"cmd":"open_qvd","args":{"path":")" + f.path.native() + R"(","withRawHeader":false}})") &&
        answered(cli, R"({"id":2,"cmd":"configure_query","args":{"request":{}}})") &&
        answered(cli, R"({"id":3,"cmd":"get_rows","args":{"offset":0,"limit":250,"fieldIndices":[0,1,2,3,4]}})");
    if (!ok) return state.SkipWithError("the first page failed");
    state.counters["idle_MB"] = static_cast<double>(idle) / 1024.0;
    state.counters["peak_above_idle_MB"] = static_cast<double>(dravo::bench::status_kib("VmHWM:", pid) - idle) / 1024.0;
    state.counters["held_above_idle_MB"] = static_cast<double>(dravo::bench::status_kib("VmRSS:", pid) - idle) / 1024.0;
  }
}
BENCHMARK(BM_FirstPageMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();


// The document of a file (the smaller one unless said), opened afresh:
// nothing of it read yet.
void open_fresh(dravo::DocumentSlot& slot, size_t which = 0) {
  dravo::FileSystem& fs = dravo::os_file_system();
  const Path& path = file(which).path;
  auto identity = dravo::check_open_path(fs, path);
  auto doc = identity ? dravo::read_document(fs, path, *identity) : std::unexpected(identity.error());
  if (!doc) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), doc.error().c_str());
    std::abort();
  }
  **slot.lock() = std::move(*doc);
}

constexpr uint64_t kIdField = 0, kNameField = 1, kAmountField = 3;

// Runs `once` (the work's seconds, or nothing once it gave the state its
// reason) untimed, then in each iteration after a read of the whole file
// through the file layer, the counter "baseline"; `peak_kib`, which `once`
// raises, is reported as "peak_MB" of the timed runs. False when it failed.
template <class Once>
bool timed_beside_whole_read(benchmark::State& state, const File& f, long& peak_kib, const Once& once) {
  if (!once()) return false;
  peak_kib = 0;
  std::vector<std::byte> buffer(128 << 10);
  double baseline = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    if (!dravo::bench::read_whole_file(dravo::os_file_system(), f.path, buffer)) {
      state.SkipWithError("cannot read the file");
      return false;
    }
    baseline += seconds_since(begin);
    const auto seconds = once();
    if (!seconds) return false;
    state.SetIterationTime(*seconds);
  }
  state.counters["baseline"] = benchmark::Counter(baseline, benchmark::Counter::kAvgIterations);
  state.counters["peak_MB"] = static_cast<double>(peak_kib) / 1024.0;
  return true;
}

// The second argument 0: the first sort of a freshly opened document, its
// field's values read and ranked, as a user meets it after opening; 1: a
// second sort of such a document by the same field the other way round.
// Each iteration first reads the whole file through the file layer, the
// counter "baseline", so that both are timed under the same conditions;
// beside the time, how far the sort grew the resident memory at its peak.
// One sort runs before the timed ones: they reuse memory that earlier
// work gave back, as in a process that has run a while, where memory this
// machine touches for the first time costs far more than the sort itself.
void BM_SortWholeResult(benchmark::State& state) {
  const auto field = static_cast<uint64_t>(state.range(0));
  const bool second = state.range(1) != 0;
  dravo::FileSystem& fs = dravo::os_file_system();
  long peak_kib = 0;
  // The sort's seconds, or nothing with the reason given to the state.
  auto sort_once = [&]() -> std::optional<double> {
    dravo::DocumentSlot slot;
    open_fresh(slot);
    dravo::QueryRequest request;
    request.sort.push_back({field, false});
    if (second) {
      if (auto first = dravo::configure_query(fs, slot, request); !first) {
        state.SkipWithError(first.error().c_str());
        return std::nullopt;
      }
      request.sort.back().descending = true;
    }
    dravo::bench::PeakMemory memory;
    memory.start();
    const auto begin = std::chrono::steady_clock::now();
    auto status = dravo::configure_query(fs, slot, request);
    const double seconds = seconds_since(begin);
    if (!status) {
      state.SkipWithError(status.error().c_str());
      return std::nullopt;
    }
    peak_kib = std::max(peak_kib, memory.growth_kib());
    (**slot.lock()).reset();
    return seconds;
  };
  timed_beside_whole_read(state, file(0), peak_kib, sort_once);
}

void BM_ProfileField(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    dravo::DocumentSlot slot;
    open_fresh(slot);
    if (!dravo::configure_query(dravo::os_file_system(), slot, {})) return state.SkipWithError("load failed");
    state.ResumeTiming();
    auto profile = dravo::profile_field(dravo::os_file_system(), slot, kNameField);
    if (!profile) return state.SkipWithError(profile.error().c_str());
    benchmark::DoNotOptimize(profile->distinct_count);
    state.PauseTiming();
    (**slot.lock()).reset();
    state.ResumeTiming();
  }
}

// Counting the unique field, Id (a value for every row), on the file of
// 5,000,000 rows (first argument 0) and on the one of 50,000,000 (1): its
// profile (second argument 0) or its value list with counts (1). The
// field's values are read before the figures are timed: counting needs
// them whole, and reading them is another figure's work. Each iteration
// counts afresh, with the counts of the one before dropped, and first reads
// the whole file through the file layer, the counter "baseline"; beside
// the time, how far the counting grew the resident memory at its peak, in
// bytes a value. One count runs before the timed ones, as in
// BM_SortWholeResult.
void BM_CountUniqueField(benchmark::State& state) {
  const auto which = static_cast<size_t>(state.range(0));
  const bool list = state.range(1) != 0;
  dravo::FileSystem& fs = dravo::os_file_system();
  dravo::DocumentSlot slot;
  open_fresh(slot, which);
  if (!dravo::configure_query(fs, slot, {})) return state.SkipWithError("load failed");
  if (auto loaded = dravo::load_field_symbols(fs, ***slot.lock(), kIdField); !loaded) {
    return state.SkipWithError(loaded.error().c_str());
  }
  long peak_kib = 0;
  auto count_once = [&]() -> std::optional<double> {
    (***slot.lock()).value_counts.clear();
    dravo::bench::PeakMemory memory;
    memory.start();
    const auto begin = std::chrono::steady_clock::now();
    if (list) {
      auto page = dravo::get_field_values(fs, slot, kIdField, "", 500, {}, true);
      if (!page) {
        state.SkipWithError(page.error().c_str());
        return std::nullopt;
      }
      benchmark::DoNotOptimize(page->values.data());
    } else {
      auto profile = dravo::profile_field(fs, slot, kIdField);
      if (!profile) {
        state.SkipWithError(profile.error().c_str());
        return std::nullopt;
      }
      benchmark::DoNotOptimize(profile->distinct_count);
    }
    const double seconds = seconds_since(begin);
    peak_kib = std::max(peak_kib, memory.growth_kib());
    return seconds;
  };
  if (!timed_beside_whole_read(state, file(which), peak_kib, count_once)) return;
  state.counters["peak_bytes_a_value"] = static_cast<double>(peak_kib) * 1024.0 / static_cast<double>(kSizes[which].rows);
}

void BM_WholeFileRead(benchmark::State& state) {
  std::vector<char> buffer(128 << 10);
  const Path& path = file(0).path;
  // A warm read: the cold figures before this one drop the file from the
  // page cache, and a first read from the disk is no baseline for work on
  // a file in memory.
  if (!dravo::bench::read_whole_file(path.c_str(), buffer)) return state.SkipWithError("cannot read the file");
  for (auto _ : state) {
    auto bytes = dravo::bench::read_whole_file(path.c_str(), buffer);
    if (!bytes) return state.SkipWithError("cannot read the file");
    state.counters["MB"] = static_cast<double>(*bytes) / (1024.0 * 1024.0);
  }
}

BENCHMARK(BM_WholeFileRead)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortWholeResult)
    ->ArgsProduct({{kIdField, kNameField, kAmountField}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#define DRAVO_SORT_BASELINE(args) \
  DRAVO_BASELINE("BM_SortWholeResult/" args "/iterations:5/manual_time", \
                 "BM_SortWholeResult/" args "/iterations:5/manual_time:baseline")
DRAVO_SORT_BASELINE("0/0");
DRAVO_SORT_BASELINE("0/1");
DRAVO_SORT_BASELINE("1/0");
DRAVO_SORT_BASELINE("1/1");
DRAVO_SORT_BASELINE("3/0");
DRAVO_SORT_BASELINE("3/1");
BENCHMARK(BM_CountUniqueField)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#define DRAVO_COUNT_BASELINE(args) \
  DRAVO_BASELINE("BM_CountUniqueField/" args "/iterations:5/manual_time", \
                 "BM_CountUniqueField/" args "/iterations:5/manual_time:baseline")
DRAVO_COUNT_BASELINE("0/0");
DRAVO_COUNT_BASELINE("0/1");
DRAVO_COUNT_BASELINE("1/0");
DRAVO_COUNT_BASELINE("1/1");
BENCHMARK(BM_ProfileField)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
DRAVO_BASELINE("BM_ProfileField/iterations:3/real_time", "BM_WholeFileRead/iterations:5/real_time");

}  // namespace
