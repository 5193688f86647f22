#pragma once
// The distinct values of one field, in the order of its symbol table: the
// position of a value is the symbol index that records refer to.
//
// A field may hold millions of values and its list stays cached for as long
// as the document is open, so the list keeps no object per value: each
// value costs two words, its number and its text's end with its kind in the
// low bits, and every text lives in one shared string. Values are handed
// out as views into that storage. A list may hold only the first values of
// its table: they are read as far as requests need them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/zeroed_memory.h"

namespace dravo {

// Why memory could not be had, as the memory message puts it.
inline constexpr std::string_view kCapacityOverflowReason =
    "memory allocation failed because the computed capacity exceeded the collection's maximum";
inline constexpr std::string_view kAllocatorFailureReason =
    "memory allocation failed because the memory allocator returned an error";

enum class SymbolKind : uint8_t { Int, Double, Text, DualInt, DualDouble };

// One stored value. `integer` is meaningful for Int and DualInt, `number`
// for Double and DualDouble, `text` for Text and both duals; the others
// are zero or empty. The text views the list it came from and is valid
// until that list changes or goes away.
struct SymbolValue {
  SymbolKind kind = SymbolKind::Int;
  int32_t integer = 0;
  double number = 0.0;
  std::string_view text;

  static SymbolValue make_int(int32_t i) { return {SymbolKind::Int, i, 0.0, {}}; }
  static SymbolValue make_double(double d) { return {SymbolKind::Double, 0, d, {}}; }
  static SymbolValue make_text(std::string_view s) { return {SymbolKind::Text, 0, 0.0, s}; }
  static SymbolValue make_dual_int(int32_t i, std::string_view s) {
    return {SymbolKind::DualInt, i, 0.0, s};
  }
  static SymbolValue make_dual_double(double d, std::string_view s) {
    return {SymbolKind::DualDouble, 0, d, s};
  }

  // The same stored value: doubles compare by bit pattern, so a NaN equals
  // itself and 0.0 differs from -0.0, exactly as value keys tell them apart.
  friend bool operator==(const SymbolValue& a, const SymbolValue& b) {
    return a.kind == b.kind && a.integer == b.integer &&
           std::bit_cast<uint64_t>(a.number) == std::bit_cast<uint64_t>(b.number) &&
           a.text == b.text;
  }
};

class SymbolList {
 public:
  size_t size() const { return meta_.size(); }
  bool empty() const { return meta_.empty(); }
  size_t capacity() const { return meta_.capacity(); }

  // Drops the values from `count` on; a failed read of more values puts
  // the list back where it was.
  void truncate(size_t count) {
    if (count >= size()) return;
    texts_.resize(count == 0 ? 0 : static_cast<size_t>(meta_[count - 1] >> kKindBits));
    numbers_.resize(count);
    meta_.resize(count);
  }

  SymbolValue operator[](size_t i) const {
    const uint64_t meta = meta_[i];
    const size_t begin = i == 0 ? 0 : static_cast<size_t>(meta_[i - 1] >> kKindBits);
    const std::string_view text(texts_.data() + begin, static_cast<size_t>(meta >> kKindBits) - begin);
    const uint64_t bits = numbers_[i];
    switch (static_cast<SymbolKind>(meta & kKindMask)) {
      case SymbolKind::Int: return SymbolValue::make_int(static_cast<int32_t>(bits));
      case SymbolKind::Double: return SymbolValue::make_double(std::bit_cast<double>(bits));
      case SymbolKind::Text: return SymbolValue::make_text(text);
      case SymbolKind::DualInt:
        return SymbolValue::make_dual_int(static_cast<int32_t>(bits), text);
      case SymbolKind::DualDouble:
        return SymbolValue::make_dual_double(std::bit_cast<double>(bits), text);
    }
    return {};
  }

  // The text of value `i`, empty for a number without one.
  std::string_view text(size_t i) const {
    const size_t begin = i == 0 ? 0 : static_cast<size_t>(meta_[i - 1] >> kKindBits);
    return {texts_.data() + begin, static_cast<size_t>(meta_[i] >> kKindBits) - begin};
  }

  // The number of value `i` as the list keeps it: an Int sign-extended, a
  // Double's bit pattern; for a list all_of_kind() says holds only one of
  // them, without looking at the value's kind.
  uint64_t number_bits(size_t i) const { return numbers_[i]; }

