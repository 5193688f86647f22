#pragma once
// Reading one field's symbol table from the data area of a QVD file.
//
// Entries are stored back to back, each a type byte and its payload:
// 0x01 int32, 0x02 double, 0x04 text, 0x05 int32 and text, 0x06 double and
// text; numbers little-endian, texts UTF-8 ended by one 0x00 byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "base/stop.h"
#include "qvd/byte_runs.h"
#include "qvd/qvd_header.h"
#include "qvd/symbol_list.h"

namespace dravo {

// Symbol tables are read sequentially through a buffer of this size.
inline constexpr size_t kSymbolReadBuffer = 8192;

// Opens the file at `path`, reads the symbol table of `field` (which starts
// at `header_size` + field Offset and fills exactly field Length bytes)
// and closes the file. Never reads past Length, even where the file goes
// on. The list has exactly NoOfSymbols values.
Result<SymbolList> read_symbol_table(FileSystem& fs, const Path& path, uint64_t header_size,
                                     const QvdFieldHeader& field);

// The same through a file already open; its position moves. Ends with
// kCancelledMessage soon after `stop` is requested.
Result<SymbolList> read_symbol_table(ReadFile& file, uint64_t header_size, const QvdFieldHeader& field,
                                     const StopCheck& stop = {});

// Reads on in `field`'s table until `list` holds `count` values (at most
// NoOfSymbols), from `consumed` bytes into the table, which it advances:
// a table is read only as far as the values asked for. Bytes left after
// the last value are found only when the table is read to its end. On
// failure `list` and `consumed` are as they were, so a later call meets
// the same failure. Bytes that `runs` hold are taken from there rather
// than read again.
Status extend_symbol_table(ReadFile& file, uint64_t header_size, const QvdFieldHeader& field, uint64_t count,
                           SymbolList& list, uint64_t& consumed, const StopCheck& stop = {},
                           const ByteRuns* runs = nullptr);

// Where a table's values start, every `stride`-th of them, as far as any
// read has walked the table: a read of a value in the middle starts at the
// nearest known start at or below it instead of at the table's start. Eight
// bytes per `stride` values: 50 million values take about 400 KB.
inline constexpr uint32_t kSymbolPositionStride = 1024;
struct SymbolPositions {
  uint32_t stride = kSymbolPositionStride;  // at least 1
  // starts[k]: where value k * stride starts, in bytes into the table; one
  // for every such value up to `walked`.
  std::vector<uint64_t> starts{0};
  uint64_t walked = 0;        // the values before this one were read and checked
  uint64_t walked_bytes = 0;  // where value `walked` starts

