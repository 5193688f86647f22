#pragma once
// Large tables that start out as zeros, such as maps from a field's values
// to something new, or rows kept for a second look. They come straight
// from the system: nothing is written before use, and where the system has
// huge pages they are asked for, so that first touching the memory costs a
// fault per 2 MB instead of one per 4 KB page.

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace dravo {

class ZeroedMemory {
 public:
  ZeroedMemory() = default;
  // Fails with kOutOfMemoryReason when the system has no room.
  static Result<ZeroedMemory> allocate(size_t bytes);

  ZeroedMemory(ZeroedMemory&& other) noexcept { swap(other); }
  ZeroedMemory& operator=(ZeroedMemory&& other) noexcept {
    ZeroedMemory(std::move(other)).swap(*this);
    return *this;
  }
  ~ZeroedMemory();

  std::byte* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void swap(ZeroedMemory& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapping_, other.mapping_);
    std::swap(mapped_, other.mapped_);
  }

  std::byte* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;  // what to give back: a mapping, or a heap block when mapped_ is 0
  size_t mapped_ = 0;
};

inline constexpr const char* kOutOfMemoryReason = "out of memory";

// Bytes held in mappings of their own at this moment (heap blocks are the
// allocator's to count), for measurements of memory in use.
size_t zeroed_memory_mapped();

// `count` zeros of T, which must be a plain value type.
template <class T>
class ZeroedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  ZeroedArray() = default;
  static Result<ZeroedArray> allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return std::unexpected(std::string(kOutOfMemoryReason));
    auto memory = ZeroedMemory::allocate(count * sizeof(T));
    if (!memory) return std::unexpected(std::move(memory.error()));
    ZeroedArray array;
    array.memory_ = std::move(*memory);
    array.count_ = count;
    return array;
  }

  T* data() const { return reinterpret_cast<T*>(memory_.data()); }
  size_t size() const { return count_; }
  T& operator[](size_t i) const { return data()[i]; }
  std::span<T> span() const { return {data(), count_}; }

 private:
  ZeroedMemory memory_;
  size_t count_ = 0;
};

}  // namespace dravo
