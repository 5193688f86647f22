// libFuzzer target: arbitrary bytes as a QVD file, driven through opening,
// value listing, loading with and without filters, and paging. Any crash,
// sanitizer report, leak or hang is a finding; returned messages are not.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "document/app_state.h"
#include "document/open_document.h"
#include "query/query.h"
#include "query/sort.h"

namespace {

void remove_input();

const dravo::Path& input_path() {
  static const dravo::Path path = "/tmp/dravo-fuzz-" + std::to_string(::getpid()) + ".qvd";
  // Registered after the path exists, so it runs before the path goes.
  static const bool removed_at_exit = std::atexit(remove_input) == 0;
  (void)removed_at_exit;
  return path;
}

void remove_input() { std::remove(input_path().c_str()); }

bool write_input(const uint8_t* data, size_t size) {
  std::FILE* out = std::fopen(input_path().c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!write_input(data, size)) return 0;
  dravo::FileSystem& fs = dravo::os_file_system();
  auto identity = dravo::check_open_path(fs, input_path());
  if (!identity) return 0;
  auto document = dravo::read_document(fs, input_path(), *identity);
  if (!document) return 0;
  const size_t field_count = (*document)->header.fields.size();
  const uint64_t rows = (*document)->header.NoOfRecords;
  dravo::DocumentSlot slot;
  **slot.lock() = std::move(*document);

  // The input's last byte steers limits and offsets.
  const uint8_t steer = size > 0 ? data[size - 1] : 0;
  const size_t fields = field_count < 8 ? field_count : 8;
  std::vector<uint64_t> every;
  for (uint64_t f = 0; f < field_count && f < 64; ++f) every.push_back(f);

  std::vector<dravo::ValueFilter> filters;
  for (uint64_t f = 0; f < fields; ++f) {
    auto listed = dravo::get_field_values(fs, slot, f, "", 1 + steer % 4);
    (void)dravo::get_field_values(fs, slot, f, " A\xc3\x9f ", steer % 3);
    if (!listed || listed->values.empty()) continue;
    dravo::ValueFilter filter{f, (steer >> (f % 8)) & 1 ? "exclude" : "include", {}};
    for (const auto& v : listed->values) filter.values.push_back(v.key);
    filters.push_back(std::move(filter));
  }

  auto page = [&](uint64_t offset, uint64_t limit) { (void)dravo::get_rows(fs, slot, offset, limit, every); };
  if (dravo::configure_query(fs, slot, {})) {
    page(0, 1 + steer % 40);
    page(rows > 3 ? rows - 3 : 0, 5);
  }
  dravo::QueryRequest request;
  request.row_limit = 1 + steer % 17;
  request.value_filters = filters;
  if (dravo::configure_query(fs, slot, request)) page(steer % 5, 20);
  request.row_limit.reset();
  if (filters.size() > 1) filters.resize(1);
  request.value_filters = filters;
  if (dravo::configure_query(fs, slot, request)) page(0, 1000);
  // Sorted by the first fields, then counted and profiled over that result.
  for (uint64_t f = 0; f < fields && f < dravo::kMaxSortKeys; ++f) request.sort.push_back({f, ((steer >> f) & 1) != 0});
  if (dravo::configure_query(fs, slot, request)) page(steer % 7, 30);
  for (uint64_t f = 0; f < fields; ++f) {
    (void)dravo::get_field_values(fs, slot, f, "", 1 + steer % 5, {}, true);
    (void)dravo::profile_field(fs, slot, f);
  }
  return 0;
}