  // The known start at or below value `i`: its index and its offset.
  std::pair<uint64_t, uint64_t> base(uint64_t i) const {
    if (i >= walked) return {walked, walked_bytes};
    const uint64_t k = i / stride;
    return {k * stride, starts[static_cast<size_t>(k)]};
  }
  // One more value walked, whose entry takes `size` bytes.
  [[gnu::always_inline]] void walk(uint64_t size) {
    walked_bytes += size;
    // The next start kept is that of value starts.size() * stride: no
    // division for every value.
    if (++walked == starts.size() * uint64_t{stride}) starts.push_back(walked_bytes);
  }
  // The values of a run of whole entries walked, the first of them value
  // `walked`, entry k ending `ends[k]` bytes after it starts: only the
  // starts kept are looked up.
  void walk_run(std::span<const uint32_t> ends) {
    if (ends.empty()) return;
    const uint64_t base = walked_bytes;
    const uint64_t end = walked + ends.size();
    for (uint64_t next = starts.size() * uint64_t{stride}; next <= end; next += stride) {
      starts.push_back(base + ends[static_cast<size_t>(next - walked - 1)]);
    }
    walked = end;
    walked_bytes = base + ends.back();
  }
  // Back to how it stood when it had walked `values` of them, at `bytes`.
  void back_to(uint64_t values, uint64_t bytes) {
    if (values >= walked) return;
    walked = values;
    walked_bytes = bytes;
    starts.resize(static_cast<size_t>(values / stride + 1));
  }
  size_t bytes_used() const { return starts.capacity() * sizeof(uint64_t); }
};

// Notes the starts of the values `list` holds past those `positions` has
// walked: `list` is the table's first values, read and checked.
void note_positions(SymbolPositions& positions, const SymbolList& list);

// Decodes only the values at `wanted` (ascending, each below NoOfSymbols)
// into `out`, one after another, each walk starting at the nearest known
// start at or below and extending `positions` past what it knew. Every
// entry on the way is checked as read_symbol_table checks it, with its
// messages; reading the last value checks for bytes after it, as a read to
// the end does. With `to_end` it walks the whole table besides, decoding
// nothing more. On failure `out` and `positions` are as they were. Bytes
// that `runs` hold are taken from there.
Status read_symbols_at(ReadFile& file, uint64_t header_size, const QvdFieldHeader& field,
                       SymbolPositions& positions, std::span<const uint32_t> wanted, SymbolList& out,
                       const StopCheck& stop = {}, const ByteRuns* runs = nullptr, bool to_end = false);

// A table is copied as it is stored through a buffer of this size, which
// grows only for an entry longer than it.
inline constexpr size_t kSymbolEntryBuffer = 256 * 1024;

// Whole entries of a table as they are stored, one after another: entry
// `first + k` ends `ends[k]` bytes into `bytes`, where the one before it
// ends (the first at 0). Valid until the visit returns.
struct SymbolEntryRun {
  uint64_t first = 0;
  std::span<const std::byte> bytes;
  std::span<const uint32_t> ends;
};
using SymbolEntryVisit = std::function<Status(const SymbolEntryRun& run)>;

// The value of one whole entry that scan_symbol_entries checked: the type
// byte, its number and its text with the ending 0x00. The text views the
// entry's bytes.
[[gnu::always_inline]] inline SymbolValue decode_symbol_entry(std::span<const std::byte> entry) {
  auto number = [&](size_t n) {
    uint64_t bits = 0;
    std::memcpy(&bits, entry.data() + 1, n);  // little-endian, as the file stores it
    return bits;
  };
  auto text = [&](size_t at) {
    return std::string_view(reinterpret_cast<const char*>(entry.data() + at), entry.size() - at - 1);
  };
  switch (static_cast<uint8_t>(entry[0])) {
    case 0x01: return SymbolValue::make_int(static_cast<int32_t>(static_cast<uint32_t>(number(4))));
    case 0x02: return SymbolValue::make_double(std::bit_cast<double>(number(8)));
    case 0x04: return SymbolValue::make_text(text(1));
    case 0x05: return SymbolValue::make_dual_int(static_cast<int32_t>(static_cast<uint32_t>(number(4))), text(5));
    default: return SymbolValue::make_dual_double(std::bit_cast<double>(number(8)), text(9));
  }
}

// f(index, value) for each entry of a run, in order.
template <class F>
[[gnu::always_inline]] inline void each_symbol_entry(const SymbolEntryRun& run, F&& f) {
  const size_t n = run.ends.size();
  if (run.bytes.size() == 5 * n) {
    // Five bytes each: integers, as a key's table is, taken without
    // looking up where each ends.
    const std::byte* p = run.bytes.data();
    for (size_t k = 0; k < n; ++k, p += 5) {
      if (static_cast<uint8_t>(p[0]) == 0x01) [[likely]] {
        uint32_t bits = 0;
        std::memcpy(&bits, p + 1, 4);
        f(run.first + k, SymbolValue::make_int(static_cast<int32_t>(bits)));
      } else {
        f(run.first + k, decode_symbol_entry(std::span(p, 5)));
      }
    }
    return;
  }
  uint32_t begin = 0;
  for (size_t k = 0; k < run.ends.size(); ++k) {
    const uint32_t end = run.ends[k];
    f(run.first + k, decode_symbol_entry(run.bytes.subspan(begin, end - begin)));
    begin = end;
  }
}

// Walks `field`'s whole table from its start, handing its entries to
// `visit` in runs that fill the buffer, without decoding them into a list:
// memory stays the buffer whatever the table's size. The entries are
// checked as read_symbol_table checks them and fail with its messages,
// bytes left after the last one included. Reads at offsets, so the file's
// position stays; ends with kCancelledMessage soon after `stop` is
// requested. Reports no progress: the caller's phase is its own.
Status scan_symbol_entries(ReadFile& file, uint64_t header_size, const QvdFieldHeader& field, const StopCheck& stop,
                           const SymbolEntryVisit& visit, size_t buffer_size = kSymbolEntryBuffer);

}  // namespace dravo
