// Header parsing speed beside the speed of merely reading the same bytes
// from a file, so the cost of the XML work shows as a ratio; and the plain
// reading of a header's XML beside the XML library's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "baseline.h"
#include "qvd/qvd_header.h"
#include "qvd/xml_fast_reader.h"
#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace {

using dravo::testing::FixtureField;
using dravo::testing::FixtureTable;

// A header of `count` fields of `bits` bits each, with `bytes` of values
// per field, written as the producing product would. A `referenced` one
// has a creator document and time, and every third field's name holds
// characters that XML writes as references, as real names do.
std::string header_with_fields(uint32_t count, uint32_t bits, uint32_t bytes, bool referenced) {
  FixtureTable t;
  if (referenced) {
    t.name = "Orders";
    t.creator_doc = "C:\\Users\\Администратор\\Documents\\Продажи & склад.qvw";
    t.create_utc_time = "2023-06-15 12:30:30";
  } else {
    t.name = "Benchmark";
  }
  t.record_size = (count * bits + 7) / 8;
  t.records = 1000;
  t.length = uint64_t{t.record_size} * t.records;
  for (uint32_t i = 0; i < count; ++i) {
    FixtureField f;
    f.name = (referenced && i % 3 == 0 ? "Сумма <нетто> " : "Field ") + std::to_string(i);
    f.bit_offset = i * bits;
    f.bit_width = bits;
    f.symbols = referenced ? 200 : uint32_t{1} << bits;
    f.offset = uint64_t{i} * bytes;
    f.length = bytes;
    f.tags = {"$numeric", "$integer"};
    t.fields.push_back(f);
  }
  t.offset = uint64_t{count} * bytes;
  return dravo::testing::header_xml(t);
}

// 10,000 fields of 4 bits each.
constexpr uint32_t kLargeFields = 10'000, kLargeBits = 4, kLargeBytes = 100;

const std::string& large_header() {
  static const std::string text = header_with_fields(kLargeFields, kLargeBits, kLargeBytes, false);
  return text;
}

void BM_ParseAndValidateHeader(benchmark::State& state) {
  const std::string& text = large_header();
  const uint64_t header_size = text.size() + 1;
  const uint64_t file_size =
      header_size + uint64_t{kLargeFields} * kLargeBytes + uint64_t{kLargeFields * kLargeBits / 8} * 1000;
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

// The plain reading of a header's XML beside the XML library's reading of
// the same text, for a header of a few fields (about 3 KB, the usual first
// page) and one of many (about 100 KB).

// A header of about `kib` KiB: as many fields as fit.
const std::string& header_of(int64_t kib) {
  static std::map<int64_t, std::string> made;
  std::string& text = made[kib];
  if (text.empty()) {
    const size_t base = header_with_fields(0, 8, 2000, true).size();
    const size_t per_field = header_with_fields(1, 8, 2000, true).size() - base;
    const size_t target = static_cast<size_t>(kib) * 1024;
    const auto count = static_cast<uint32_t>(target > base ? (target - base) / per_field : 0);
    text = header_with_fields(count, 8, 2000, true);
  }
  return text;
}

// What a header's reader does with each element, at its least.
class Counter final : public dravo::XmlVisitor {
 public:
  size_t seen = 0;
  void start_element(std::string_view) override {}
  dravo::Status end_element(std::string_view, std::string_view, std::string_view text) override {
    seen += text.size();
    return {};
  }
};

void BM_ReadHeaderXmlPlain(benchmark::State& state) {
  const std::string& text = header_of(state.range(0));
  for (auto _ : state) {
    Counter counter;
    size_t calls = 0;
    auto read = dravo::read_xml_fast(text, counter, calls);
    if (!read || !*read) {
      state.SkipWithError("the plain reading did not take the header");
      return;
    }
    benchmark::DoNotOptimize(counter.seen);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHeaderXmlPlain)->Arg(3)->Arg(100)->Unit(benchmark::kMicrosecond);

// Baseline: the XML library's reading of the same text.
void BM_ReadHeaderXmlLibrary(benchmark::State& state) {
  const std::string& text = header_of(state.range(0));
  for (auto _ : state) {
    Counter counter;
    if (!dravo::read_xml_expat(text, counter)) {
      state.SkipWithError("the library did not read the header");
      return;
    }
    benchmark::DoNotOptimize(counter.seen);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHeaderXmlLibrary)->Arg(3)->Arg(100)->Unit(benchmark::kMicrosecond);
DRAVO_BASELINE("BM_ReadHeaderXmlPlain/3", "BM_ReadHeaderXmlLibrary/3");
DRAVO_BASELINE("BM_ReadHeaderXmlPlain/100", "BM_ReadHeaderXmlLibrary/100");

}  // namespace
