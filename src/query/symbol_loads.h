#pragma once
// The value tables one query call reads into the document's cache, as one
// "symbols" phase of its progress: the phase's total is the bytes of the
// tables still to read. A call that does not succeed puts every table it
// read on back where it found it, so a cancelled call leaves the cache as
// it was. Tables too large to keep within the document's budget are read
// by position, or, when a caller needs them whole, let go of once the call
// is over.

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
  // Puts back what was read unless kept, and lets go of the values of
  // tables read whole that do not fit within the budget.
  ~SymbolLoads();

  // A table read by position rather than kept: the values at `wanted`
  // (ascending, each below NoOfSymbols) into `out`; with `to_end` the
  // whole table is walked and checked besides. No `out`: read and kept.
  struct ByPosition {
    std::span<const uint32_t> wanted;
    SymbolList* out = nullptr;
    bool to_end = false;
  };

  // Reads `fields`' tables to their ends; an index out of range fails as
  // load_field_symbols reports it.
  Status load(std::span<const uint64_t> fields);

  // Reads each field's table until it holds `counts[i]` values, as a page
  // of rows needs them.
  Status load_through(std::span<const uint64_t> fields, std::span<const uint64_t> counts,
                      std::span<const ByPosition> by_position = {});

  // The values of one table at `wanted` into `out`, by position, outside
  // any phase of progress and without the check of the file, which the
  // caller makes once its reads are done.
  Status read_at(uint64_t field, std::span<const uint32_t> wanted, SymbolList& out);

  // One walk over a table not kept, its entries handed to `visit` (see
  // scan_field_symbols), noting where its values start; put back like a
  // read unless kept. The file is checked after it.
  Status scan(uint64_t field, const SymbolEntryVisit& visit);

  // The call succeeded: what it read stays cached.
  void keep() {
    for (const Before& b : before_) {
      if (b.reads_values) touched_.push_back(b.index);
    }
    before_.clear();
  }

  // Whether the file was found unchanged after the last table was read:
  // a caller whose other reads all came before needs no check of its own.
  bool checked_file() const { return checked_file_; }

 private:
  // How a table stood before this call read on in it.
  struct Before {
    uint64_t index = 0;
    bool existed = false;
    size_t values = 0;
    uint64_t consumed = 0;
    bool complete = false;
    bool ranked = false;
    uint64_t walked = 0;
    uint64_t walked_bytes = 0;
    // Whether the call may read values into the table, which are let go
    // of when they do not fit within the budget; a walk adds none, and
    // what pages kept of the table stays.
    bool reads_values = true;
  };

  Status read(std::span<const uint64_t> fields, std::span<const uint64_t> counts,
              std::span<const ByPosition> by_position);
  void remember(uint64_t index, bool reads_values = true);

  FileSystem& fs_;
  OpenDocument& document_;
  const StopCheck& stop_;
  std::vector<Before> before_;
  std::vector<uint64_t> touched_;  // the tables read and kept, besides those in before_
  bool checked_file_ = false;
};

}  // namespace dravo
