#pragma once
// Large blocks of memory straight from the system. They start as zeros,
// nothing is written to them before use, and where the system has huge
// pages they are asked for, so that first touching the memory costs a
// fault per 2 MB instead of one per 4 KB page: several milliseconds less
// for every megabyte of a large table.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace dravo {

inline constexpr const char* kOutOfMemoryReason = "out of memory";

// Blocks from this size on are mapped apart, in huge pages; smaller ones
// come from the heap.
inline constexpr size_t kLargeBlock = size_t{2} << 20;

// A zeroed block of at least `bytes` (a multiple of kLargeBlock is used
// whole), or nullptr when the system has no room.
void* map_large_block(size_t bytes);
// Gives back a block from map_large_block() of the same `bytes`.
void unmap_large_block(void* block, size_t bytes);

// Bytes held in mapped large blocks at this moment (heap blocks are the
// allocator's to count), for measurements of memory in use.
size_t zeroed_memory_mapped();

// For containers that may grow to many megabytes: the large blocks they
// take are mapped as above, small ones come from the heap.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;

  LargeBlockAllocator() = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

  // As the standard allocator's, so that containers refuse the same sizes.
  size_t max_size() const noexcept { return std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>()); }

  T* allocate(size_t n) {
    if (n > max_size()) throw std::bad_array_new_length();
    if (n * sizeof(T) < kLargeBlock) return std::allocator<T>().allocate(n);
    void* block = map_large_block(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) < kLargeBlock) return std::allocator<T>().deallocate(p, n);
    unmap_large_block(p, n * sizeof(T));
  }

  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator&) { return true; }
};

// Leaves elements added without a value as they are: a row order of
// millions, or a page's cells, is written whole right after it is sized,
// and writing it first would touch every byte twice. Only for types that
// any bytes may stand for until then, and that need no destructor. Large
// blocks take their memory in huge pages.
template <class T>
struct UninitializedAllocator : LargeBlockAllocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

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
    std::swap(mapped_, other.mapped_);
  }

  std::byte* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;  // from map_large_block(), else from the heap
};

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
