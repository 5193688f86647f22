/*
 * Keeps the process-wide sort sharing in atomics, starting from the struct's defaults, and turns
 * an amount of work into a part count.
 */
#include "query/shared_work.h"

#include <algorithm>
#include <atomic>

#include "base/process.h"

namespace dravo {

namespace {

std::atomic<unsigned> forced_most{0};
std::atomic<uint64_t> forced_rows_each{SortSharing{}.rows_each};
std::atomic<uint64_t> forced_texts_each{SortSharing{}.texts_each};

}  // namespace

SortSharing sort_sharing() { return {forced_most.load(), forced_rows_each.load(), forced_texts_each.load()}; }

void force_sort_sharing(const SortSharing& sharing) {
  forced_most = sharing.most;
  forced_rows_each = sharing.rows_each;
  forced_texts_each = sharing.texts_each;
}

size_t shared_parts(uint64_t work, uint64_t each, const SortSharing& sharing) {
  const uint64_t most = sharing.most != 0 ? sharing.most : usable_cores();
  // Division rounds down: 2,500,000 rows at 1,048,576 each give 2 parts, 10 rows give 1. The max
  // calls prevent division by zero and an upper bound below clamp's lower one.
  return static_cast<size_t>(std::clamp<uint64_t>(work / std::max<uint64_t>(each, 1), 1, std::max<uint64_t>(most, 1)));
}

}  // namespace dravo