  // A hint that value `i` is wanted soon: a walk through the list in an
  // order of its own asks for each value some steps ahead.
  void prefetch(size_t i) const {
    if (i >= meta_.size()) return;
    __builtin_prefetch(&meta_[i]);
    if (i > 0) __builtin_prefetch(&meta_[i - 1]);
    __builtin_prefetch(&numbers_[i]);
  }
  // Makes room for `count` values in one step, texts not counted. Never
  // throws: fails with kCapacityOverflowReason or kAllocatorFailureReason.
  Status reserve(size_t count);

  // Appending throws std::bad_alloc or std::length_error when memory runs
  // out, leaving the list as it was; it invalidates the texts of values
  // handed out before.
  void push_int(int32_t i) { push(SymbolKind::Int, static_cast<uint64_t>(static_cast<int64_t>(i)), {}); }
  void push_double(double d) { push(SymbolKind::Double, std::bit_cast<uint64_t>(d), {}); }
  void push_text(std::string_view s) { push(SymbolKind::Text, 0, s); }
  void push_dual_int(int32_t i, std::string_view s) {
    push(SymbolKind::DualInt, static_cast<uint64_t>(static_cast<int64_t>(i)), s);
  }
  void push_dual_double(double d, std::string_view s) {
    push(SymbolKind::DualDouble, std::bit_cast<uint64_t>(d), s);
  }

  // Makes room for `bytes` of text if memory allows; a hint only, so that
  // the texts are not copied again and again while they grow.
  void reserve_text_hint(size_t bytes) noexcept {
    try {
      texts_.reserve(bytes);
    } catch (...) {
      // Without the room the texts still grow on demand.
    }
  }

  // Gives back the spare room that growing the text storage left behind,
  // once the list is complete, when that is worth copying the texts.
  void release_spare_text() {
    if (texts_.capacity() - texts_.size() > texts_.size() / 8 + 4096) texts_.shrink_to_fit();
  }

  // Whether every value is of `kind`: what one look at the kinds ever
  // appended can tell. False for an empty list.
  bool all_of_kind(SymbolKind kind) const {
    return !empty() && kinds_ == uint8_t{1} << static_cast<unsigned>(kind);
  }

  // Memory held by the list, spare capacity included.
  size_t bytes_used() const {
    return numbers_.capacity() * sizeof(uint64_t) + meta_.capacity() * sizeof(uint64_t) + texts_.capacity();
  }
  // The bytes of all texts, back to back.
  size_t text_bytes() const { return texts_.size(); }

 private:
  static constexpr unsigned kKindBits = 3;
  static constexpr uint64_t kKindMask = (uint64_t{1} << kKindBits) - 1;

  // All or nothing: a failed append leaves the list as it was. With room
  // in all three arrays nothing can fail, which is the case of a reserved
  // list and the one worth keeping short.
  void push(SymbolKind kind, uint64_t bits, std::string_view text) {
    if (meta_.size() < meta_.capacity() && numbers_.size() < numbers_.capacity() &&
        texts_.capacity() - texts_.size() >= text.size()) [[likely]] {
      texts_.append(text);
      numbers_.push_back(bits);
      meta_.push_back(static_cast<uint64_t>(texts_.size()) << kKindBits | static_cast<uint64_t>(kind));
      kinds_ |= static_cast<uint8_t>(uint8_t{1} << static_cast<unsigned>(kind));
      return;
    }
    push_growing(kind, bits, text);
  }

  [[gnu::noinline]] void push_growing(SymbolKind kind, uint64_t bits, std::string_view text) {
    const size_t count = meta_.size();
    const size_t text_size = texts_.size();
    try {
      texts_.append(text);
      numbers_.push_back(bits);
      meta_.push_back(static_cast<uint64_t>(texts_.size()) << kKindBits | static_cast<uint64_t>(kind));
      kinds_ |= static_cast<uint8_t>(uint8_t{1} << static_cast<unsigned>(kind));
    } catch (...) {
      texts_.resize(text_size);
      numbers_.resize(count);
      meta_.resize(count);
      throw;
    }
  }

  // Tables of millions of values take their memory in huge pages.
  template <class T>
  using Array = std::vector<T, LargeBlockAllocator<T>>;
  Array<uint64_t> numbers_;  // int32 sign-extended, or a double's bit pattern
  Array<uint64_t> meta_;     // where each value's text ends in texts_, shifted, and its kind
  std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>> texts_;
  // A bit for each kind ever appended; values dropped since may leave bits
  // of kinds the list no longer holds.
  uint8_t kinds_ = 0;
};

}  // namespace dravo
