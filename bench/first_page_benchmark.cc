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
// A page of 250 rows of every field anywhere else in both files (its
// middle, its end and a row picked pseudo-randomly), the file in the page
// cache: on its first visit, from a freshly opened document, at most 1.2×
// a plain scan of the bytes it needs, timed in the same loop: the header,
// each field's table from its start through the last value the page's rows
// use (the rows' values are the generator's, raw_of; where a value ends,
// the file's tables walked through the project's reader) and its records.
// On a revisit, by a document that made the page before, at most 2× a
// first page, timed in the same loop. Its memory in a fresh bridge process
// at most 16 MB and 1 % of the file's size above the process idle.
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
// files, with at most 5 bytes a value of memory at their peak, measured in
// a fresh bridge process (the timed counts reuse memory the one before
// them freed, which the resident set then does not show). The same counts
// from a freshly opened document, Id's values not read before: on the
// larger file its list does not fit the budget of kept values, and both
// walk its table once instead, at most 4× the same read. A filter of five
// Id values in a fresh bridge process: on the larger file about a bit a
// value and a bit a row at its peak.
//
// On the file of 50,000,000 rows, the first sort by Name (2,000,000 texts)
// and by Id (50,000,000 unique integers) from a freshly opened document at
// most 10× a read of the whole file through the file layer, timed in the
// same loop, and at most 12× the same sort of the smaller file. On both, a
// sort's memory in a fresh bridge process: how far it grew the resident
// set at its peak, at most 12 bytes a result row beyond the value lists
// the document keeps (under their own budget, told apart), and what it
// keeps beyond those lists, at most 4 bytes a result row and 4 bytes a
// value of the field.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <chrono>
#include <vector>

#include "baseline.h"
#include "peak_memory.h"
#include "document/app_state.h"
#include "document/open_document.h"
#include "qvd/symbol_table.h"
#include "query/query.h"
#include "support/cli_process.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"

