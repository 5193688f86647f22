#pragma once
// The distinct values of one field, in the order of its symbol table: the
// position of a value is the symbol index that records refer to.
//
// A field may hold millions of values and its list stays cached for as long
// as the document is open, so the list keeps no object per value: each
// value costs two words, its number and its text's end with its kind in the
// low bits, and every text lives in one shared block. Values are handed
// out as views into that storage. A list may hold only the first values of
// its table: they are read as far as requests need them.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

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
  bool empty() const { return meta_.size() == 0; }
  size_t capacity() const { return meta_.capacity(); }

  // Drops the values from `count` on; a failed read of more values puts
  // the list back where it was.
  void truncate(size_t count) {
    if (count >= size()) return;
    texts_.shrink(count == 0 ? 0 : static_cast<size_t>(meta_[count - 1] >> kKindBits));
    numbers_.shrink(count);
    meta_.shrink(count);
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

  SymbolKind kind(size_t i) const { return static_cast<SymbolKind>(meta_[i] & kKindMask); }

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

  // Appends a value as a list handed it out, its text copied.
  void push_value(const SymbolValue& v) {
    switch (v.kind) {
      case SymbolKind::Int: push_int(v.integer); break;
      case SymbolKind::Double: push_double(v.number); break;
      case SymbolKind::Text: push_text(v.text); break;
      case SymbolKind::DualInt: push_dual_int(v.integer, v.text); break;
      case SymbolKind::DualDouble: push_dual_double(v.number, v.text); break;
    }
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

  // How many bytes of text the values still to come are likely to take:
  // the text storage takes about that much when it first grows, rather
  // than growing again and again through a page of texts. A hint only,
  // within a few kilobytes and a megabyte.
  void expect_text_bytes(size_t bytes) noexcept {
    first_text_room_ = std::clamp<size_t>(bytes, kFirstTextRoom, size_t{1} << 20);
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

  // Appends values one after another while the list has room, with
  // everything it needs in registers rather than re-read after each text
  // is copied in; the list takes them when the batch ends. Nothing else
  // may touch the list meanwhile.
  class Batch {
   public:
    explicit Batch(SymbolList& list)
        : list_(list),
          numbers_(list.numbers_.end()),
          meta_(list.meta_.end()),
          texts_(list.texts_.end()),
          values_room_(std::min(list.numbers_.room(), list.meta_.room())),
          texts_room_(list.texts_.room()),
          text_end_(list.texts_.size()) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
      list_.numbers_.grew_by(added_);
      list_.meta_.grew_by(added_);
      list_.texts_.grew_by(text_end_ - list_.texts_.size());
      list_.kinds_ |= kinds_;
    }

    size_t added() const { return added_; }
    // Where the batch stands, to go back to, dropping what came after.
    struct Mark {
      size_t added;
      size_t text_end;
      uint8_t kinds;
    };
    Mark mark() const { return {added_, text_end_, kinds_}; }
    void back_to(const Mark& m) {
      texts_ -= text_end_ - m.text_end;
      texts_room_ += text_end_ - m.text_end;
      text_end_ = m.text_end;
      added_ = m.added;
      kinds_ = m.kinds;
    }
    // Whether one more value with a text of `text_size` bytes fits.
    bool fits(size_t text_size) const { return added_ < values_room_ && text_size <= texts_room_; }
    // Only after fits() said yes for its text.
    void push(SymbolKind kind, uint64_t bits, std::string_view text) {
      if (!text.empty()) std::memcpy(texts_, text.data(), text.size());
      texts_ += text.size();
      texts_room_ -= text.size();
      text_end_ += text.size();
      numbers_[added_] = bits;
      meta_[added_] = static_cast<uint64_t>(text_end_) << kKindBits | static_cast<uint64_t>(kind);
      ++added_;
      kinds_ |= static_cast<uint8_t>(uint8_t{1} << static_cast<unsigned>(kind));
    }

   private:
    SymbolList& list_;
    uint64_t* numbers_;
    uint64_t* meta_;
    char* texts_;
    size_t values_room_;
    size_t texts_room_;
    size_t text_end_;
    size_t added_ = 0;
    uint8_t kinds_ = 0;
  };

 private:
  static constexpr unsigned kKindBits = 3;
  // Texts start with a few kilobytes at least, so that a page's worth of
  // them does not grow the storage again and again.
  static constexpr size_t kFirstTextRoom = 4096;
  static constexpr uint64_t kKindMask = (uint64_t{1} << kKindBits) - 1;

  // A plain growable array of numbers or bytes. Unlike a vector it lets
  // the common append, with room already there, be a store and an add.
  template <class T>
  class Array {
   public:
    Array() = default;
    Array(const Array& other) { assign(other); }
    Array(Array&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    Array& operator=(Array other) noexcept {
      std::swap(data_, other.data_);
      std::swap(size_, other.size_);
      std::swap(capacity_, other.capacity_);
      return *this;
    }
    ~Array() {
      if (data_ != nullptr) LargeBlockAllocator<T>().deallocate(data_, capacity_);
    }

    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    size_t room() const { return capacity_ - size_; }
    const T* data() const { return data_; }
    const T& operator[](size_t i) const { return data_[i]; }

    // Where the next value goes, for writing in place, and taking what
    // was written there.
    T* end() { return data_ + size_; }
    void grew_by(size_t count) { size_ += count; }

    // With room() for them.
    void push_unchecked(T value) { data_[size_++] = value; }
    void append_unchecked(const T* values, size_t count) {
      if (count != 0) std::memcpy(data_ + size_, values, count * sizeof(T));
      size_ += count;
    }
    // Room for `more`, growing as a vector does: throws std::length_error
    // or std::bad_alloc, leaving the array as it was.
    void make_room(size_t more, size_t at_least = 0) {
      if (more <= room()) return;
      if (more > max_size() - size_) throw std::length_error("symbol list");
      reserve(std::max({size_ + more, std::min(max_size(), 2 * capacity_), at_least}));
    }
    void reserve(size_t count) {
      if (count <= capacity_) return;
      if (count > max_size()) throw std::length_error("symbol list");
      move_to(count);
    }
    void shrink(size_t count) { size_ = std::min(size_, count); }
    void shrink_to_fit() {
      if (capacity_ > size_) move_to(size_);
    }

   private:
    static size_t max_size() { return LargeBlockAllocator<T>().max_size(); }
    void move_to(size_t capacity) {
      T* moved = capacity == 0 ? nullptr : LargeBlockAllocator<T>().allocate(capacity);
      if (size_ != 0) std::memcpy(moved, data_, size_ * sizeof(T));
      if (data_ != nullptr) LargeBlockAllocator<T>().deallocate(data_, capacity_);
      data_ = moved;
      capacity_ = capacity;
    }
    void assign(const Array& other) {
      if (other.size_ == 0) return;
      data_ = LargeBlockAllocator<T>().allocate(other.size_);
      std::memcpy(data_, other.data_, other.size_ * sizeof(T));
      size_ = capacity_ = other.size_;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
  };

  // All or nothing: a failed append leaves the list as it was. With room
  // in all three arrays nothing can fail, which is the case of a reserved
  // list and the one worth keeping short.
  void push(SymbolKind kind, uint64_t bits, std::string_view text) {
    if (meta_.room() != 0 && numbers_.room() != 0 && texts_.room() >= text.size()) [[likely]] {
      texts_.append_unchecked(text.data(), text.size());
      numbers_.push_unchecked(bits);
      meta_.push_unchecked(static_cast<uint64_t>(texts_.size()) << kKindBits | static_cast<uint64_t>(kind));
      kinds_ |= static_cast<uint8_t>(uint8_t{1} << static_cast<unsigned>(kind));
      return;
    }
    push_growing(kind, bits, text);
  }

  [[gnu::noinline]] void push_growing(SymbolKind kind, uint64_t bits, std::string_view text) {
    // Room first, in every array; only then is anything appended.
    texts_.make_room(text.size(), first_text_room_);
    numbers_.make_room(1);
    meta_.make_room(1);
    push(kind, bits, text);
  }

  // Tables of millions of values take their memory in huge pages.
  Array<uint64_t> numbers_;  // int32 sign-extended, or a double's bit pattern
  Array<uint64_t> meta_;     // where each value's text ends in texts_, shifted, and its kind
  Array<char> texts_;
  // A bit for each kind ever appended; values dropped since may leave bits
  // of kinds the list no longer holds.
  uint8_t kinds_ = 0;
  size_t first_text_room_ = kFirstTextRoom;
};

}  // namespace dravo
