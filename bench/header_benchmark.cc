// Header parsing speed beside the speed of merely reading the same bytes
// from a file, so the cost of the XML work shows as a ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "baseline.h"
#include "qvd/qvd_header.h"
#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace {

using dravo::testing::FixtureField;
using dravo::testing::FixtureTable;

// 10,000 fields of 4 bits each, written as the producing product would.
const std::string& large_header() {
  static const std::string text = [] {
    constexpr uint32_t kFields = 10'000;
    FixtureTable t;
    t.name = "Benchmark";
    t.record_size = kFields * 4 / 8;
    t.records = 1000;
    t.length = uint64_t{t.record_size} * t.records;
    for (uint32_t i = 0; i < kFields; ++i) {
      FixtureField f;
      f.name = "Field " + std::to_string(i);
      f.bit_offset = i * 4;
      f.bit_width = 4;
      f.symbols = 16;
      f.offset = uint64_t{i} * 100;
      f.length = 100;
      f.tags = {"$numeric", "$integer"};
      t.fields.push_back(f);
    }
    t.offset = uint64_t{kFields} * 100;
    return dravo::testing::header_xml(t);
  }();
  return text;
}

void BM_ParseAndValidateHeader(benchmark::State& state) {
  const std::string& text = large_header();
  const uint64_t header_size = text.size() + 1;
  const uint64_t file_size = header_size + 10'000 * 100 + 5'000 * 1000;
  for (auto _ : state) {
    auto header = dravo::parse_qvd_header(text);
    if (!header) {
      state.SkipWithError(header.error().c_str());
      return;
    }
    auto valid = dravo::validate_qvd_layout(*header, header_size, file_size);
    if (!valid) {
      state.SkipWithError(valid.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(header);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndValidateHeader)->Unit(benchmark::kMillisecond);

// Baseline: read() the same bytes from a file into a reused buffer.
void BM_ReadHeaderBytesBaseline(benchmark::State& state) {
  const std::string& text = large_header();
  dravo::testing::TempDir dir;
  const auto path = dir.file("header.xml");
  dravo::testing::write_file(path, text);
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    auto total = dravo::bench::read_whole_file(path.c_str(), buffer);
    if (!total) {
      state.SkipWithError("cannot open the header file");
      return;
    }
    benchmark::DoNotOptimize(*total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (text.size() + 1)));
}
BENCHMARK(BM_ReadHeaderBytesBaseline)->Unit(benchmark::kMillisecond);
DRAVO_BASELINE("BM_ParseAndValidateHeader", "BM_ReadHeaderBytesBaseline");

}  // namespace
