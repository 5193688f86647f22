// The plain reading of a header's XML beside the XML library's reading of
// the same text, for a header of a few fields (about 3 KB, the usual first
// page) and one of many (about 100 KB).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "baseline.h"
#include "qvd/xml_fast_reader.h"
#include "support/qvd_fixture.h"

namespace {

using dravo::testing::FixtureField;
using dravo::testing::FixtureTable;

std::string header_with_fields(uint32_t count) {
  FixtureTable t;
  t.name = "Orders";
  t.creator_doc = "C:\\Users\\Администратор\\Documents\\Продажи & склад.qvw";
  t.create_utc_time = "2023-06-15 12:30:30";
  t.record_size = count;
  t.records = 1000;
  t.length = uint64_t{t.record_size} * t.records;
  for (uint32_t i = 0; i < count; ++i) {
    FixtureField f;
    f.name = (i % 3 == 0 ? "Сумма <нетто> " : "Field ") + std::to_string(i);
    f.bit_offset = i * 8;
    f.bit_width = 8;
    f.symbols = 200;
    f.offset = uint64_t{i} * 2000;
    f.length = 2000;
    f.tags = {"$numeric", "$integer"};
    t.fields.push_back(f);
  }
  t.offset = uint64_t{count} * 2000;
  return dravo::testing::header_xml(t);
}

// A header of about `kib` KiB: as many fields as fit.
const std::string& header_of(int64_t kib) {
  static std::map<int64_t, std::string> made;
  std::string& text = made[kib];
  if (text.empty()) {
    const size_t base = header_with_fields(0).size();
    const size_t per_field = header_with_fields(1).size() - base;
    const size_t target = static_cast<size_t>(kib) * 1024;
    text = header_with_fields(static_cast<uint32_t>(target > base ? (target - base) / per_field : 0));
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
    auto read = dravo::read_xml_fast(text, counter);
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
