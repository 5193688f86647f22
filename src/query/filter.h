#pragma once
// Value filters over the open document's records: each filter is resolved
// once against its field's symbols into a set of symbol indices, filters
// are ordered so that the one expected to reject most rows is tested first,
// and one sequential pass over the row block collects the passing records.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "base/stop.h"
#include "document/open_document.h"
#include "qvd/qvd_header.h"
#include "query/record_set.h"

namespace dravo {

// Bytes read at a time by the filter pass: large enough that system calls
// cost little, small enough that the buffer and the filters' bitmaps stay
// in a core's second-level cache (1 MiB reads measured slower than 256 KiB).
inline constexpr size_t kFilterReadBuffer = size_t{256} << 10;

struct ResolvedFilter {
  QvdFieldHeader field;  // BitOffset, BitWidth, Bias, NoOfSymbols and the name for messages
  uint64_t field_index = 0;
  // Bit i set when symbol i's key is among the filter values; a bitmap
  // costs one bit per symbol, far less than the cached symbol list itself.
  std::vector<uint64_t> matched;
  uint64_t matched_count = 0;
  bool null_selected = false;
  bool exclude = false;
  double selectivity = 0.0;  // the share of rows expected to pass, 0 to 1

  bool is_matched(uint32_t symbol) const { return ((matched[symbol >> 6] >> (symbol & 63)) & 1) != 0; }
};

// Loads the field's symbols into the document's cache and marks those whose
// value key is one of `values` (exact, case-sensitive, whole texts).
Result<ResolvedFilter> resolve_filter(FileSystem& fs, OpenDocument& document, uint64_t field_index,
                                      bool exclude, std::span<const std::string> values,
                                      const StopCheck& stop = {});

// Most selective first; equal ones keep their order.
void order_filters(std::vector<ResolvedFilter>& filters);

// How a filter pass went about its work, for tests: records tested through
// the lead filter's screen, a group of its numbers at a time (see
// filter.cc), and records tested symbol by symbol; of those, the ones
// tested through tables of narrow fields' raw numbers, a word of records
// at a time. A pass that stops early counts the whole read it stopped in.
struct FilterPassStats {
  uint64_t screened = 0;
  uint64_t plain = 0;
  uint64_t tabled = 0;
};

// The ascending record numbers that pass every filter, at most `cap` of
// them: reading stops once `cap` are found. They come in the smaller of
// the set's forms unless `choice` (for tests) asks for one. Ends with
// kCancelledMessage soon after `stop` or the document's flag is requested.
Result<RecordSet> evaluate_filters(FileSystem& fs, const OpenDocument& document,
                                   std::span<const ResolvedFilter> filters, uint64_t cap,
                                   FilterPassStats* stats = nullptr, const StopCheck& stop = {},
                                   RecordSetBuilder::Choice choice = RecordSetBuilder::Choice::kSmaller);

// For tests: the form every filter result that a load keeps takes from
// now on, whatever its size (kSmaller, the default, restores the choice).
void force_result_form(RecordSetBuilder::Choice choice);
RecordSetBuilder::Choice forced_result_form();

}  // namespace dravo