namespace {

namespace t = dravo::testing;
using dravo::Path;

const Path kFolder = "/tmp/dravo-bench";
constexpr uint64_t kPageRows = 250;
const std::vector<uint64_t> kAllFields{0, 1, 2, 3, 4};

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

// One page from a freshly opened document, its first row `start`: a first
// page at 0. False with the reason given to the state when it fails.
bool page_of_fresh_document(benchmark::State& state, const File& f, uint64_t start = 0) {
  dravo::FileSystem& fs = dravo::os_file_system();
  auto doc = dravo::open_document(fs, f.path);  // as the open command does
  if (!doc) {
    state.SkipWithError(doc.error().c_str());
    return false;
  }
  dravo::DocumentSlot slot;
  **slot.lock() = std::move(*doc);
  auto loaded = dravo::configure_query(fs, slot, {});
  auto page = loaded ? dravo::get_rows(fs, slot, start, kPageRows, kAllFields) : std::unexpected(loaded.error());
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
    if (!page_of_fresh_document(state, f)) return;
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

// A fresh bridge process, as the window talks to it, for figures of the
// memory work takes: its resident set before a request, and at its peak
// and after it. Not a timing.
class FreshBridge {
 public:
  // False when it did not start.
  bool started() { return answered("close_qvd", ""); }
  // Opens `path` and loads it without filters, as a first look does.
  bool open(const Path& path) {
    return answered("open_qvd", R"({"path":")" + path.native() + R"(","withRawHeader":false})") &&
           answered("configure_query", R"({"request":{}})");
  }
  // True when the request `command` with `args` (a JSON object, or empty)
  // was answered without an error.
  bool answered(const std::string& command, const std::string& args) {
    std::string request = R"({"id":)" + std::to_string(next_id_++) + R"(,"cmd":")" + command + "\"";
    if (!args.empty()) request += R"(,"args":)" + args;
    cli_.send(request + "}");
    auto line = cli_.read_line(std::chrono::minutes(5));
    return line && line->find("\"ok\"") != std::string::npos;
  }
  long resident_kib() const { return dravo::bench::status_kib("VmRSS:", pid()); }
  long peak_kib() const { return dravo::bench::status_kib("VmHWM:", pid()); }
  // From here on, peak_kib() is the peak since now.
  void reset_peak() const { std::ofstream("/proc/" + pid() + "/clear_refs") << "5"; }

 private:
  std::string pid() const { return std::to_string(cli_.pid()); }
  t::CliProcess cli_;
  int next_id_ = 0;
};

std::string page_request(uint64_t start) {
  return R"({"offset":)" + std::to_string(start) + R"(,"limit":250,"fieldIndices":[0,1,2,3,4]})";
}

// The memory of a page as the window pays it: a fresh bridge process
// opens the file, loads it and answers the page; its peak resident set is
// compared with the same process idle.
void page_memory(benchmark::State& state, const File& f, uint64_t start) {
  for (auto _ : state) {
    FreshBridge bridge;
    if (!bridge.started()) return state.SkipWithError("the bridge did not start");
    const long idle = bridge.resident_kib();
    bridge.reset_peak();
    if (!bridge.open(f.path) || !bridge.answered("get_rows", page_request(start))) {
      return state.SkipWithError("the page failed");
    }
    state.counters["idle_MB"] = static_cast<double>(idle) / 1024.0;
    state.counters["peak_above_idle_MB"] = static_cast<double>(bridge.peak_kib() - idle) / 1024.0;
    state.counters["held_above_idle_MB"] = static_cast<double>(bridge.resident_kib() - idle) / 1024.0;
  }
}

// The memory of the first page: one iteration.
void BM_FirstPageMemory(benchmark::State& state) { page_memory(state, file(static_cast<size_t>(state.range(0))), 0); }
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

// Where a page of a file starts: 0 its first page, 1 its middle, 2 its
// last page, 3 a row picked pseudo-randomly (the same in every run).
uint64_t page_start(size_t which, int64_t position) {
  const uint64_t rows = kSizes[which].rows;
  switch (position) {
    case 0: return 0;
    case 1: return rows / 2;
    case 2: return rows - kPageRows;
    default: return mix(rows + 7) % (rows - kPageRows);
  }
}

// The bytes a page needs, as plain reads of (offset, length): the header,
// each field's table from its start through the last value the page's rows
// use, and the page's records. Which values the rows use is the
// generator's (raw_of); where each value ends in its table, the file's own,
// its tables walked through the project's reader.
struct PageBytes {
  std::vector<std::pair<uint64_t, uint64_t>> reads;
  uint64_t total = 0;
};

const PageBytes& page_bytes(size_t which, int64_t position) {
  static std::map<std::pair<size_t, int64_t>, PageBytes> made;
  PageBytes& p = made[{which, position}];
  if (!p.reads.empty()) return p;
  const File& f = file(which);
  const uint64_t start = page_start(which, position);
  dravo::DocumentSlot slot;
  open_fresh(slot, which);
  const dravo::OpenDocument& doc = ***slot.lock();
  auto handle = dravo::os_file_system().open_read(f.path);
  if (!handle) {
    std::fprintf(stderr, "%s: %s\n", f.path.c_str(), handle.error().c_str());
    std::abort();
  }
  p.reads.emplace_back(0, f.header_bytes);
  const t::RawValue raw = raw_of(kSizes[which]);
  for (size_t field = 0; field < doc.header.fields.size(); ++field) {
    uint64_t last = 0;
    for (uint64_t row = start; row < start + kPageRows; ++row) last = std::max(last, raw(row, field));
    uint64_t run_at = 0, end = 0;
    auto walked = dravo::scan_symbol_entries(**handle, doc.header_size, doc.header.fields[field], {},
                                             [&](const dravo::SymbolEntryRun& run) -> dravo::Status {
                                               if (last >= run.first && last - run.first < run.ends.size()) {
                                                 end = run_at + run.ends[last - run.first];
                                               }
                                               if (!run.ends.empty()) run_at += run.ends.back();
                                               return {};
                                             });
    if (!walked || end == 0) {
      std::fprintf(stderr, "%s: cannot walk field %zu\n", f.path.c_str(), field);
      std::abort();
    }
    p.reads.emplace_back(f.values_at[field], end);
  }
  p.reads.emplace_back(f.records_at + start * (f.page_bytes / kPageRows), f.page_bytes);
  for (const auto& read : p.reads) p.total += read.second;
  return p;
}

// Reads `p`'s bytes plainly, each span from its start through `buffer`, as
// a scan reads them. False when the file cannot be read.
bool read_plainly(const File& f, const PageBytes& p, std::vector<char>& buffer) {
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint64_t total = 0;
  for (const auto& [offset, length] : p.reads) {
    for (uint64_t at = 0; at < length;) {
      const ssize_t n = ::pread(fd, buffer.data(), std::min<uint64_t>(buffer.size(), length - at),
                                static_cast<off_t>(offset + at));
      if (n <= 0) {
        ::close(fd);
        return false;
      }
      at += static_cast<uint64_t>(n);
    }
    total += length;
  }
  ::close(fd);
  benchmark::DoNotOptimize(total);
  return total == p.total;
}

// A page of 250 rows of every field away from the start of the file (first
// argument: which file; second: where, as page_start has it), on its first
// visit, from a freshly opened document: open, a load without filters and
// the page, as BM_FirstPage makes the first one, each beside a plain scan
// of the bytes it needs (PageBytes) timed in the same loop, the counter
// "baseline". At most 1.2× that scan. The file is in the page cache. One
// page is made before the timed ones, as in BM_SortWholeResult: without it
// the first would pay for touching memory for the first time, or not,
// as the benchmarks run before it left the process.
void BM_PageAt(benchmark::State& state) {
  const auto which = static_cast<size_t>(state.range(0));
  const File& f = file(which);
  const uint64_t start = page_start(which, state.range(1));
  const PageBytes& needed = page_bytes(which, state.range(1));
  if (!page_of_fresh_document(state, f, start)) return;
  std::vector<char> buffer(1 << 20);
  double baseline = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    if (!read_plainly(f, needed, buffer)) return state.SkipWithError("cannot read the file");
    baseline += seconds_since(begin);
    begin = std::chrono::steady_clock::now();
    if (!page_of_fresh_document(state, f, start)) return;
    state.SetIterationTime(seconds_since(begin));
  }
  state.counters["baseline"] = benchmark::Counter(baseline, benchmark::Counter::kAvgIterations);
  state.counters["needed_MB"] = static_cast<double>(needed.total) / (1024.0 * 1024.0);
}

