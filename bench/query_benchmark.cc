// The query engine on big generated files, each figure beside the physical
// limit measured in the same run:
// - a filter pass that matches few rows over 1 GB of records, beside
//   reading the same file the way `cat > /dev/null` does, page cache warm:
//   100,000,000 rows of 6 fields (10 bytes each), and 20,000,000 rows of
//   45 fields (47 bytes each);
// - the same pass with 5,000 values, too many for the lead filter's
//   screen, so that every record is tested symbol by symbol;
// - a load with a row limit of 250 whose matches start early: the bytes it
//   reads are reported;
// - every Region but one on the first-page benchmarks' file of 50,000,000
//   rows, beside a read of the whole file through the file layer, with the
//   bytes its result keeps, and the record numbers of pages of such a
//   result kept as a list and as a bitmap;
// - pages of 250 rows × 20 fields at the start, middle and end of a file of
//   20 fields, symbols cached;
// - a search among 1,000,000 distinct texts, beside a plain substring scan
//   of the same texts;
// - the cost of progress reporting: the few-matches pass through the
//   command table with a task id beside the same pass without one.
// The files are written once into /tmp/dravo-bench/ and reused.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "baseline.h"
#include "commands/command_table.h"
#include "document/app_state.h"
#include "query/query.h"
#include "support/cli_process.h"
#include "support/forwarding_fs.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"

namespace {

namespace t = dravo::testing;
using dravo::DocumentSlot;
using dravo::Path;

const Path kFolder = "/tmp/dravo-bench";

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

// prefix and n, built without operator+, which trips a false GCC 12 -Wrestrict.
std::string numbered(std::string_view prefix, long n) { return std::string(prefix).append(std::to_string(n)); }

std::string customer(uint32_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "Клиент %07u", i);
  return text;
}

constexpr uint64_t kBigRows = 100'000'000;
constexpr uint32_t kCustomers = 1'000'000;
constexpr size_t kCustomerField = 1;

