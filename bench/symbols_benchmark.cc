// Symbol tables and record decoding: the memory a cached symbol costs, the
// speed of loading a table beside merely reading its bytes, and the speed
// of extracting symbol indices beside a plain bit-by-bit extraction.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "baseline.h"
#include "qvd/record.h"
#include "qvd/symbol_table.h"
#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kTextSymbols = 1'000'000;

// A data area of 1,000,000 short texts, "v0" to "v999999", behind a
// one-byte header.
struct TextTable {
  dravo::testing::TempDir dir;
  dravo::Path path = dir.file("texts.qvd");
  dravo::QvdFieldHeader field;
  uint64_t data_bytes = 0;

  TextTable() {
    std::string data;
    for (uint32_t i = 0; i < kTextSymbols; ++i) {
      data += dravo::testing::symbol_text(std::string(1, 'v').append(std::to_string(i)));
    }
    dravo::testing::write_file(path, "H", data);
    field.FieldName = std::string("F");  // assigning the literal trips a false GCC 12 -Wrestrict
    field.NoOfSymbols = kTextSymbols;
    field.Length = data.size();
    data_bytes = data.size();
  }
};

const TextTable& text_table() {
  static const TextTable table;
  return table;
}

void BM_ReadSymbolTableShortTexts(benchmark::State& state) {
  const TextTable& table = text_table();
  size_t bytes_used = 0;
  size_t text_bytes = 0;
  for (auto _ : state) {
    auto list = dravo::read_symbol_table(dravo::os_file_system(), table.path, 2, table.field);
    if (!list) {
      state.SkipWithError(list.error().c_str());
      return;
    }
    bytes_used = list->bytes_used();
    text_bytes = list->text_bytes();
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTextSymbols));
  state.counters["bytes_per_symbol"] = static_cast<double>(bytes_used) / kTextSymbols;
  state.counters["overhead_per_symbol"] = static_cast<double>(bytes_used - text_bytes) / kTextSymbols;
}
BENCHMARK(BM_ReadSymbolTableShortTexts)->Unit(benchmark::kMillisecond);

// Baseline: read() the same bytes in 8 KiB pieces.
void BM_ReadSymbolBytesBaseline(benchmark::State& state) {
  const TextTable& table = text_table();
  std::vector<char> buffer(dravo::kSymbolReadBuffer);
  for (auto _ : state) {
    auto total = dravo::bench::read_whole_file(table.path.c_str(), buffer);
    if (!total) {
      state.SkipWithError("cannot open the table file");
      return;
    }
    benchmark::DoNotOptimize(*total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTextSymbols));
}
BENCHMARK(BM_ReadSymbolBytesBaseline)->Unit(benchmark::kMillisecond);
DRAVO_BASELINE("BM_ReadSymbolTableShortTexts", "BM_ReadSymbolBytesBaseline");

// 1,000,000 random records of 16 bytes.
constexpr size_t kRecords = 1'000'000;
constexpr uint32_t kRecordSize = 16;

const std::vector<std::byte>& record_bytes() {
  static const std::vector<std::byte> bytes = [] {
    std::vector<std::byte> b(kRecords * kRecordSize);
    std::mt19937_64 rng(1);
    for (std::byte& x : b) x = static_cast<std::byte>(rng());
    return b;
  }();
  return bytes;
}

dravo::QvdFieldHeader decode_field(const benchmark::State& state) {
  dravo::QvdFieldHeader f;
  f.FieldName.push_back('F');  // not = "F", which trips a false GCC 12 -Wrestrict
  f.BitOffset = static_cast<uint32_t>(state.range(0));
  f.BitWidth = static_cast<uint32_t>(state.range(1));
  f.Bias = -1;  // some rows are null, as in real files
  f.NoOfSymbols = uint32_t{1} << f.BitWidth;
  return f;
}

// Fields: a narrow one at the start, one spanning bytes, one ending at the
// record's last bit (where fewer than eight bytes remain).
void decode_args(benchmark::internal::Benchmark* b) {
  b->Args({0, 3})->Args({13, 17})->Args({97, 31})->Unit(benchmark::kMillisecond);
}

void BM_DecodeSymbolIndex(benchmark::State& state) {
  const auto& bytes = record_bytes();
  const dravo::QvdFieldHeader field = decode_field(state);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t r = 0; r < kRecords; ++r) {
      auto index = dravo::decode_symbol_index(std::span(bytes).subspan(r * kRecordSize, kRecordSize), field);
      if (!index) {
        state.SkipWithError(index.error().c_str());
        return;
      }
      sum += index->value_or(0);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_DecodeSymbolIndex)->Apply(decode_args);

// Baseline: the same extraction one bit at a time.
void BM_DecodeBitByBitBaseline(benchmark::State& state) {
  const auto& bytes = record_bytes();
  const dravo::QvdFieldHeader field = decode_field(state);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t r = 0; r < kRecords; ++r) {
      const std::byte* record = bytes.data() + r * kRecordSize;
      uint64_t raw = 0;
      for (uint32_t i = 0; i < field.BitWidth; ++i) {
        const uint32_t bit = field.BitOffset + i;
        raw |= static_cast<uint64_t>((std::to_integer<unsigned>(record[bit / 8]) >> (bit % 8)) & 1) << i;
      }
      const int64_t index = static_cast<int64_t>(raw) + field.Bias;
      sum += index < 0 ? 0 : static_cast<uint64_t>(index);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_DecodeBitByBitBaseline)->Apply(decode_args);
DRAVO_BASELINE("BM_DecodeSymbolIndex/0/3", "BM_DecodeBitByBitBaseline/0/3");
DRAVO_BASELINE("BM_DecodeSymbolIndex/13/17", "BM_DecodeBitByBitBaseline/13/17");
DRAVO_BASELINE("BM_DecodeSymbolIndex/97/31", "BM_DecodeBitByBitBaseline/97/31");

}  // namespace