// The same page again, from a document that has made it before: the page
// request alone, at most 2× the first page of a freshly opened document
// (open, load and page), timed in the same loop, the counter "baseline".
void BM_PageRevisit(benchmark::State& state) {
  const auto which = static_cast<size_t>(state.range(0));
  const File& f = file(which);
  const uint64_t start = page_start(which, state.range(1));
  dravo::FileSystem& fs = dravo::os_file_system();
  dravo::DocumentSlot slot;
  open_fresh(slot, which);
  auto loaded = dravo::configure_query(fs, slot, {});
  if (!loaded) return state.SkipWithError(loaded.error().c_str());
  if (auto page = dravo::get_rows(fs, slot, start, kPageRows, kAllFields); !page) {
    return state.SkipWithError(page.error().c_str());
  }
  double baseline = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    if (!page_of_fresh_document(state, f)) return;
    baseline += seconds_since(begin);
    begin = std::chrono::steady_clock::now();
    auto page = dravo::get_rows(fs, slot, start, kPageRows, kAllFields);
    state.SetIterationTime(seconds_since(begin));
    if (!page || page->rows.size() != kPageRows) return state.SkipWithError(page ? "short page" : page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.counters["baseline"] = benchmark::Counter(baseline, benchmark::Counter::kAvgIterations);
}

// The memory of such a page on its first visit in a fresh bridge process,
// as BM_FirstPageMemory: at most 16 MB and 1 % of the file's size above
// the process idle (the counter "allowance_MB").
void BM_PageAtMemory(benchmark::State& state) {
  const auto which = static_cast<size_t>(state.range(0));
  const File& f = file(which);
  page_memory(state, f, page_start(which, state.range(1)));
  const double file_mb = static_cast<double>(std::filesystem::file_size(f.path)) / (1024.0 * 1024.0);
  state.counters["allowance_MB"] = 16.0 + file_mb / 100.0;
}

BENCHMARK(BM_PageAt)->ArgsProduct({{0, 1}, {1, 2, 3}})->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PageRevisit)->ArgsProduct({{0, 1}, {1, 2, 3}})->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PageAtMemory)
    ->ArgsProduct({{0, 1}, {1, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#define DRAVO_PAGE_BASELINE(name, args) \
  DRAVO_BASELINE(name "/" args "/manual_time", name "/" args "/manual_time:baseline")
DRAVO_PAGE_BASELINE("BM_PageAt", "0/1");
DRAVO_PAGE_BASELINE("BM_PageAt", "0/2");
DRAVO_PAGE_BASELINE("BM_PageAt", "0/3");
DRAVO_PAGE_BASELINE("BM_PageAt", "1/1");
DRAVO_PAGE_BASELINE("BM_PageAt", "1/2");
DRAVO_PAGE_BASELINE("BM_PageAt", "1/3");
DRAVO_PAGE_BASELINE("BM_PageRevisit", "0/1");
DRAVO_PAGE_BASELINE("BM_PageRevisit", "0/2");
DRAVO_PAGE_BASELINE("BM_PageRevisit", "0/3");
DRAVO_PAGE_BASELINE("BM_PageRevisit", "1/1");
DRAVO_PAGE_BASELINE("BM_PageRevisit", "1/2");
DRAVO_PAGE_BASELINE("BM_PageRevisit", "1/3");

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

// One sort of file `which`, from a freshly opened document; with `second`,
// after a first sort by the same field the other way round. Its seconds,
// or nothing with the reason given to the state; `peak_kib` is raised to
// how far it grew the resident memory at its peak.
std::optional<double> sort_once(benchmark::State& state, size_t which, uint64_t field, bool second, long& peak_kib) {
  dravo::FileSystem& fs = dravo::os_file_system();
  dravo::DocumentSlot slot;
  open_fresh(slot, which);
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
  long peak_kib = 0;
  timed_beside_whole_read(state, file(0), peak_kib, [&] { return sort_once(state, 0, field, second, peak_kib); });
}

// The first sort of the file of 50,000,000 rows by a field (the argument)
// from a freshly opened document, as BM_SortWholeResult sorts the smaller
// one: by Name (2,000,000 texts) and by Id (50,000,000 unique integers).
// At most 10× a read of the whole file through the file layer, timed in
// the same loop, and at most 12× the same sort of the file of 5,000,000
// rows. A sort takes seconds: one timed, after the untimed one.
void BM_SortHugeResult(benchmark::State& state) {
  const auto field = static_cast<uint64_t>(state.range(0));
  long peak_kib = 0;
  timed_beside_whole_read(state, file(1), peak_kib, [&] { return sort_once(state, 1, field, false, peak_kib); });
}

// The memory of a first sort in a fresh bridge process, the file opened
// and loaded (first argument: which file; second: the field): "peak_MB" how
// far the sort grew the resident set at its peak; "lists_MB" the value
// lists the document keeps after it, under their own budget (the same sort
// run in this process tells them); "kept_MB" what the sort itself still
// holds beyond them, at most 4 bytes a result row and 4 bytes a value of
// the field ("kept_allowance_MB"); "peak_bytes_a_row" the peak beyond the
// kept lists, a row of the result: at most 12. One iteration.
void BM_SortMemory(benchmark::State& state) {
  const auto which = static_cast<size_t>(state.range(0));
  const auto field = static_cast<uint64_t>(state.range(1));
  const File& f = file(which);
  dravo::QueryRequest request;
  request.sort.push_back({field, false});
  uint64_t values = 0;
  uint64_t lists = 0;
  {
    dravo::FileSystem& fs = dravo::os_file_system();
    dravo::DocumentSlot slot;
    open_fresh(slot, which);
    if (!dravo::configure_query(fs, slot, {})) return state.SkipWithError("the load failed");
    const uint64_t loaded = dravo::kept_symbol_bytes(***slot.lock());
    if (!dravo::configure_query(fs, slot, request)) return state.SkipWithError("the sort failed");
    auto guard = slot.lock();
    const dravo::OpenDocument& doc = ***guard;
    values = doc.header.fields[field].NoOfSymbols;
    const uint64_t kept = dravo::kept_symbol_bytes(doc);
    lists = kept - std::min(loaded, kept);
  }
  const double lists_mb = static_cast<double>(lists) / (1024.0 * 1024.0);
  for (auto _ : state) {
    FreshBridge bridge;
    if (!bridge.started() || !bridge.open(f.path)) return state.SkipWithError("the bridge did not open the file");
    const long before = bridge.resident_kib();
    bridge.reset_peak();
    if (!bridge.answered("configure_query", R"({"request":{"sort":[{"fieldIndex":)" + std::to_string(field) + "}]}}")) {
      return state.SkipWithError("the sort failed");
    }
    const double peak_mb = static_cast<double>(bridge.peak_kib() - before) / 1024.0;
    state.counters["peak_MB"] = peak_mb;
    state.counters["lists_MB"] = lists_mb;
    state.counters["kept_MB"] = static_cast<double>(bridge.resident_kib() - before) / 1024.0 - lists_mb;
    state.counters["peak_bytes_a_row"] =
        (peak_mb - lists_mb) * 1024.0 * 1024.0 / static_cast<double>(kSizes[which].rows);
  }
  state.counters["kept_allowance_MB"] = static_cast<double>(4 * kSizes[which].rows + 4 * values) / (1024.0 * 1024.0);
}

// The memory of counting the unique field in a fresh bridge process, the
// file opened and loaded and the field's values read (by a value list
// without counts; on the larger file, whose Id is beyond the budget of
// kept values, only the first few): how far its profile (second argument
// 0) or its value list with counts (1) grew the resident set at its peak,
// in bytes a value: at most 5. The process has freed nothing yet that the
// counting could reuse unseen. One iteration.
void BM_CountUniqueFieldMemory(benchmark::State& state) {
  const auto which = static_cast<size_t>(state.range(0));
  const bool list = state.range(1) != 0;
  for (auto _ : state) {
    FreshBridge bridge;
    if (!bridge.started() || !bridge.open(file(which).path) ||
        !bridge.answered("get_field_values", R"({"fieldIndex":0,"search":"","limit":1})")) {
      return state.SkipWithError("the bridge did not read the field");
    }
    const long before = bridge.resident_kib();
    bridge.reset_peak();
    const bool ok =
        list ? bridge.answered("get_field_values", R"({"fieldIndex":0,"search":"","limit":500,"withCounts":true})")
             : bridge.answered("profile_field", R"({"fieldIndex":0})");
    if (!ok) return state.SkipWithError("the count failed");
    state.counters["peak_bytes_a_value"] =
        static_cast<double>(bridge.peak_kib() - before) * 1024.0 / static_cast<double>(kSizes[which].rows);
  }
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
// bytes a value: only what it took beyond the memory the count before it
// freed (BM_CountUniqueFieldMemory has the whole of it). One count runs
// before the timed ones, as in BM_SortWholeResult.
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

// The same from a freshly opened document each time, its values not read
// before: on the file of 50,000,000 rows Id's list does not fit the budget
// of kept values, and counting walks its table instead. The time includes
// the walk, not the opening of the file.
void BM_CountUniqueFieldFresh(benchmark::State& state) {
  const auto which = static_cast<size_t>(state.range(0));
  const bool list = state.range(1) != 0;
  dravo::FileSystem& fs = dravo::os_file_system();
  long peak_kib = 0;
  auto count_once = [&]() -> std::optional<double> {
    dravo::DocumentSlot slot;
    open_fresh(slot, which);
    dravo::bench::PeakMemory memory;
    memory.start();
    const auto begin = std::chrono::steady_clock::now();
    bool ok = true;
    std::string failure;
    if (list) {
      auto page = dravo::get_field_values(fs, slot, kIdField, "", 500, {}, true);
      if (!page) failure = page.error();
    } else {
      auto profile = dravo::profile_field(fs, slot, kIdField);
      if (!profile) failure = profile.error();
    }
    ok = failure.empty();
    const double seconds = seconds_since(begin);
    if (!ok) {
      state.SkipWithError(failure.c_str());
      return std::nullopt;
    }
    peak_kib = std::max(peak_kib, memory.growth_kib());
    (**slot.lock()).reset();
    return seconds;
  };
  if (!timed_beside_whole_read(state, file(which), peak_kib, count_once)) return;
  state.counters["peak_bytes_a_value"] = static_cast<double>(peak_kib) * 1024.0 / static_cast<double>(kSizes[which].rows);
}

// The memory of a filter of five values of the unique field in a fresh
// bridge process, the file opened: how far the load grew the resident set
// at its peak, in bytes a row (Id has a value a row): about a bit a value
// for the values that match and a bit a row. One iteration.
void BM_FilterUniqueFieldMemory(benchmark::State& state) {
  const auto which = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    FreshBridge bridge;
    if (!bridge.started() || !bridge.open(file(which).path)) return state.SkipWithError("the bridge did not open the file");
    const long before = bridge.resident_kib();
    bridge.reset_peak();
    if (!bridge.answered("configure_query",
                         R"({"request":{"valueFilters":[{"fieldIndex":0,"mode":"include",)"
                         R"("values":["int:7","int:1000","int:2000000","int:3000000","int:4999999"]}]}})")) {
      return state.SkipWithError("the filter failed");
    }
    state.counters["peak_bytes_a_row"] =
        static_cast<double>(bridge.peak_kib() - before) * 1024.0 / static_cast<double>(kSizes[which].rows);
  }
}

// The profile of Name (2,000,000 texts, not in byte order) on the file of
// 50,000,000 rows from a freshly opened document: with its list kept
// (argument 0), and beyond a budget of none (1), where walks over its
// table find that no text is stored twice. Beside the time, how far the
// profile grew the resident memory at its peak, in bytes a text.
void BM_ProfileTextsBeyondBudget(benchmark::State& state) {
  const bool beyond = state.range(0) != 0;
  dravo::FileSystem& fs = dravo::os_file_system();
  long peak_kib = 0;
  uint64_t texts = 0;
  auto profile_once = [&]() -> std::optional<double> {
    dravo::DocumentSlot slot;
    open_fresh(slot, 1);
    {
      auto guard = slot.lock();
      if (beyond) (**guard)->symbol_budget = 0;
      texts = (**guard)->header.fields[kNameField].NoOfSymbols;
    }
    dravo::bench::PeakMemory memory;
    memory.start();
    const auto begin = std::chrono::steady_clock::now();
    auto profile = dravo::profile_field(fs, slot, kNameField);
    const double seconds = seconds_since(begin);
    if (!profile) {
      state.SkipWithError(profile.error().c_str());
      return std::nullopt;
    }
    peak_kib = std::max(peak_kib, memory.growth_kib());
    (**slot.lock()).reset();
    return seconds;
  };
  if (!timed_beside_whole_read(state, file(1), peak_kib, profile_once)) return;
  state.counters["peak_bytes_a_text"] = static_cast<double>(peak_kib) * 1024.0 / static_cast<double>(texts);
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
BENCHMARK(BM_SortHugeResult)
    ->Arg(kIdField)
    ->Arg(kNameField)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
DRAVO_BASELINE("BM_SortHugeResult/0/iterations:1/manual_time", "BM_SortHugeResult/0/iterations:1/manual_time:baseline");
DRAVO_BASELINE("BM_SortHugeResult/0/iterations:1/manual_time", "BM_SortWholeResult/0/0/iterations:5/manual_time");
DRAVO_BASELINE("BM_SortHugeResult/1/iterations:1/manual_time", "BM_SortHugeResult/1/iterations:1/manual_time:baseline");
DRAVO_BASELINE("BM_SortHugeResult/1/iterations:1/manual_time", "BM_SortWholeResult/1/0/iterations:5/manual_time");
BENCHMARK(BM_SortMemory)
    ->ArgsProduct({{0, 1}, {kIdField, kNameField}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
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
BENCHMARK(BM_CountUniqueFieldMemory)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountUniqueFieldFresh)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#define DRAVO_FRESH_COUNT_BASELINE(args) \
  DRAVO_BASELINE("BM_CountUniqueFieldFresh/" args "/iterations:5/manual_time", \
                 "BM_CountUniqueFieldFresh/" args "/iterations:5/manual_time:baseline")
DRAVO_FRESH_COUNT_BASELINE("0/0");
DRAVO_FRESH_COUNT_BASELINE("0/1");
DRAVO_FRESH_COUNT_BASELINE("1/0");
DRAVO_FRESH_COUNT_BASELINE("1/1");
BENCHMARK(BM_ProfileTextsBeyondBudget)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterUniqueFieldMemory)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileField)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
DRAVO_BASELINE("BM_ProfileField/iterations:3/real_time", "BM_WholeFileRead/iterations:5/real_time");

}  // namespace
