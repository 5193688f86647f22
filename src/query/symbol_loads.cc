#include "query/symbol_loads.h"

#include <algorithm>

namespace dravo {

SymbolLoads::~SymbolLoads() {
  for (uint64_t index : added_) document_.symbol_cache.erase(index);
}

Status SymbolLoads::load(std::span<const uint64_t> fields) {
  std::vector<uint64_t> missing;
  uint64_t bytes = 0;
  for (uint64_t index : fields) {
    if (document_.symbol_cache.contains(index) || std::ranges::find(missing, index) != missing.end()) continue;
    missing.push_back(index);
    if (index < document_.header.fields.size()) {
      const uint64_t length = document_.header.fields[static_cast<size_t>(index)].Length;
      bytes = UINT64_MAX - bytes < length ? UINT64_MAX : bytes + length;
    }
  }
  if (missing.empty()) return {};
  ProgressReporter* const progress = stop_.progress();
  if (progress != nullptr) progress->begin(ProgressPhase::kSymbols, bytes);
  for (uint64_t index : missing) {
    if (Status loaded = load_field_symbols(fs_, document_, index, stop_); !loaded) return loaded;
    added_.push_back(index);
  }
  if (progress != nullptr) progress->end();
  return {};
}

}  // namespace dravo
