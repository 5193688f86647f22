#pragma once
// The symbol tables one query call reads into the document's cache, as one
// "symbols" phase of its progress: the phase's total is the bytes of every
// table not cached yet. A call that does not succeed drops the tables it
// read again, so a cancelled call leaves the cache as it found it.

#include <cstdint>
#include <span>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "base/stop.h"
#include "document/open_document.h"

namespace dravo {

class SymbolLoads {
 public:
  SymbolLoads(FileSystem& fs, OpenDocument& document, const StopCheck& stop)
      : fs_(fs), document_(document), stop_(stop) {}
  SymbolLoads(const SymbolLoads&) = delete;
  SymbolLoads& operator=(const SymbolLoads&) = delete;
  // Drops what was read unless kept.
  ~SymbolLoads();

  // Reads the tables of `fields` that are not cached; an index out of range
  // fails as load_field_symbols reports it.
  Status load(std::span<const uint64_t> fields);

  // The call succeeded: what it read stays cached.
  void keep() { added_.clear(); }

 private:
  FileSystem& fs_;
  OpenDocument& document_;
  const StopCheck& stop_;
  std::vector<uint64_t> added_;
};

}  // namespace dravo
