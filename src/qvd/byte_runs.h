#pragma once
// Bytes of a file already in hand, by where they lie in it: the start of
// the data area that came with the header, or pieces that one read took
// together because they lay close. A reader asks here before it asks the
// file, so that bytes read once are not read again. On a network share
// every read is a round trip; locally it is a call to the system.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace dravo {

struct ByteRun {
  uint64_t offset = 0;  // of the first byte, in the file
  std::unique_ptr<std::byte[]> block;
  size_t begin = 0;  // the run's bytes within the block
  size_t size = 0;

  uint64_t end() const { return offset + size; }
};

class ByteRuns {
 public:
  void add(ByteRun run) {
    if (run.size != 0) runs_.push_back(std::move(run));
  }
  void clear() { runs_.clear(); }
  // Room for `more` runs besides those held, taken at once.
  void reserve(size_t more) { runs_.reserve(runs_.size() + more); }
  bool empty() const { return runs_.empty(); }

  // At most `most` of the bytes a run holds from `offset` on, where the
  // run keeps them; empty when no run holds the byte at `offset`.
  std::span<const std::byte> view(uint64_t offset, size_t most) const {
    for (const ByteRun& run : runs_) {
      if (offset < run.offset || offset >= run.end()) continue;
      const size_t at = static_cast<size_t>(offset - run.offset);
      return {run.block.get() + run.begin + at, std::min(most, run.size - at)};
    }
    return {};
  }

  // Copies what a run holds from `offset` on into the start of `out`;
  // the bytes copied, 0 when no run holds the byte at `offset`.
  size_t copy(uint64_t offset, std::span<std::byte> out) const {
    const std::span<const std::byte> held = view(offset, out.size());
    if (!held.empty()) std::memcpy(out.data(), held.data(), held.size());
    return held.size();
  }

  // Whether one run holds all of [offset, offset + size).
  bool holds(uint64_t offset, uint64_t size) const {
    return std::ranges::any_of(runs_, [&](const ByteRun& run) {
      return offset >= run.offset && offset <= run.end() && size <= run.end() - offset;
    });
  }

 private:
  std::vector<ByteRun> runs_;
};

}  // namespace dravo
