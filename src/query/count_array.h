#pragma once
// Counts of rows, one a value, each as narrow as the largest of them
// allows: a field of millions of values that each hold a row or a few
// takes a byte a value, and only a count that outgrows its width widens
// the whole array.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/zeroed_memory.h"

namespace dravo {

class CountArray {
 public:
  template <class Count>
  using Counts = std::vector<Count, LargeBlockAllocator<Count>>;
  using Storage = std::variant<Counts<uint8_t>, Counts<uint16_t>, Counts<uint32_t>, Counts<uint64_t>>;

  CountArray() = default;
  explicit CountArray(size_t size) : counts_(Counts<uint8_t>(size, 0)) {}

  size_t size() const {
    return std::visit([](const auto& c) { return c.size(); }, counts_);
  }
  uint64_t operator[](size_t i) const {
    return std::visit([i](const auto& c) { return uint64_t{c[i]}; }, counts_);
  }
  uint64_t back() const { return (*this)[size() - 1]; }
  // The width of one count, in bytes.
  size_t width() const {
    return std::visit([](const auto& c) { return sizeof(c[0]); }, counts_);
  }

  // Calls f with the counts as a vector of their present width.
  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit(std::forward<F>(f), counts_);
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), counts_);
  }

  // Copies the counts into the next wider width; the widest stays.
  void widen() {
    std::visit(
        [this](auto& c) {
          using Count = typename std::remove_reference_t<decltype(c)>::value_type;
          if constexpr (!std::is_same_v<Count, uint64_t>) {
            using Wider = std::conditional_t<std::is_same_v<Count, uint8_t>, uint16_t,
                                             std::conditional_t<std::is_same_v<Count, uint16_t>, uint32_t, uint64_t>>;
            Counts<Wider> wider(c.begin(), c.end());
            counts_ = std::move(wider);
          }
        },
        counts_);
  }

 private:
  Storage counts_;
};

}  // namespace dravo