// Region (8 texts), Customer (1,000,000 texts), Product (5,000 duals),
// Amount (100,000 doubles), Day (3,650 integers), Note (200 texts, half
// the rows null): 73 bits, 10 bytes a record.
t::TableLayout big_layout() {
  t::TableLayout s;
  s.name = "Sales";
  s.records = kBigRows;
  t::TableField region{"Region", {}, 3, 0, {}};
  for (const char* r : {"North", "South", "East", "West", "Центр", "Север", "Юг", "Запад"}) {
    region.symbols.push_back(t::symbol_text(r));
  }
  t::TableField cust{"Customer", {}, 20, 0, {}};
  for (uint32_t i = 0; i < kCustomers; ++i) cust.symbols.push_back(t::symbol_text(customer(i)));
  t::TableField product{"Product", {}, 13, 0, {}};
  for (int i = 0; i < 5000; ++i) product.symbols.push_back(t::symbol_dual_int(i, numbered("P-", i)));
  t::TableField amount{"Amount", {}, 17, 0, {}};
  for (int i = 0; i < 100'000; ++i) amount.symbols.push_back(t::symbol_double(i * 0.01 + 0.005));
  t::TableField day{"Day", {}, 12, 0, {}};
  for (int i = 0; i < 3650; ++i) day.symbols.push_back(t::symbol_int(40000 + i));
  t::TableField note{"Note", {}, 8, -1, {}};
  for (int i = 0; i < 200; ++i) note.symbols.push_back(t::symbol_text(numbered("Примечание ", i)));
  s.fields = {region, cust, product, amount, day, note};
  return s;
}

uint64_t big_raw(uint64_t row, size_t field) {
  const uint64_t h = mix(row * 8 + field);
  switch (field) {
    case 0: return h % 8;
    case 1: return h % kCustomers;
    case 2: return h % 5000;
    case 3: return h % 100'000;
    case 4: return row / 30'000 % 3650;
    default: return h % 2 == 0 ? 0 : 1 + (h >> 1) % 200;
  }
}

// The same customers in a table of 45 fields, 47 bytes a record, over
// 20,000,000 rows: a wide table, where a filter on one field skips most of
// each record's bytes.
constexpr uint64_t kManyFieldRows = 20'000'000;
constexpr size_t kManyFields = 45;

t::TableLayout many_fields_layout() {
  t::TableLayout s;
  s.records = kManyFieldRows;
  t::TableField cust{"Customer", {}, 20, 0, {}};
  for (uint32_t i = 0; i < kCustomers; ++i) cust.symbols.push_back(t::symbol_text(customer(i)));
  s.fields.push_back(std::move(cust));
  for (size_t f = 1; f < kManyFields; ++f) {
    t::TableField field{numbered("F", static_cast<long>(f)), {}, 8, 0, {}};
    for (int i = 0; i < 256; ++i) field.symbols.push_back(t::symbol_int(i * 3));
    s.fields.push_back(std::move(field));
  }
  return s;
}

uint64_t many_fields_raw(uint64_t row, size_t field) {
  const uint64_t h = mix(row * 64 + field);
  return field == 0 ? h % kCustomers : h % 256;
}

// 20 fields of every kind over 1,000,000 rows.
constexpr uint64_t kWideRows = 1'000'000;
constexpr size_t kWideFields = 20;

t::TableLayout wide_layout() {
  t::TableLayout s;
  s.records = kWideRows;
  for (size_t f = 0; f < kWideFields; ++f) {
    t::TableField field{numbered("F", f), {}, 10, f % 5 == 4 ? -1 : 0, {}};
    for (int i = 0; i < 1000; ++i) {
      switch (f % 5) {
        case 0: field.symbols.push_back(t::symbol_int(i * 37 - 5000)); break;
        case 1: field.symbols.push_back(t::symbol_double(i / 7.0)); break;
        case 2: field.symbols.push_back(t::symbol_text(numbered("Наименование товара ", i))); break;
        case 3: field.symbols.push_back(t::symbol_dual_int(i, numbered("2024-", i))); break;
        default: field.symbols.push_back(t::symbol_text(numbered("v", i))); break;
      }
    }
    s.fields.push_back(std::move(field));
  }
  return s;
}

uint64_t wide_raw(uint64_t row, size_t field) { return mix(row * 32 + field) % 1000 + (field % 5 == 4 ? 1 : 0); }

// Writes the file once; later runs reuse it.
Path generated(const char* name, t::TableLayout (*layout)(), const t::RawValue& raw) {
  const Path path = kFolder / name;
  const Path done = kFolder / (std::string(name) + ".done");
  if (!std::filesystem::exists(done)) {
    std::filesystem::create_directories(kFolder);
    std::fprintf(stderr, "writing %s (once)...\n", path.c_str());
    t::write_table(path, layout(), raw);
    std::FILE* mark = std::fopen(done.c_str(), "w");
    if (mark != nullptr) std::fclose(mark);
  }
  return path;
}

// Counts the bytes read through it.
class CountingFs final : public dravo::testing::ForwardingFileSystem {
 public:
  std::atomic<uint64_t> bytes{0};

  class File final : public dravo::ReadFile {
   public:
    File(std::unique_ptr<ReadFile> inner, std::atomic<uint64_t>& bytes) : inner_(std::move(inner)), bytes_(bytes) {}
    dravo::Result<size_t> read(std::span<std::byte> buf) override {
      auto n = inner_->read(buf);
      if (n) bytes_ += *n;
      return n;
    }
    dravo::Result<size_t> read_at(uint64_t offset, std::span<std::byte> buf) override {
      auto n = inner_->read_at(offset, buf);
      if (n) bytes_ += *n;
      return n;
    }
    dravo::Status seek(uint64_t offset) override { return inner_->seek(offset); }
    dravo::Result<dravo::FileInfo> stat() override { return inner_->stat(); }

   private:
    std::unique_ptr<ReadFile> inner_;
    std::atomic<uint64_t>& bytes_;
  };

  dravo::Result<std::unique_ptr<dravo::ReadFile>> open_read(const Path& p) override {
    auto f = inner().open_read(p);
    if (!f) return std::unexpected(f.error());
    return std::make_unique<File>(std::move(*f), bytes);
  }
};

struct OpenFile {
  Path path;
  DocumentSlot slot;
  explicit OpenFile(Path p) : path(std::move(p)) {
    auto identity = dravo::check_open_path(dravo::os_file_system(), path);
    auto doc = dravo::read_document(dravo::os_file_system(), path, identity.value());
    **slot.lock() = std::move(doc.value());
  }
};

OpenFile& big_file() {
  static OpenFile f(generated("query-100m-rows.qvd", big_layout, big_raw));
  return f;
}

OpenFile& many_fields_file() {
  static OpenFile f(generated("query-45-fields.qvd", many_fields_layout, many_fields_raw));
  return f;
}

OpenFile& wide_file() {
  static OpenFile f(generated("query-20-fields.qvd", wide_layout, wide_raw));
  return f;
}

dravo::QueryRequest few_customers() {
  dravo::QueryRequest r;
  r.value_filters.push_back({kCustomerField, "include", {}});
  for (uint32_t i = 0; i < 5; ++i) r.value_filters.back().values.push_back("text:" + customer(i * 99'991));
  return r;
}

OpenFile& pass_file(const benchmark::State& state) { return state.range(0) == 0 ? big_file() : many_fields_file(); }

// Runs the timed passes of one query and reports its matches and bytes.
void time_filter_pass(benchmark::State& state, OpenFile& f, const dravo::QueryRequest& request) {
  uint64_t total = 0;
  for (auto _ : state) {
    auto status = dravo::configure_query(dravo::os_file_system(), f.slot, request);
    if (!status) {
      state.SkipWithError(status.error().c_str());
      return;
    }
    total = status->total;
  }
  state.counters["matches"] = static_cast<double>(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(f.path)));
}

// Arg 0: 100,000,000 rows of 10 bytes; 1: 20,000,000 rows of 47 bytes.
void BM_FilterPassFewMatches(benchmark::State& state) {
  OpenFile& f = pass_file(state);
  dravo::QueryRequest request = few_customers();
  if (state.range(0) == 1) request.value_filters.back().field_index = 0;
  if (auto warm = dravo::configure_query(dravo::os_file_system(), f.slot, request); !warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  time_filter_pass(state, f, request);
}
BENCHMARK(BM_FilterPassFewMatches)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the whole file read into one reused 128 KiB buffer, as cat does.
void BM_CatBaseline(benchmark::State& state) {
  const Path path = pass_file(state).path;
  std::vector<char> buffer(128 << 10);
  for (auto _ : state) {
    auto total = dravo::bench::read_whole_file(path.c_str(), buffer);
    if (!total) {
      state.SkipWithError("cannot open the file");
      return;
    }
    benchmark::DoNotOptimize(*total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_CatBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
DRAVO_BASELINE("BM_FilterPassFewMatches/0/real_time", "BM_CatBaseline/0/real_time");
DRAVO_BASELINE("BM_FilterPassFewMatches/1/real_time", "BM_CatBaseline/1/real_time");

// 5,000 customers: a third of the lead filter's screen groups are set, so
// the pass tests every record symbol by symbol; 500,000 rows match.
void BM_FilterPassManyValues(benchmark::State& state) {
  OpenFile& f = big_file();
  dravo::QueryRequest request;
  request.value_filters.push_back({kCustomerField, "include", {}});
  for (uint32_t i = 0; i < 5000; ++i) request.value_filters.back().values.push_back("text:" + customer(i * 200));
  time_filter_pass(state, f, request);
}
BENCHMARK(BM_FilterPassManyValues)->Unit(benchmark::kMillisecond)->UseRealTime();
DRAVO_BASELINE("BM_FilterPassManyValues/real_time", "BM_CatBaseline/0/real_time");

// Region "North" holds an eighth of the rows, so 250 matches come early.
void BM_FilterRowLimitEarlyMatches(benchmark::State& state) {
  OpenFile& f = big_file();
  dravo::QueryRequest request;
  request.row_limit = 250;
  request.value_filters.push_back({0, "include", {"text:North"}});
  CountingFs fs;
  uint64_t total = 0;
  for (auto _ : state) {
    auto status = dravo::configure_query(fs, f.slot, request);
    if (!status) {
      state.SkipWithError(status.error().c_str());
      return;
    }
    total = status->total;
  }
  state.counters["matches"] = static_cast<double>(total);
  state.counters["bytes_read_per_load"] = static_cast<double>(fs.bytes) / static_cast<double>(state.iterations());
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(f.path));
}
BENCHMARK(BM_FilterRowLimitEarlyMatches)->Unit(benchmark::kMillisecond)->UseRealTime();
DRAVO_BASELINE("BM_FilterRowLimitEarlyMatches/real_time", "BM_CatBaseline/0/real_time");

// Every Region but one (7 of 8 values) on the first-page benchmarks' file
// of 50,000,000 rows: 43,750,000 matches, which the result keeps as a
// bitmap of a bit a record. Each iteration first reads the whole file
// through the file layer, the counter "baseline", then loads; the
// result's bytes are counted. The file is written by BM_FirstPage.
const Path kRegionsFile = kFolder / "first-page-50000000.qvd";
constexpr uint64_t kRegionField = 2;

dravo::QueryRequest all_regions_but_one() {
  dravo::QueryRequest r;
  r.value_filters.push_back({kRegionField, "include", {}});
  for (const char* region : {"South", "East", "West", "Центр", "Север", "Юг", "Запад"}) {
    r.value_filters.back().values.push_back(std::string("text:") + region);
  }
  return r;
}

double seconds_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_FilterAllRegionsButOne(benchmark::State& state) {
  if (!std::filesystem::exists(kFolder / "first-page-50000000.qvd.done")) {
    state.SkipWithError("no /tmp/dravo-bench/first-page-50000000.qvd: run BM_FirstPage first");
    return;
  }
  static OpenFile f(kRegionsFile);
  const dravo::QueryRequest request = all_regions_but_one();
  dravo::FileSystem& fs = dravo::os_file_system();
  if (auto warm = dravo::configure_query(fs, f.slot, request); !warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  std::vector<std::byte> buffer(128 << 10);
  double baseline = 0;
  uint64_t total = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    if (!dravo::bench::read_whole_file(fs, f.path, buffer)) {
      state.SkipWithError("cannot read the file");
      return;
    }
    baseline += seconds_since(begin);
    begin = std::chrono::steady_clock::now();
    auto status = dravo::configure_query(fs, f.slot, request);
    state.SetIterationTime(seconds_since(begin));
    if (!status) {
      state.SkipWithError(status.error().c_str());
      return;
    }
    total = status->total;
  }
  auto guard = f.slot.lock();
  const dravo::QueryResult& result = (**guard)->query_result;
  const auto& matching = std::get<dravo::QueryResult::MatchingRecords>(result.state);
  const uint64_t records = (**guard)->header.NoOfRecords;
  state.counters["baseline"] = benchmark::Counter(baseline, benchmark::Counter::kAvgIterations);
  state.counters["matches"] = static_cast<double>(total);
  state.counters["result_bytes"] = static_cast<double>(matching.records->memory_bytes());
  state.counters["bits_per_record"] =
      static_cast<double>(matching.records->memory_bytes()) * 8 / static_cast<double>(records);
}
BENCHMARK(BM_FilterAllRegionsButOne)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
DRAVO_BASELINE("BM_FilterAllRegionsButOne/iterations:8/manual_time",
               "BM_FilterAllRegionsButOne/iterations:8/manual_time:baseline");

// The record numbers of a page of 1,000 rows at 64 positions spread over a
// result of 43,750,000 of 50,000,000 records (7 in 8, at random), kept as
// a list of numbers (0) and as a bitmap (1): the bitmap finds each page's
// first record through its block counts, not by a walk from the start.
void BM_ResultPageRecords(benchmark::State& state) {
  constexpr uint64_t kRecords = 50'000'000;
  static const std::array<dravo::RecordSet, 2> sets = [] {
    std::array<dravo::RecordSet, 2> made;
    const dravo::RecordSetBuilder::Choice choices[2] = {dravo::RecordSetBuilder::Choice::kList,
                                                        dravo::RecordSetBuilder::Choice::kBitmap};
    for (size_t i = 0; i < 2; ++i) {
      dravo::RecordSetBuilder b(kRecords, choices[i]);
      for (uint64_t r = 0; r < kRecords; ++r) {
        if (mix(r) % 8 != 0) b.add(r);
      }
      made[i] = b.finish();
    }
    return made;
  }();
  const dravo::RecordSet& set = sets[state.range(0)];
  dravo::QueryResult result{dravo::QueryResult::MatchingRecords{std::shared_ptr<const dravo::RecordSet>(
                                std::shared_ptr<const dravo::RecordSet>{}, &set)},
                            {}};
  std::vector<uint64_t> page(1000);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < 64; ++i) {
      result.records_at(mix(i) % (set.size() - page.size()), page);
      sum += page.back();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["result_bytes"] = static_cast<double>(set.memory_bytes());
}
BENCHMARK(BM_ResultPageRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same page as the window asks for it, through the bridge: the request
// line in, the answer built and written as one line, read by the caller.
// Beside it, a stand-in child that answers each line with as many bytes,
// already made: what carrying the answer alone costs.
std::string bridge_request(uint64_t id, uint64_t offset) {
  std::string fields;
  for (size_t i = 0; i < kWideFields; ++i) fields += (i ? "," : "") + std::to_string(i);
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_rows","args":{"offset":)" + std::to_string(offset) +
         R"(,"limit":250,"fieldIndices":[)" + fields + R"(],"compact":true}})";
}

size_t bridge_answer_bytes = 0;  // of the last page, for the stand-in

void BM_BridgePage(benchmark::State& state) {
  const OpenFile& f = wide_file();
  dravo::testing::CliProcess cli;
  auto answered = [&cli](const std::string& request) {
    cli.send(request);
    auto line = cli.read_line(std::chrono::seconds(60));
    return line && line->find("\"ok\"") != std::string::npos ? line->size() : 0;
  };
  if (!answered(R"({"id":0,"cmd":"open_qvd","args":{"path":")" + f.path.native() + R"(","withRawHeader":false}})") ||
      !answered(R"({"id":0,"cmd":"configure_query","args":{"request":{}}})")) {
    return state.SkipWithError("the bridge did not open the file");
  }
  // Pages at a few offsets, each read once before the timing.
  constexpr uint64_t kOffsets[] = {0, 250'000, 500'000, 750'000};
  for (uint64_t offset : kOffsets) answered(bridge_request(1, offset));
  uint64_t n = 0;
  for (auto _ : state) {
    const size_t bytes = answered(bridge_request(2, kOffsets[n++ % std::size(kOffsets)]));
    if (bytes == 0) return state.SkipWithError("the page failed");
    bridge_answer_bytes = bytes + 1;
  }
  state.counters["answer_KB"] = static_cast<double>(bridge_answer_bytes) / 1024.0;
}
BENCHMARK(BM_BridgePage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BridgeCarriageBaseline(benchmark::State& state) {
  if (bridge_answer_bytes == 0) return state.SkipWithError("runs after BM_BridgePage");
  std::string answer(bridge_answer_bytes - 1, 'x');
  answer += '\n';
  dravo::testing::CliProcess child([&answer] {
    char request[4096];
    for (;;) {
      const ssize_t got = ::read(0, request, sizeof request);
      if (got <= 0) return;
      if (std::memchr(request, '\n', static_cast<size_t>(got)) == nullptr) continue;
      for (size_t done = 0; done < answer.size();) {
        const ssize_t put = ::write(1, answer.data() + done, answer.size() - done);
        if (put <= 0) return;
        done += static_cast<size_t>(put);
      }
    }
  });
  const std::string request = bridge_request(2, 0);
  for (auto _ : state) {
    child.send(request);
    if (!child.read_line(std::chrono::seconds(60))) return state.SkipWithError("the stand-in did not answer");
  }
}
BENCHMARK(BM_BridgeCarriageBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
DRAVO_BASELINE("BM_BridgePage/real_time", "BM_BridgeCarriageBaseline/real_time");

// A page of 250 rows × 20 fields at offset 0, the middle and the end.
void BM_GetRowsPage(benchmark::State& state) {
  OpenFile& f = wide_file();
  const uint64_t offset = static_cast<uint64_t>(state.range(0)) * (kWideRows - 250) / 2;
  std::vector<uint64_t> fields;
  for (uint64_t i = 0; i < kWideFields; ++i) fields.push_back(i);
  if (auto full = dravo::configure_query(dravo::os_file_system(), f.slot, {}); !full) {
    state.SkipWithError(full.error().c_str());
    return;
  }
  // Symbols are cached by the first page.
  if (auto warm = dravo::get_rows(dravo::os_file_system(), f.slot, offset, 250, fields); !warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto page = dravo::get_rows(dravo::os_file_system(), f.slot, offset, 250, fields);
    if (!page || page->rows.size() != 250) {
      state.SkipWithError(page ? "short page" : page.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 250 * kWideFields));
}
BENCHMARK(BM_GetRowsPage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A search that few of the 1,000,000 labels pass, so every label is lowered.
void BM_FieldValuesSearch(benchmark::State& state) {
  OpenFile& f = big_file();
  size_t listed = 0;
  for (auto _ : state) {
    auto page = dravo::get_field_values(dravo::os_file_system(), f.slot, kCustomerField, "  КЛИЕНТ 012345", 100);
    if (!page) {
      state.SkipWithError(page.error().c_str());
      return;
    }
    listed = page->values.size();
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCustomers));
}
BENCHMARK(BM_FieldValuesSearch)->Unit(benchmark::kMillisecond);

// Baseline: the same labels searched for the already lower-case text,
// without lowering them.
void BM_SubstringScanBaseline(benchmark::State& state) {
  std::vector<std::string> labels;
  labels.reserve(kCustomers);
  for (uint32_t i = 0; i < kCustomers; ++i) labels.push_back(customer(i));
  const std::string needle = "клиент 012345";
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string& l : labels) found += l.find(needle) != std::string::npos;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCustomers));
}
BENCHMARK(BM_SubstringScanBaseline)->Unit(benchmark::kMillisecond);
DRAVO_BASELINE("BM_FieldValuesSearch", "BM_SubstringScanBaseline");

// The cost of progress reporting: the few-matches pass over 100,000,000
// rows through the command table, once with a task id (progress figures
// written as JSON events, cancel checks on its own flag) and once without,
// in turns (ABBA), so that both see the same machine. Each iteration is
// one pair; the medians are compared, and the goal is a task pass within
// 3 % of the plain one.
void BM_ProgressReportingCost(benchmark::State& state) {
  const Path path = big_file().path;
  auto app = std::make_shared<dravo::AppState>();
  {
    auto identity = dravo::check_open_path(dravo::os_file_system(), path);
    auto doc = dravo::read_document(dravo::os_file_system(), path, identity.value());
    **app->document_slot->lock() = std::move(doc.value());
  }
  std::atomic<uint64_t> events{0};
  dravo::CommandTable table(app, [&events](std::string_view, const std::string& payload) {
    benchmark::DoNotOptimize(payload.data());
    ++events;
  });
  dravo::Json values = dravo::Json::array();
  const dravo::QueryRequest few = few_customers();
  for (const std::string& v : few.value_filters.front().values) values.push_back(v);
  const dravo::Json request = {
      {"request", {{"valueFilters", {{{"fieldIndex", kCustomerField}, {"mode", "include"}, {"values", values}}}}}}};
  uint64_t task = 0;
  auto pass = [&](bool with_task) -> std::optional<double> {
    dravo::Json args = request;
    if (with_task) args["taskId"] = "bench-" + std::to_string(++task);
    std::promise<dravo::Result<std::string>> answer;
    const auto start = std::chrono::steady_clock::now();
    table.invoke("configure_query", args, [&answer](dravo::Result<std::string> r) { answer.set_value(std::move(r)); });
    const auto r = answer.get_future().get();
    if (!r) return std::nullopt;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  if (!pass(false)) {  // warm: symbols cached, file in the page cache
    state.SkipWithError("the filter pass failed");
    return;
  }
  std::vector<double> plain;
  std::vector<double> tasked;
  bool task_first = false;
  for (auto _ : state) {
    for (bool with_task : {task_first, !task_first}) {
      const auto ms = pass(with_task);
      if (!ms) {
        state.SkipWithError("the filter pass failed");
        return;
      }
      (with_task ? tasked : plain).push_back(*ms);
    }
    task_first = !task_first;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double plain_ms = median(plain);
  const double task_ms = median(tasked);
  state.counters["plain_median_ms"] = plain_ms;
  state.counters["task_median_ms"] = task_ms;
  state.counters["cost_percent"] = (task_ms / plain_ms - 1) * 100;
  state.counters["events_per_pass"] = static_cast<double>(events) / static_cast<double>(tasked.size());
}
BENCHMARK(BM_ProgressReportingCost)->Iterations(41)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
