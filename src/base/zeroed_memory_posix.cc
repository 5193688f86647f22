#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "base/zeroed_memory.h"

namespace dravo {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a heap block is cheaper than a mapping of its own.
constexpr size_t kMapAtLeast = size_t{1} << 20;

std::atomic<size_t> mapped_bytes{0};

}  // namespace

Result<ZeroedMemory> ZeroedMemory::allocate(size_t bytes) {
  ZeroedMemory m;
  if (bytes == 0) return m;
  if (bytes < kMapAtLeast) {
    void* block = std::calloc(bytes, 1);
    if (block == nullptr) return std::unexpected(std::string(kOutOfMemoryReason));
    m.mapping_ = block;
    m.data_ = static_cast<std::byte*>(block);
    m.size_ = bytes;
    return m;
  }
  // A huge page must start on a 2 MB boundary: map enough to find one.
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (rounded < bytes || rounded > SIZE_MAX - kHugePage) return std::unexpected(std::string(kOutOfMemoryReason));
  const size_t mapped = rounded + kHugePage;
  void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return std::unexpected(std::string(kOutOfMemoryReason));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
#ifdef MADV_HUGEPAGE
  // Only a hint: without huge pages the memory works the same, more slowly.
  (void)::madvise(reinterpret_cast<void*>(start), rounded, MADV_HUGEPAGE);
#endif
  m.mapping_ = mapping;
  m.mapped_ = mapped;
  mapped_bytes.fetch_add(bytes, std::memory_order_relaxed);
  m.data_ = reinterpret_cast<std::byte*>(start);
  m.size_ = bytes;
  return m;
}

size_t zeroed_memory_mapped() { return mapped_bytes.load(std::memory_order_relaxed); }

ZeroedMemory::~ZeroedMemory() {
  if (mapping_ == nullptr) return;
  if (mapped_ > 0) {
    ::munmap(mapping_, mapped_);
    mapped_bytes.fetch_sub(size_, std::memory_order_relaxed);
  } else {
    std::free(mapping_);
  }
}

}  // namespace dravo
