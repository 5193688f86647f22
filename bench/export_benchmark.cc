// Exports of a result of 5,000,000 rows, each beside the plain file work
// it cannot beat, measured in the same run:
// - CSV of every row and field, beside copying a file of the CSV's size
//   (read, written and flushed, as cp and sync do): at most 4×;
// - QVD of a filtered tenth, beside that filter's pass plus the copy of
//   the new QVD: at most 2×;
// - QVD of every row and field, each value's bytes copied from its table
//   and the records packed anew, beside copying the new QVD: at most 2×,
//   and at most 64 MB above the open document;
// - the same two of the file of 50,000,000 rows the first-page benchmark
//   writes (its Id unique, 2,000,000 texts), from a document opened as a
//   first look opens it, no values read: QVD at most 2× and CSV at most 3×
//   copying what they wrote, timed in the same loop (export_50m_rows), and
//   either at most 64 MB above that document, whatever the export reads;
// - the memory an export takes above the open document (its values
//   loaded, as the grid loads them), the heap in use sampled while it runs: at most 64 MB,
//   plus, for QVD, 4 bytes per distinct value of the exported fields. The
//   Excel export, limited to 1,048,575 rows, is measured for memory too.
// The source is written once into /tmp/dravo-bench/ and reused.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/zeroed_memory.h"
#include "baseline.h"
#include "document/app_state.h"
#include "document/open_document.h"
#include "export/export_result.h"
#include "query/query.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"

namespace {

namespace t = dravo::testing;
using dravo::DocumentSlot;
using dravo::Path;

const Path kFolder = "/tmp/dravo-bench";
constexpr uint64_t kRows = 5'000'000;
constexpr int kProducts = 5000;

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

// prefix, n and suffix, built without operator+, which trips a false GCC 12 -Wrestrict.
std::string numbered(std::string_view prefix, int n, std::string_view suffix = {}) {
  return std::string(prefix).append(std::to_string(n)).append(suffix);
}

std::string customer_name(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "Клиент %07d", i);
  return text;
}

