#include "query/symbol_loads.h"

#include <algorithm>

namespace dravo {

SymbolLoads::~SymbolLoads() {
  for (auto it = before_.rbegin(); it != before_.rend(); ++it) {
    auto cached = document_.symbol_cache.find(it->index);
    if (cached == document_.symbol_cache.end()) continue;
    if (!it->existed) {
      document_.symbol_cache.erase(cached);
      continue;
    }
    cached->second.values.truncate(it->values);
    cached->second.consumed = it->consumed;
    cached->second.complete = it->complete;
    if (!it->complete) cached->second.ranks.reset();  // ranks of values no longer there
  }
}

void SymbolLoads::remember(uint64_t index) {
  if (std::ranges::any_of(before_, [&](const Before& b) { return b.index == index; })) return;
  Before b{index};
  if (auto cached = document_.symbol_cache.find(index); cached != document_.symbol_cache.end()) {
    b.existed = true;
    b.values = cached->second.values.size();
    b.consumed = cached->second.consumed;
    b.complete = cached->second.complete;
  }
  before_.push_back(b);
}

Status SymbolLoads::load(std::span<const uint64_t> fields) {
  std::vector<uint64_t> whole(fields.size(), UINT64_MAX);
  return read(fields, whole);
}

Status SymbolLoads::load_through(std::span<const uint64_t> fields, std::span<const uint64_t> counts) {
  return read(fields, counts);
}

Status SymbolLoads::read(std::span<const uint64_t> fields, std::span<const uint64_t> counts) {
  // What is still to read, for the phase's total: the rest of every table
  // that does not hold what is asked of it yet.
  std::vector<size_t> pending;
  pending.reserve(fields.size());
  uint64_t bytes = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const uint64_t index = fields[i];
    if (index >= document_.header.fields.size()) {
      pending.push_back(i);  // fails with its message when read
      continue;
    }
    const QvdFieldHeader& field = document_.header.fields[static_cast<size_t>(index)];
    uint64_t consumed = 0;
    if (auto cached = document_.symbol_cache.find(index); cached != document_.symbol_cache.end()) {
      const FieldSymbols& s = cached->second;
      if (s.complete || (counts[i] < field.NoOfSymbols && s.values.size() >= counts[i])) continue;
      consumed = s.consumed;
    }
    pending.push_back(i);
    const uint64_t rest = field.Length > consumed ? field.Length - consumed : 0;
    bytes = UINT64_MAX - bytes < rest ? UINT64_MAX : bytes + rest;
  }
  if (pending.empty()) return {};
  ProgressReporter* const progress = stop_.progress();
  if (progress != nullptr) progress->begin(ProgressPhase::kSymbols, bytes);
  before_.reserve(before_.size() + pending.size());
  for (size_t i : pending) {
    remember(fields[i]);
    auto loaded = load_field_symbols_through(fs_, document_, fields[i], counts[i], stop_, AfterRead::kCallerChecks);
    if (!loaded) {
      // A file that changed under the read is the reason to give, not what
      // its new bytes made the read say.
      if (Status same = check_read_unchanged(document_); !same) return same;
      return std::unexpected(std::move(loaded.error()));
    }
  }
  // Once for all the tables: what they read is put back unless kept.
  if (Status same = check_read_unchanged(document_); !same) return same;
  checked_file_ = true;
  if (progress != nullptr) progress->end();
  return {};
}

}  // namespace dravo
