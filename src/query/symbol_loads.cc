#include "query/symbol_loads.h"

#include <algorithm>

namespace dravo {

SymbolLoads::~SymbolLoads() {
  for (const Before& b : before_) {
    if (b.reads_values) touched_.push_back(b.index);
  }
  for (auto it = before_.rbegin(); it != before_.rend(); ++it) {
    auto cached = document_.symbol_cache.find(it->index);
    if (cached == document_.symbol_cache.end()) continue;
    if (!it->existed) {
      document_.symbol_cache.erase(cached);
      continue;
    }
    FieldSymbols& symbols = cached->second;
    if (it->values == 0) {
      symbols.values = SymbolList();  // its memory too
    } else {
      symbols.values.truncate(it->values);
    }
    symbols.consumed = it->consumed;
    symbols.complete = it->complete;
    symbols.positions.back_to(it->walked, it->walked_bytes);
    symbols.recent.clear();  // what a call that failed read is not trusted
    if (!it->complete && !it->ranked) symbols.ranks.reset();  // ranks of values no longer there
  }
  drop_unkept_values(document_, touched_);
}

void SymbolLoads::remember(uint64_t index, bool reads_values) {
  for (Before& b : before_) {
    if (b.index != index) continue;
    b.reads_values = b.reads_values || reads_values;
    return;
  }
  Before b{index};
  b.reads_values = reads_values;
  if (auto cached = document_.symbol_cache.find(index); cached != document_.symbol_cache.end()) {
    const FieldSymbols& s = cached->second;
    b.existed = true;
    b.values = s.values.size();
    b.consumed = s.consumed;
    b.complete = s.complete;
    b.ranked = s.ranks.has_value();
    b.walked = s.positions.walked;
    b.walked_bytes = s.positions.walked_bytes;
  }
  before_.push_back(b);
}

Status SymbolLoads::load(std::span<const uint64_t> fields) {
  std::vector<uint64_t> whole(fields.size(), UINT64_MAX);
  return read(fields, whole, {});
}

Status SymbolLoads::load_through(std::span<const uint64_t> fields, std::span<const uint64_t> counts,
                                 std::span<const ByPosition> by_position) {
  return read(fields, counts, by_position);
}

Status SymbolLoads::read_at(uint64_t field, std::span<const uint32_t> wanted, SymbolList& out) {
  remember(field, false);  // the values go to `out`, not to the table's
  return read_field_symbols_at(fs_, document_, field, wanted, out, stop_.with_progress(nullptr),
                               AfterRead::kCallerChecks);
}

Status SymbolLoads::scan(uint64_t field, const SymbolEntryVisit& visit) {
  if (field < document_.header.fields.size()) remember(field, false);
  return scan_field_symbols(fs_, document_, field, visit, stop_, true);
}

Status SymbolLoads::read(std::span<const uint64_t> fields, std::span<const uint64_t> counts,
                         std::span<const ByPosition> by_position) {
  auto positional = [&](size_t i) -> const ByPosition* {
    return i < by_position.size() && (by_position[i].out != nullptr || by_position[i].to_end) ? &by_position[i]
                                                                                                : nullptr;
  };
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
    if (const ByPosition* at = positional(i)) {
      // A read by position walks from the nearest known start before its
      // first value, or on from where the walks have reached.
      if (at->wanted.empty() && !at->to_end) continue;
      const auto cached = document_.symbol_cache.find(index);
      if (cached != document_.symbol_cache.end()) {
        consumed = at->wanted.empty() ? cached->second.positions.walked_bytes
                                      : cached->second.positions.base(at->wanted.front()).second;
      }
    } else if (auto cached = document_.symbol_cache.find(index); cached != document_.symbol_cache.end()) {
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
    Status loaded;
    if (const ByPosition* at = positional(i)) {
      SymbolList none;
      loaded = read_field_symbols_at(fs_, document_, fields[i], at->wanted, at->out ? *at->out : none, stop_,
                                     AfterRead::kCallerChecks, at->to_end);
    } else if (auto list = load_field_symbols_through(fs_, document_, fields[i], counts[i], stop_,
                                                      AfterRead::kCallerChecks);
               !list) {
      loaded = std::unexpected(std::move(list.error()));
    }
    if (!loaded) {
      // A file that changed under the read is the reason to give, not what
      // its new bytes made the read say.
      if (Status same = check_read_unchanged(document_); !same) return same;
      return loaded;
    }
  }
  // Once for all the tables: what they read is put back unless kept.
  if (Status same = check_read_unchanged(document_); !same) return same;
  checked_file_ = true;
  if (progress != nullptr) progress->end();
  return {};
}

}  // namespace dravo