// Order (1,000,000 integers), Customer (200,000 texts), Region (8 texts),
// Product (5,000 duals), Amount (100,000 numbers), Day (3,650 integers,
// DATE), Note (200 texts, half the rows null): 91 bits, 12 bytes a record.
t::TableLayout sales_layout() {
  t::TableLayout s;
  s.name = "Sales";
  s.records = kRows;
  t::TableField order{"Order", {}, 20, 0, {}};
  for (int i = 0; i < 1'000'000; ++i) order.symbols.push_back(t::symbol_int(100'000 + i));
  t::TableField customer{"Customer", {}, 18, 0, {}};
  for (int i = 0; i < 200'000; ++i) customer.symbols.push_back(t::symbol_text(customer_name(i)));
  t::TableField region{"Region", {}, 3, 0, {}};
  for (const char* r : {"North", "South", "East", "West", "Центр", "Север", "Юг", "Запад"}) {
    region.symbols.push_back(t::symbol_text(r));
  }
  t::TableField product{"Product", {}, 13, 0, {}};
  for (int i = 0; i < kProducts; ++i) product.symbols.push_back(t::symbol_dual_int(i, numbered("P-", i)));
  t::TableField amount{"Amount", {}, 17, 0, {}};
  for (int i = 0; i < 100'000; ++i) amount.symbols.push_back(t::symbol_double(i * 0.01 + 0.005));
  t::TableField day{"Day", {}, 12, 0, {}};
  for (int i = 0; i < 3650; ++i) day.symbols.push_back(t::symbol_int(40000 + i));
  t::TableField note{"Note", {}, 8, -1, {}};
  for (int i = 0; i < 200; ++i) note.symbols.push_back(t::symbol_text(numbered("Примечание ", i, "; см. \"договор\"")));
  s.fields = {order, customer, region, product, amount, day, note};
  return s;
}

uint64_t sales_raw(uint64_t row, size_t field) {
  const uint64_t h = mix(row * 8 + field);
  switch (field) {
    case 0: return row % 1'000'000;
    case 1: return h % 200'000;
    case 2: return h % 8;
    case 3: return h % kProducts;
    case 4: return h % 100'000;
    case 5: return row / 1400 % 3650;
    default: return h % 2 == 0 ? 0 : 1 + (h >> 1) % 200;
  }
}

const std::vector<uint64_t> kAllFields = {0, 1, 2, 3, 4, 5, 6};

struct SalesFile {
  Path path = kFolder / "export-5m-rows.qvd";
  DocumentSlot slot;
  SalesFile() {
    const Path done = kFolder / "export-5m-rows.qvd.done";
    if (!std::filesystem::exists(done)) {
      std::filesystem::create_directories(kFolder);
      std::fprintf(stderr, "writing %s (once)...\n", path.c_str());
      t::write_table(path, sales_layout(), sales_raw);
      std::ofstream{done};
    }
    auto identity = dravo::check_open_path(dravo::os_file_system(), path);
    auto doc = dravo::read_document(dravo::os_file_system(), path, identity.value());
    **slot.lock() = std::move(doc.value());
    // The open document after its fields were filtered or listed: every
    // field's values loaded, so that an export's memory is its own.
    (void)dravo::configure_query(dravo::os_file_system(), slot, {});
    auto guard = slot.lock();
    for (uint64_t field : kAllFields) (void)dravo::load_field_symbols(dravo::os_file_system(), ***guard, field, {});
  }
};

SalesFile& sales() {
  static SalesFile f;
  return f;
}

dravo::QueryRequest tenth_of_products() {
  dravo::QueryRequest r;
  r.value_filters.push_back({3, "include", {}});
  for (int i = 0; i < kProducts; i += 10) r.value_filters.back().values.push_back(numbered("dual-int:", i, ":").append(numbered("P-", i)));
  return r;
}

// The heap in use, mapped blocks included, and the zeroed tables mapped
// apart from it. Resident memory would hide an export's allocations in
// what earlier work freed but the allocator kept.
uint64_t resident_bytes() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd + dravo::zeroed_memory_mapped();
}

// Runs `work` while a thread samples the memory in use; the peak above
// what was in use before, in MB.
template <class Work>
double peak_extra_mb(Work&& work) {
  const uint64_t before = resident_bytes();
  std::atomic<bool> running{true};
  std::atomic<uint64_t> peak{before};
  std::thread sampler([&] {
    while (running.load()) {
      const uint64_t now = resident_bytes();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  work();
  running.store(false);
  sampler.join();
  return static_cast<double>(peak.load() - before) / (1024.0 * 1024.0);
}

dravo::ExportRequest request_for(const char* name, dravo::ExportFormat format) {
  dravo::ExportRequest r;
  r.path = kFolder / name;
  r.format = format;
  r.field_indices = kAllFields;
  return r;
}

bool export_once(benchmark::State& state, const dravo::ExportRequest& request) {
  auto summary = dravo::export_result(dravo::os_file_system(), sales().slot, request, {}, {});
  if (!summary) state.SkipWithError(summary.error().c_str());
  return summary.has_value();
}

void settle(benchmark::State& state) {
  state.PauseTiming();
  ::sync();
  state.ResumeTiming();
}

// Every row and field of the file into `name`: its memory once, then its time.
void export_all_rows(benchmark::State& state, const char* name, dravo::ExportFormat format) {
  SalesFile& f = sales();
  if (!dravo::configure_query(dravo::os_file_system(), f.slot, {})) return state.SkipWithError("query failed");
  const auto request = request_for(name, format);
  bool ok = true;
  state.counters["extra_MB"] = peak_extra_mb([&] { ok = export_once(state, request); });
  if (!ok) return;
  for (auto _ : state) {
    settle(state);
    if (!export_once(state, request)) return;
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(request.path)) / (1024.0 * 1024.0);
}

// Copies what an export wrote, as cp and sync do.
void copy_baseline(benchmark::State& state, const Path& from, const Path& to) {
  if (!std::filesystem::exists(from)) return state.SkipWithError("the export did not run");
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    settle(state);
    if (!dravo::bench::copy_file_flushed(from.c_str(), to.c_str(), buffer)) return state.SkipWithError("copy failed");
  }
  std::filesystem::remove(to);
}

void BM_ExportCsvAllRows(benchmark::State& state) { export_all_rows(state, "export.csv", dravo::ExportFormat::kCsv); }

void BM_CopyCsvBaseline(benchmark::State& state) {
  copy_baseline(state, kFolder / "export.csv", kFolder / "export-copy.csv");
}

void BM_ExportQvdTenth(benchmark::State& state) {
  SalesFile& f = sales();
  auto status = dravo::configure_query(dravo::os_file_system(), f.slot, tenth_of_products());
  if (!status) return state.SkipWithError(status.error().c_str());
  const auto request = request_for("export-tenth.qvd", dravo::ExportFormat::kQvd);
  bool ok = true;
  state.counters["extra_MB"] = peak_extra_mb([&] { ok = export_once(state, request); });
  if (!ok) return;
  uint64_t symbols = 0;
  {
    auto guard = f.slot.lock();
    for (uint64_t i : kAllFields) symbols += (**guard)->header.fields[i].NoOfSymbols;
  }
  state.counters["allowance_MB"] = 64.0 + static_cast<double>(symbols) * 4 / (1024.0 * 1024.0);
  for (auto _ : state) {
    settle(state);
    if (!export_once(state, request)) return;
  }
  state.counters["rows"] = static_cast<double>(status->total);
}

void BM_FilterTenthPlusCopyBaseline(benchmark::State& state) {
  SalesFile& f = sales();
  const Path from = kFolder / "export-tenth.qvd";
  const Path to = kFolder / "export-tenth-copy.qvd";
  if (!std::filesystem::exists(from)) return state.SkipWithError("the QVD export did not run");
  std::vector<char> buffer(1 << 20);
  const auto request = tenth_of_products();
  for (auto _ : state) {
    settle(state);
    if (!dravo::configure_query(dravo::os_file_system(), f.slot, request)) return state.SkipWithError("query failed");
    if (!dravo::bench::copy_file_flushed(from.c_str(), to.c_str(), buffer)) return state.SkipWithError("copy failed");
  }
  std::filesystem::remove(to);
}

void BM_ExportQvdAllRows(benchmark::State& state) {
  export_all_rows(state, "export-all.qvd", dravo::ExportFormat::kQvd);
}

void BM_CopyQvdAllRowsBaseline(benchmark::State& state) {
  copy_baseline(state, kFolder / "export-all.qvd", kFolder / "export-all-copy.qvd");
}

// The first-page benchmark's larger file, opened as a first look opens it:
// a load without filters, no values read.
const Path kFile50m = kFolder / "first-page-50000000.qvd";

// Every row and field of the file of 50,000,000 rows into `output`, each
// iteration beside copies of what the export wrote (read, written,
// flushed), one just before it and one just after, timed in the same loop,
// their mean the counter "baseline": both then meet the same mood of the
// machine and of the disk, which drift over the seconds these take and
// with what other programs write (a copy is bound by the disk, an export
// by its own work, which the disk keeps up with). Both start from the same
// state: the file they read in the page cache (the source is read whole
// just before; the copy reads what the export just wrote; an export of a
// source dropped from the cache took 2.5 times as long), nothing left to
// flush (sync), and the file they write absent, a file of its size removed
// just before, so that its pages in the cache take memory that file gave
// back. Memory this machine has not touched for a while costs it far more
// to write than the work: a copy into it took 5 to 10 times as long, and
// the two measured one after the other, in two benchmarks, read from 0.6×
// to 3.6×. Each export is of a document opened afresh, as the first one
// after opening is: an export keeps the values it read. The first export
// and copy are untimed: they touch the memory the timed ones reuse and
// write what the first copy reads and the file it replaces; the first
// export's heap, sampled while it runs, is the counter "extra_MB"
// (sampling takes the allocator's locks, so the timed exports run
// without it), and the value lists the document kept of it "kept_MB".
void export_50m_rows(benchmark::State& state, dravo::ExportFormat format, const Path& output) {
  if (!std::filesystem::exists(kFolder / "first-page-50000000.qvd.done")) {
    return state.SkipWithError("the first-page benchmark writes the file of 50,000,000 rows: run it first");
  }
  dravo::FileSystem& fs = dravo::os_file_system();
  // The document to export, opened afresh; false with the reason given to the state.
  auto open_afresh = [&](DocumentSlot& slot) {
    auto doc = dravo::open_document(fs, kFile50m);
    if (!doc) {
      state.SkipWithError(doc.error().c_str());
      return false;
    }
    **slot.lock() = std::move(*doc);
    if (auto loaded = dravo::configure_query(fs, slot, {}); !loaded) {
      state.SkipWithError(loaded.error().c_str());
      return false;
    }
    return true;
  };
  dravo::ExportRequest request;
  request.path = output;
  request.format = format;
  request.field_indices = {0, 1, 2, 3, 4};
  auto export_afresh = [&](DocumentSlot& slot) {
    auto summary = dravo::export_result(fs, slot, request, {}, {});
    if (!summary) state.SkipWithError(summary.error().c_str());
    return summary.has_value();
  };
  std::vector<char> buffer(1 << 20);
  if (!dravo::bench::read_whole_file(kFile50m.c_str(), buffer)) return state.SkipWithError("cannot read the file");
  {
    DocumentSlot slot;
    if (!open_afresh(slot)) return;
    bool ok = true;
    state.counters["extra_MB"] = peak_extra_mb([&] { ok = export_afresh(slot); });
    if (!ok) return;
    // What of it the document keeps: the value lists it read, which count
    // as the document's.
    auto guard = slot.lock();
    state.counters["kept_MB"] = static_cast<double>(dravo::kept_symbol_bytes(***guard)) / (1024.0 * 1024.0);
  }
  const Path copy = output.native() + ".copy";
  if (!dravo::bench::copy_file_flushed(output.c_str(), copy.c_str(), buffer)) return state.SkipWithError("copy failed");
  // The seconds of one copy, or nothing when it failed.
  auto timed_copy = [&]() -> std::optional<double> {
    std::filesystem::remove(copy);
    ::sync();
    const auto begin = std::chrono::steady_clock::now();
    if (!dravo::bench::copy_file_flushed(output.c_str(), copy.c_str(), buffer)) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  };
  double baseline = 0;
  for (auto _ : state) {
    const auto copied_before = timed_copy();
    if (!copied_before) return state.SkipWithError("copy failed");
    DocumentSlot slot;
    if (!open_afresh(slot)) return;
    std::filesystem::remove(output);
    ::sync();
    // Again, just before: the benchmarks of a first look drop the source
    // from the page cache, and other runs of them may be going on.
    if (!dravo::bench::read_whole_file(kFile50m.c_str(), buffer)) return state.SkipWithError("cannot read the file");
    const auto begin = std::chrono::steady_clock::now();
    if (!export_afresh(slot)) return;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    const auto copied_after = timed_copy();
    if (!copied_after) return state.SkipWithError("copy failed");
    baseline += (*copied_before + *copied_after) / 2;
  }
  state.counters["baseline"] = benchmark::Counter(baseline, benchmark::Counter::kAvgIterations);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(output)) / (1024.0 * 1024.0);
  std::filesystem::remove(output);
  std::filesystem::remove(copy);
}

void BM_ExportQvd50mRows(benchmark::State& state) {
  export_50m_rows(state, dravo::ExportFormat::kQvd, kFolder / "export-50m.qvd");
}

void BM_ExportCsv50mRows(benchmark::State& state) {
  export_50m_rows(state, dravo::ExportFormat::kCsv, kFolder / "export-50m.csv");
}

// Memory only: Excel's largest sheet from the same file.
void BM_ExportXlsxMemory(benchmark::State& state) {
  SalesFile& f = sales();
  dravo::QueryRequest limited;
  limited.row_limit = 1'048'575;
  if (!dravo::configure_query(dravo::os_file_system(), f.slot, limited)) return state.SkipWithError("query failed");
  const auto request = request_for("export.xlsx", dravo::ExportFormat::kXlsx);
  for (auto _ : state) {
    bool ok = true;
    state.counters["extra_MB"] = peak_extra_mb([&] { ok = export_once(state, request); });
    if (!ok) return;
  }
  std::filesystem::remove(request.path);
}

}  // namespace

BENCHMARK(BM_ExportCsvAllRows)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyCsvBaseline)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportQvdTenth)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTenthPlusCopyBaseline)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportQvdAllRows)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyQvdAllRowsBaseline)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportQvd50mRows)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv50mRows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportXlsxMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
DRAVO_BASELINE("BM_ExportCsvAllRows/iterations:3/real_time", "BM_CopyCsvBaseline/iterations:3/real_time");
DRAVO_BASELINE("BM_ExportQvdTenth/iterations:3/real_time", "BM_FilterTenthPlusCopyBaseline/iterations:3/real_time");
DRAVO_BASELINE("BM_ExportQvdAllRows/iterations:3/real_time", "BM_CopyQvdAllRowsBaseline/iterations:3/real_time");
DRAVO_BASELINE("BM_ExportQvd50mRows/iterations:2/manual_time", "BM_ExportQvd50mRows/iterations:2/manual_time:baseline");
DRAVO_BASELINE("BM_ExportCsv50mRows/iterations:1/manual_time", "BM_ExportCsv50mRows/iterations:1/manual_time:baseline");
