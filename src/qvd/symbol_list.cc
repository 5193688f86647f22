/*
 * Reserves both per-value arrays, turning allocation exceptions into failures; if the second
 * reservation throws, the first keeps its new room.
 */
#include "qvd/symbol_list.h"

#include <new>
#include <stdexcept>

namespace dravo {

Status SymbolList::reserve(size_t count) {
  try {
    numbers_.reserve(count);
    meta_.reserve(count);
  } catch (const std::length_error&) {
    return fail(std::string(kCapacityOverflowReason));
  } catch (const std::bad_alloc&) {
    return fail(std::string(kAllocatorFailureReason));
  }
  return {};
}

}  // namespace dravo
