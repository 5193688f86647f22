#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "base/zeroed_memory.h"

namespace dravo {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a heap block is cheaper than a mapping of its own. Above it
// the heap hands out fresh pages too, unless earlier frees left it room,
// and faulting them in one by one costs more than zeroing a huge page.
constexpr size_t kMapAtLeast = size_t{256} << 10;

std::atomic<size_t> mapped_bytes{0};

// What a block of `bytes` maps: whole huge pages. 0 when that overflows.
size_t mapped_size(size_t bytes) {
  if (bytes > SIZE_MAX - 2 * kHugePage) return 0;
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* map_large_block(size_t bytes) {
  const size_t size = mapped_size(bytes);
  if (size == 0) return nullptr;
  // A huge page must start on a 2 MB boundary: map one more and trim.
  const size_t mapped = size + kHugePage;
  void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t start = (begin + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (start > begin) ::munmap(mapping, start - begin);
  if (const uintptr_t end = begin + mapped; end > start + size) ::munmap(reinterpret_cast<void*>(start + size), end - start - size);
  void* block = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
  // Only a hint: without huge pages the memory works the same, more slowly.
  (void)::madvise(block, size, MADV_HUGEPAGE);
#endif
  mapped_bytes.fetch_add(size, std::memory_order_relaxed);
  return block;
}

void unmap_large_block(void* block, size_t bytes) {
  if (block == nullptr) return;
  const size_t size = mapped_size(bytes);
  ::munmap(block, size);
  mapped_bytes.fetch_sub(size, std::memory_order_relaxed);
}

size_t zeroed_memory_mapped() { return mapped_bytes.load(std::memory_order_relaxed); }

Result<ZeroedMemory> ZeroedMemory::allocate(size_t bytes) {
  ZeroedMemory m;
  if (bytes == 0) return m;
  void* block = bytes < kMapAtLeast ? std::calloc(bytes, 1) : map_large_block(bytes);
  if (block == nullptr) return std::unexpected(std::string(kOutOfMemoryReason));
  m.data_ = static_cast<std::byte*>(block);
  m.size_ = bytes;
  m.mapped_ = bytes >= kMapAtLeast;
  return m;
}

ZeroedMemory::~ZeroedMemory() {
  if (data_ == nullptr) return;
  if (mapped_) {
    unmap_large_block(data_, size_);
  } else {
    std::free(data_);
  }
}

}  // namespace dravo
