#include "qvd/symbol_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace dravo {

namespace {

// What a fixed-size read reports when the table or the file ends first.
constexpr std::string_view kEndOfData = "failed to fill whole buffer";

// The `limit` bytes of a symbol table, from the file's current position,
// through one buffer. The file may end before the limit; nothing past the
// limit is ever asked of the file.
class TableBytes {
 public:
  // `position` is where the file stands, the table's next byte; bytes that
  // `runs` hold are taken from there.
  // A long walk reads through a larger `buffer` of the caller's. With
  // `at_offsets` the file is read at the table's offsets wherever it
  // stands, one call a refill.
  TableBytes(ReadFile& file, uint64_t position, uint64_t limit, const StopCheck& stop, const ByteRuns* runs,
             std::span<std::byte> buffer = {}, bool at_offsets = false)
      : file_(file), position_(position), unfetched_(limit), stop_(stop), runs_(runs),
        buffer_(buffer.empty() ? std::span<std::byte>(buf_) : buffer), at_offsets_(at_offsets) {}

  // Whether reading ended because the work was asked to stop.
  bool stopped() const { return stopped_; }

  // Fills `out` whole; fails with the OS description or kEndOfData.
  Status read_exact(std::byte* out, size_t n) {
    while (n > 0) {
      if (pos_ == end_) {
        auto more = fill();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return fail(std::string(kEndOfData));
      }
      const size_t take = std::min(n, end_ - pos_);
      std::memcpy(out, data_ + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
    return {};
  }

  // The bytes before the next 0x00, which is consumed too; nullopt when
  // the data ends first. A text that lies whole in the buffer is viewed
  // there; one that spans refills is gathered in `spill`. The view is valid
  // until the next read.
  Result<std::optional<std::string_view>> read_text(std::string& spill) {
    spill.clear();
    for (;;) {
      if (pos_ == end_) {
        auto more = fill();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return std::nullopt;
      }
      const char* begin = reinterpret_cast<const char*>(data_) + pos_;
      const size_t available = end_ - pos_;
      const void* nul = std::memchr(begin, 0, available);
      if (nul != nullptr) {
        const size_t length = static_cast<size_t>(static_cast<const char*>(nul) - begin);
        pos_ += length + 1;
        if (spill.empty()) return std::string_view(begin, length);
        spill.append(begin, length);
        return std::string_view(spill);
      }
      spill.append(begin, available);
      pos_ = end_;
    }
  }

  // Bytes of the table not yet consumed, whether or not the file has them.
  uint64_t unconsumed() const { return unfetched_ + (end_ - pos_); }

  // The bytes read but not yet consumed, for taking whole entries in place.
  const std::byte* buffered() const { return data_ + pos_; }
  size_t available() const { return end_ - pos_; }
  void consume(size_t n) { pos_ += n; }

 private:
  // Refills the empty buffer; false at the end of the table or the file.
  Result<bool> fill() {
    if (unfetched_ == 0) return false;
    // A refill is a few thousand values at most, so a stop is seen soon.
    if (stop_.requested()) {
      stopped_ = true;
      return fail(kCancelledMessage);
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), unfetched_));
    // Bytes in hand are read where they lie, without a copy.
    const std::span<const std::byte> held = runs_ != nullptr ? runs_->view(position_, want) : std::span<const std::byte>();
    Result<size_t> got = held.size();
    if (held.empty() && at_offsets_) {
      got = file_.read_at(position_, buffer_.first(want));
      data_ = buffer_.data();
    } else if (held.empty()) {
      if (moved_) {
        // Bytes were taken from the runs since the file last moved.
        if (auto r = file_.seek(position_); !r) return fail(std::move(r.error()));
        moved_ = false;
      }
      got = file_.read(buffer_.first(want));
      data_ = buffer_.data();
    } else {
      data_ = held.data();
      moved_ = true;
    }
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) return false;
    position_ += *got;
    pos_ = 0;
    end_ = *got;
    unfetched_ -= *got;
    if (ProgressReporter* progress = stop_.progress()) progress->advance(*got);
    return true;
  }

  ReadFile& file_;
  uint64_t position_;
  uint64_t unfetched_;  // bytes of the table not yet read from the file
  const StopCheck& stop_;
  const ByteRuns* runs_;
  bool moved_ = false;  // the file is not where position_ is
  bool stopped_ = false;
  size_t pos_ = 0;
  size_t end_ = 0;
  std::array<std::byte, kSymbolReadBuffer> buf_;
  std::span<std::byte> buffer_;  // buf_ or the caller's
  bool at_offsets_;
  const std::byte* data_ = buf_.data();  // buffer_, or the run that holds the bytes
};

uint32_t load_u32(const std::byte* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t load_u64(const std::byte* p) {
  return static_cast<uint64_t>(load_u32(p)) | static_cast<uint64_t>(load_u32(p + 4)) << 32;
}

constexpr size_t kNoEnd = SIZE_MAX;

// The length of the text at `s` up to its ending 0x00 within `n` bytes, or
// kNoEnd; `ascii` is cleared when a byte before the end is not ASCII. Eight
// bytes at a time: values are mostly short, where one pass beats a search
// for the end followed by a second look at the bytes.
inline size_t text_length(const char* s, size_t n, bool& ascii) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    // The lowest flagged byte is the first 0x00; flags above it may be false.
    if (const uint64_t zero = (w - kOnes) & ~w & kHighs; zero != 0) {
      const unsigned before = static_cast<unsigned>(std::countr_zero(zero)) / 8;
      if (before != 0) high |= w & (~uint64_t{0} >> (64 - 8 * before));
      ascii = (high & kHighs) == 0;
      return i + before;
    }
    high |= w;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) {
      ascii = (high & kHighs) == 0;
      return i;
    }
    high |= c;
  }
  return kNoEnd;
}

// The messages of a damaged table, the same whether its entries are
// decoded into a list or walked as they are stored.
std::unexpected<std::string> not_utf8(const std::string& name) {
  return fail("Строка поля " + name + " не является UTF-8");
}

std::unexpected<std::string> unknown_type(uint8_t type, const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char digits[] = {kHex[type >> 4], kHex[type & 0xF], '\0'};
  return fail("Неизвестный тип значения 0x" + std::string(digits) + " в поле " + name);
}

std::unexpected<std::string> bytes_left(const std::string& name, uint64_t left) {
  return fail("После значений поля " + name + " осталось " + std::to_string(left) + " лишних байт");
}

std::unexpected<std::string> out_of_memory(const QvdFieldHeader& field, std::string_view reason) {
  return fail("Недостаточно памяти для " + std::to_string(field.NoOfSymbols) + " значений поля " +
                  field.FieldName,
              reason);
}

// One entry at where `bytes` stands, the careful way: across the buffer's
// end, and with every message; decoded into `out` unless null.
Status take_entry(TableBytes& bytes, const std::string& name, SymbolList* out, std::string& spill) {
  std::array<std::byte, 8> number;
  std::string_view text;
  auto read_number = [&](size_t n) -> Status {
    if (auto r = bytes.read_exact(number.data(), n); !r) return fail("Неожиданный конец значений поля " + name, r.error());
    return {};
  };
  auto read_text = [&]() -> Status {
    auto found = bytes.read_text(spill);
    if (!found) return fail("Не удалось прочитать строку поля " + name, found.error());
    if (!*found) return fail("Строка поля " + name + " не завершена нулевым байтом");
    text = **found;
    if (!is_ascii(text) && !is_valid_utf8(text)) return not_utf8(name);
    return {};
  };
  if (auto r = read_number(1); !r) return r;
  const auto type = static_cast<uint8_t>(number[0]);
  switch (type) {
    case 0x01:
      if (auto r = read_number(4); !r) return r;
      if (out != nullptr) out->push_int(static_cast<int32_t>(load_u32(number.data())));
      return {};
    case 0x02:
      if (auto r = read_number(8); !r) return r;
      if (out != nullptr) out->push_double(std::bit_cast<double>(load_u64(number.data())));
      return {};
    case 0x04:
      if (auto r = read_text(); !r) return r;
      if (out != nullptr) out->push_text(text);
      return {};
    case 0x05: {
      if (auto r = read_number(4); !r) return r;
      const auto value = static_cast<int32_t>(load_u32(number.data()));
      if (auto r = read_text(); !r) return r;
      if (out != nullptr) out->push_dual_int(value, text);
      return {};
    }
    case 0x06: {
      if (auto r = read_number(8); !r) return r;
      const auto value = std::bit_cast<double>(load_u64(number.data()));
      if (auto r = read_text(); !r) return r;
      if (out != nullptr) out->push_dual_double(value, text);
      return {};
    }
    default: return unknown_type(type, name);
  }
}

// The entries themselves until the list holds `count`; the caller has
// positioned the file. Only a table read to its end can show bytes left
// over after its last value.
Status read_entries(TableBytes& bytes, const QvdFieldHeader& field, SymbolList& list, uint64_t count) {
  const std::string& name = field.FieldName;
  std::string spill;  // reused, so a text costs no allocation of its own
  // Set once a run of texts failed its check: from then on each text is
  // checked alone, so that a damaged table costs no second look per run.
  bool check_each_text = false;

  while (list.size() < count) {
    // Runs of numbers and plain texts that lie whole in the buffer, while
    // the list has room for them, are taken in one tight loop.
    {
      SymbolList::Batch batch(list);
      const std::byte* p = bytes.buffered();
      const size_t avail = bytes.available();
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count - list.size(), SIZE_MAX));
      size_t used = 0;
      // Texts beyond ASCII are checked a run at a time: the bytes from the
      // first such text to the end of the last text after it are valid
      // UTF-8 exactly when each text is, for the type bytes and the 0x00
      // between them are ASCII, which no sequence spans. A run that fails
      // is taken again with a check per text, which stops before the bad
      // one for the way below to tell.
      bool unchecked = false;  // the batch holds texts of a run not yet checked
      SymbolList::Batch::Mark run_mark{};
      size_t run_begin = 0;  // where the run's first text starts, in the buffer
      size_t run_end = 0;    // and where its last one ends
      auto run_fails = [&] {
        if (!unchecked) return false;
        unchecked = false;
        const auto* from = reinterpret_cast<const char*>(p + run_begin);
        if (is_valid_utf8(std::string_view(from, run_end - run_begin))) return false;
        batch.back_to(run_mark);
        used = run_begin - 1;
        check_each_text = true;
        return true;
      };
      for (;;) {
        while (batch.added() < wanted && avail - used >= 9) {
          const std::byte* entry = p + used;
          const auto kind = static_cast<uint8_t>(entry[0]);
          if (kind == 0x01 && batch.fits(0)) {
            if (run_fails()) continue;
            batch.push(SymbolKind::Int, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(load_u32(entry + 1)))), {});
            used += 5;
            continue;
          }
          if (kind == 0x02 && batch.fits(0)) {
            if (run_fails()) continue;
            batch.push(SymbolKind::Double, load_u64(entry + 1), {});
            used += 9;
            continue;
          }
          if (kind != 0x04) break;
          const char* begin = reinterpret_cast<const char*>(entry + 1);
          bool ascii = true;
          const size_t length = text_length(begin, avail - used - 1, ascii);
          if (length == kNoEnd || !batch.fits(length)) break;
          const std::string_view t(begin, length);
          if (!ascii) {
            if (check_each_text) {
              if (!is_valid_utf8(t)) break;  // the way below tells it
            } else if (!unchecked) {
              unchecked = true;
              run_mark = batch.mark();
              run_begin = used + 1;
            }
          }
          batch.push(SymbolKind::Text, 0, t);
          used += length + 2;
          if (unchecked) run_end = used - 1;
        }
        if (!run_fails()) break;
      }
      bytes.consume(used);
    }
    if (list.size() >= count) break;
    // Most entries lie whole in the buffer: taken there in one step, they
    // cost no copy and no call per piece. An entry that runs past the
    // buffer, or a type this does not know, takes the careful way below,
    // which also gives every message.
    if (const size_t avail = bytes.available(); avail >= 9) {
      const std::byte* p = bytes.buffered();
      const auto kind = static_cast<uint8_t>(p[0]);
      if (kind == 0x01) {
        list.push_int(static_cast<int32_t>(load_u32(p + 1)));
        bytes.consume(5);
        continue;
      }
      if (kind == 0x02) {
        list.push_double(std::bit_cast<double>(load_u64(p + 1)));
        bytes.consume(9);
        continue;
      }
      const size_t at = kind == 0x04 ? 1 : kind == 0x05 ? 5 : kind == 0x06 ? 9 : 0;
      if (at != 0) {
        const char* begin = reinterpret_cast<const char*>(p + at);
        bool ascii = true;
        if (const size_t length = text_length(begin, avail - at, ascii); length != kNoEnd) {
          const std::string_view t(begin, length);
          if (!ascii && !is_valid_utf8(t)) return not_utf8(name);
          if (kind == 0x04) {
            list.push_text(t);
          } else if (kind == 0x05) {
            list.push_dual_int(static_cast<int32_t>(load_u32(p + 1)), t);
          } else {
            list.push_dual_double(std::bit_cast<double>(load_u64(p + 1)), t);
          }
          bytes.consume(at + t.size() + 1);
          continue;
        }
      }
    }
    if (Status r = take_entry(bytes, name, &list, spill); !r) return r;
  }
  if (count < field.NoOfSymbols) return {};
  if (const uint64_t left = bytes.unconsumed(); left > 0) return bytes_left(name, left);
  return {};
}

}  // namespace

Result<SymbolList> read_symbol_table(FileSystem& fs, const Path& path, uint64_t header_size,
                                     const QvdFieldHeader& field) {
  auto file = fs.open_read(path);
  if (!file) return fail("Не удалось открыть QVD для чтения значений", file.error());
  return read_symbol_table(**file, header_size, field);
}

Result<SymbolList> read_symbol_table(ReadFile& file, uint64_t header_size, const QvdFieldHeader& field,
                                     const StopCheck& stop) {
  SymbolList list;
  uint64_t consumed = 0;
  if (Status read = extend_symbol_table(file, header_size, field, field.NoOfSymbols, list, consumed, stop); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return list;
}

Status extend_symbol_table(ReadFile& file, uint64_t header_size, const QvdFieldHeader& field, uint64_t count,
                           SymbolList& list, uint64_t& consumed, const StopCheck& stop, const ByteRuns* runs) {
  count = std::min<uint64_t>(count, field.NoOfSymbols);
  // A read to the end goes on even with every value there: it still has to
  // find the bytes that may follow the last one.
  if (list.size() >= count && count < field.NoOfSymbols) return {};
  const size_t had = list.size();
  uint64_t position = 0;
  if (__builtin_add_overflow(header_size, field.Offset, &position) ||
      __builtin_add_overflow(position, consumed, &position)) {
    return fail("Смещение значений поля " + field.FieldName + " переполнено");
  }
  if (auto r = file.seek(position); !r) {
    return fail("Не удалось перейти к значениям поля " + field.FieldName, r.error());
  }

  // A table of Length bytes holds at most Length / 2 entries, so a header
  // that claims more cannot make us reserve for them; the read then fails
  // at the end of the data. Partial reads grow the list by half at least,
  // so that paging on through a table does not copy it again and again.
  const uint64_t room = std::min<uint64_t>(field.NoOfSymbols, field.Length / 2);
  const uint64_t wanted =
      count == field.NoOfSymbols ? room : std::min<uint64_t>(room, std::max<uint64_t>(count, list.capacity() * 3 / 2));
  if (list.size() < count && wanted > list.capacity()) {
    if (auto r = list.reserve(static_cast<size_t>(wanted)); !r) return out_of_memory(field, r.error());
  }
  const uint64_t limit = field.Length > consumed ? field.Length - consumed : 0;
  if (count == field.NoOfSymbols) {
    // Every entry spends at least two bytes besides its text (a type byte
    // and a 0x00, or a type byte and a number), so this is room for all
    // texts, and exactly their size when all values are texts. Capped, so
    // that a Length the file cannot back does not claim memory; longer
    // texts grow on demand.
    constexpr uint64_t kTextHintCap = uint64_t{256} << 20;
    const uint64_t entries = count - had;
    if (limit > 2 * entries) {
      list.reserve_text_hint(static_cast<size_t>(list.text_bytes() + std::min(limit - 2 * entries, kTextHintCap)));
    }
  } else if (list.size() < count) {
    // A part of the table takes about its share of the table's bytes, in
    // texts if its values are texts. Tables of numbers never ask for it.
    constexpr uint64_t kMeanCap = uint64_t{1} << 20;
    const uint64_t mean = std::min<uint64_t>(field.Length / field.NoOfSymbols, kMeanCap);
    const uint64_t share = mean * (count - list.size());
    list.expect_text_bytes(static_cast<size_t>(share + share / 4));
  }
  // Texts are gathered in one growing string; running out of memory there
  // is reported like a failed reservation rather than thrown.
  try {
    TableBytes bytes(file, position, limit, stop, runs);
    if (auto r = read_entries(bytes, field, list, count); !r) {
      list.truncate(had);
      if (bytes.stopped()) return fail(kCancelledMessage);
      return fail(std::move(r.error()));
    }
    consumed += limit - bytes.unconsumed();
    if (count == field.NoOfSymbols) list.release_spare_text();  // cached while the document is open
  } catch (const std::length_error&) {
    list.truncate(had);
    return out_of_memory(field, kCapacityOverflowReason);
  } catch (const std::bad_alloc&) {
    list.truncate(had);
    return out_of_memory(field, kAllocatorFailureReason);
  }
  return {};
}

Status scan_symbol_entries(ReadFile& file, uint64_t header_size, const QvdFieldHeader& field, const StopCheck& stop,
                           const SymbolEntryVisit& visit, size_t buffer_size) {
  const std::string& name = field.FieldName;
  uint64_t start = 0;
  if (__builtin_add_overflow(header_size, field.Offset, &start)) {
    return fail("Смещение значений поля " + name + " переполнено");
  }
  std::vector<std::byte> buf(std::max<size_t>(buffer_size, 16));
  std::vector<uint32_t> ends;
  uint64_t fetched = 0;  // bytes of the table read so far
  size_t pos = 0;        // the unconsumed bytes are [pos, end) of buf
  size_t end = 0;
  bool stopped = false;
  // Moves what is left to the front and reads on behind it; false at the
  // end of the table or of the file.
  auto refill = [&]() -> Result<bool> {
    if (fetched >= field.Length) return false;
    if (stop.requested()) {
      stopped = true;
      return fail(kCancelledMessage);
    }
    if (pos > 0) {
      std::memmove(buf.data(), buf.data() + pos, end - pos);
      end -= pos;
      pos = 0;
    }
    // One entry longer than the buffer.
    if (end == buf.size()) buf.resize(buf.size() * 2);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size() - end, field.Length - fetched));
    uint64_t at = 0;
    if (__builtin_add_overflow(start, fetched, &at)) return false;
    auto got = file.read_at(at, std::span(buf).subspan(end, want));
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) return false;
    fetched += *got;
    end += *got;
    return true;
  };
  // The fixed part after an entry's type byte, and whether a text follows;
  // nullopt for a type this does not know.
  struct Shape {
    size_t fixed;
    bool text;
  };
  auto shape_of = [](uint8_t kind) -> std::optional<Shape> {
    switch (kind) {
      case 0x01: return Shape{4, false};
      case 0x02: return Shape{8, false};
      case 0x04: return Shape{0, true};
      case 0x05: return Shape{4, true};
      case 0x06: return Shape{8, true};
      default: return std::nullopt;
    }
  };

  uint64_t index = 0;
  while (index < field.NoOfSymbols) {
    // Every entry takes two bytes at least: room for the ends of a buffer
    // of them, written in place.
    if (ends.size() < buf.size() / 2 + 1) ends.resize(buf.size() / 2 + 1);
    uint32_t* const out = ends.data();
    size_t count = 0;
    const uint64_t left = field.NoOfSymbols - index;
    const size_t run_start = pos;
    size_t p = pos;
    // A damaged entry fails once the entries before it were handed on, as
    // a walk that reaches it would.
    Status damaged;
    while (count < left && p < end) {
      const auto kind = static_cast<uint8_t>(buf[p]);
      if (kind == 0x01 && end - p >= 5) [[likely]] {
        // An integer, the entry of a key's table.
        p += 5;
        out[count++] = static_cast<uint32_t>(p - run_start);
        continue;
      }
      const auto shape = shape_of(kind);
      if (!shape) {
        damaged = unknown_type(kind, name);
        break;
      }
      const size_t avail = end - p;
      size_t length = 1 + shape->fixed;
      if (avail < length) break;
      if (shape->text) {
        const char* text = reinterpret_cast<const char*>(buf.data() + p + length);
        bool ascii = true;
        const size_t n = text_length(text, avail - length, ascii);
        if (n == kNoEnd) break;
        if (!ascii && !is_valid_utf8(std::string_view(text, n))) {
          damaged = not_utf8(name);
          break;
        }
        length += n + 1;
      }
      p += length;
      out[count++] = static_cast<uint32_t>(p - run_start);
    }
    if (count > 0) {
      const SymbolEntryRun run{index, std::span(buf).subspan(run_start, p - run_start), std::span(out, count)};
      if (Status s = visit(run); !s) return s;
      if (!damaged) return damaged;
      index += count;
      pos = p;
      continue;
    }
    if (!damaged) return damaged;
    // The next entry is not whole in the buffer: what it lacks tells the message.
    const auto shape = end > pos ? shape_of(static_cast<uint8_t>(buf[pos])) : std::nullopt;
    const bool in_text = shape && shape->text && end - pos >= 1 + shape->fixed;
    auto more = refill();
    if (!more) {
      if (stopped) return fail(kCancelledMessage);
      if (in_text) return fail("Не удалось прочитать строку поля " + name, more.error());
      return fail("Неожиданный конец значений поля " + name, more.error());
    }
    if (!*more) {
      if (in_text) return fail("Строка поля " + name + " не завершена нулевым байтом");
      return fail("Неожиданный конец значений поля " + name, kEndOfData);
    }
  }
  const uint64_t consumed = fetched - (end - pos);
  if (const uint64_t left = field.Length - std::min(consumed, field.Length); left > 0) return bytes_left(name, left);
  return {};
}

}  // namespace dravo

namespace dravo {

namespace {

// The size of the entry at `p`, of which `avail` bytes are in hand, when it
// lies whole there and is of a known type; 0 otherwise, for take_entry to
// read and tell. `text_at` is where its text starts, 0 for a number alone.
// Sets `bad_text` for a text that is not UTF-8.
inline size_t entry_in_hand(const std::byte* p, size_t avail, size_t& text_at, size_t& text_size, bool& bad_text) {
  const auto kind = static_cast<uint8_t>(p[0]);
  text_at = 0;
  if (kind == 0x01) return avail >= 5 ? 5 : 0;
  if (kind == 0x02) return avail >= 9 ? 9 : 0;
  const size_t at = kind == 0x04 ? 1 : kind == 0x05 ? 5 : kind == 0x06 ? 9 : 0;
  if (at == 0 || avail <= at) return 0;
  const char* begin = reinterpret_cast<const char*>(p + at);
  bool ascii = true;
  const size_t length = text_length(begin, avail - at, ascii);
  if (length == kNoEnd) return 0;
  if (!ascii && !is_valid_utf8(std::string_view(begin, length))) bad_text = true;
  text_at = at;
  text_size = length;
  return at + length + 1;
}

class PositionalWalk {
 public:
  PositionalWalk(ReadFile& file, uint64_t table, const QvdFieldHeader& field, SymbolPositions& positions,
                 const StopCheck& stop, const ByteRuns* runs)
      : file_(file), table_(table), field_(field), positions_(positions), stop_(stop), runs_(runs) {}

  bool stopped() const { return bytes_ && bytes_->stopped(); }

  // Stands at value `i` (at or after the one it stands at), walking there
  // from the nearest known start unless walking on is as short.
  Status go_to(uint64_t i) {
    const auto [value, offset] = positions_.base(i);
    if (!bytes_ || value > at_) {
      uint64_t position = 0;
      if (__builtin_add_overflow(table_, offset, &position)) {
        return fail("Смещение значений поля " + field_.FieldName + " переполнено");
      }
      // A walk past many values reads in larger pieces: fewer calls.
      std::span<std::byte> buffer;
      if (i - value > kLongWalk) {
        if (long_buffer_.empty()) long_buffer_.resize(kLongWalkBuffer);
        buffer = long_buffer_;
      }
      bytes_.emplace(file_, position, field_.Length > offset ? field_.Length - offset : 0, stop_, runs_, buffer, true);
      at_ = value;
    }
    while (at_ < i) {
      // Entries whole in the buffer are stepped over in place.
      const std::byte* p = bytes_->buffered();
      const size_t avail = bytes_->available();
      size_t used = 0;
      while (at_ < i && avail - used >= 9) {
        // Runs of numbers of one kind, as a table of numbers is, are
        // stepped over eight entries a look.
        if (const auto kind = static_cast<uint8_t>(p[used]); kind == 0x01 || kind == 0x02) {
          const size_t size = kind == 0x01 ? 5 : 9;
          const uint64_t most = std::min<uint64_t>((avail - used) / size, i - at_);
          const std::byte* q = p + used;
          uint64_t n = 0;
          auto same = [&](uint64_t k) { return static_cast<uint8_t>(q[k * size]) == kind; };
          while (n + 8 <= most && same(n) && same(n + 1) && same(n + 2) && same(n + 3) && same(n + 4) &&
                 same(n + 5) && same(n + 6) && same(n + 7)) {
            n += 8;
          }
          while (n < most && same(n)) ++n;
          if (n > 0) {
            used += static_cast<size_t>(n * size);
            step_same(n, size);
            continue;
          }
        }
        // Runs of texts are checked as one span, from the first text
        // beyond ASCII to the end of the last: valid UTF-8 exactly when
        // each text is, for the type bytes and the 0x00 between them are
        // ASCII, which no sequence spans. A run that fails is taken again
        // text by text below, which tells the bad one.
        if (static_cast<uint8_t>(p[used]) == 0x04) {
          uint32_t sizes[kTextRun];
          size_t k = 0;
          size_t q = used;
          size_t first = 0, end = 0;  // the span beyond ASCII, if any
          while (k < kTextRun && at_ + k < i && avail - q >= 9 && static_cast<uint8_t>(p[q]) == 0x04) {
            bool ascii = true;
            const size_t length = text_length(reinterpret_cast<const char*>(p + q + 1), avail - q - 1, ascii);
            if (length == kNoEnd || length > UINT32_MAX - 2) break;
            if (!ascii) {
              if (end == 0) first = q + 1;
              end = q + 1 + length;
            }
            sizes[k++] = static_cast<uint32_t>(length + 2);
            q += length + 2;
          }
          if (k > 1 && (end == 0 || is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p + first), end - first)))) {
            for (size_t j = 0; j < k; ++j) step(sizes[j]);
            used = q;
            continue;
          }
        }
        size_t text_at = 0, text_size = 0;
        bool bad_text = false;
        const size_t size = entry_in_hand(p + used, avail - used, text_at, text_size, bad_text);
        if (size == 0) break;
        if (bad_text) return not_utf8(field_.FieldName);
        used += size;
        step(size);
      }
      bytes_->consume(used);
      if (at_ < i) {
        const uint64_t before = bytes_->unconsumed();
        if (Status s = take_entry(*bytes_, field_.FieldName, nullptr, spill_); !s) return s;
        step(before - bytes_->unconsumed());
      }
    }
    return {};
  }

  // Decodes the value it stands at into `out` and steps past it.
  Status take(SymbolList& out) {
    const std::byte* p = bytes_->buffered();
    const size_t avail = bytes_->available();
    if (avail >= 9) {
      size_t text_at = 0, text_size = 0;
      bool bad_text = false;
      if (const size_t size = entry_in_hand(p, avail, text_at, text_size, bad_text); size != 0) {
        if (bad_text) return not_utf8(field_.FieldName);
        const std::string_view text(reinterpret_cast<const char*>(p + text_at), text_size);
        switch (static_cast<uint8_t>(p[0])) {
          case 0x01: out.push_int(static_cast<int32_t>(load_u32(p + 1))); break;
          case 0x02: out.push_double(std::bit_cast<double>(load_u64(p + 1))); break;
          case 0x04: out.push_text(text); break;
          case 0x05: out.push_dual_int(static_cast<int32_t>(load_u32(p + 1)), text); break;
          default: out.push_dual_double(std::bit_cast<double>(load_u64(p + 1)), text); break;
        }
        bytes_->consume(size);
        step(size);
        return end_check();
      }
    }
    const uint64_t before = bytes_->unconsumed();
    if (Status s = take_entry(*bytes_, field_.FieldName, &out, spill_); !s) return s;
    step(before - bytes_->unconsumed());
    return end_check();
  }

  // At the table's end: bytes after the last value fail, as a whole read finds them.
  Status end_check() {
    if (at_ < field_.NoOfSymbols) return {};
    if (const uint64_t left = bytes_->unconsumed(); left > 0) return bytes_left(field_.FieldName, left);
    return {};
  }

 private:
  void step(uint64_t size) {
    // Past every value walked before: the table's known starts grow.
    if (at_++ == positions_.walked) positions_.walk(size);
  }

  // `count` entries of `size` bytes each.
  void step_same(uint64_t count, uint64_t size) {
    const uint64_t end = at_ + count;
    if (end <= positions_.walked) {
      at_ = end;
      return;
    }
    at_ = std::max(at_, positions_.walked);
    while (at_ < end) {
      // Up to the next value whose start is kept.
      const uint64_t next = positions_.starts.size() * uint64_t{positions_.stride};
      const uint64_t take = std::min(end - at_, next - at_);
      positions_.walked_bytes += (take - 1) * size;
      positions_.walked += take - 1;
      positions_.walk(size);
      at_ += take;
    }
  }

  // Texts checked together at the most.
  static constexpr size_t kTextRun = 64;
  // Walks past this many values read through kLongWalkBuffer.
  static constexpr uint64_t kLongWalk = 4096;
  static constexpr size_t kLongWalkBuffer = 128 * 1024;

  ReadFile& file_;
  uint64_t table_;
  const QvdFieldHeader& field_;
  SymbolPositions& positions_;
  const StopCheck& stop_;
  const ByteRuns* runs_;
  std::optional<TableBytes> bytes_;
  uint64_t at_ = 0;  // the value bytes_ stands at
  std::string spill_;
  std::vector<std::byte> long_buffer_;
};

}  // namespace

void note_positions(SymbolPositions& positions, const SymbolList& list) {
  for (uint64_t i = positions.walked; i < list.size(); ++i) {
    const auto at = static_cast<size_t>(i);
    switch (list.kind(at)) {
      case SymbolKind::Int: positions.walk(5); break;
      case SymbolKind::Double: positions.walk(9); break;
      case SymbolKind::Text: positions.walk(list.text(at).size() + 2); break;
      case SymbolKind::DualInt: positions.walk(list.text(at).size() + 6); break;
      case SymbolKind::DualDouble: positions.walk(list.text(at).size() + 10); break;
    }
  }
}

Status read_symbols_at(ReadFile& file, uint64_t header_size, const QvdFieldHeader& field,
                       SymbolPositions& positions, std::span<const uint32_t> wanted, SymbolList& out,
                       const StopCheck& stop, const ByteRuns* runs, bool to_end) {
  uint64_t table = 0;
  if (__builtin_add_overflow(header_size, field.Offset, &table)) {
    return fail("Смещение значений поля " + field.FieldName + " переполнено");
  }
  const size_t had = out.size();
  const uint64_t walked = positions.walked;
  const uint64_t walked_bytes = positions.walked_bytes;
  auto undo = [&] {
    out.truncate(had);
    positions.back_to(walked, walked_bytes);
  };
  // Room for the values at once; texts grow on demand. Without the room
  // the list still grows as it must.
  if (out.size() + wanted.size() > out.capacity()) (void)out.reserve(out.size() + wanted.size());
  try {
    PositionalWalk walk(file, table, field, positions, stop, runs);
    Status s;
    for (const uint32_t i : wanted) {
      if (i >= field.NoOfSymbols) break;
      if (s = walk.go_to(i); !s) break;
      if (s = walk.take(out); !s) break;
    }
    if (s && to_end && field.NoOfSymbols > 0) {
      if (s = walk.go_to(field.NoOfSymbols); s) s = walk.end_check();
    } else if (s && to_end && field.Length > 0) {
      s = bytes_left(field.FieldName, field.Length);
    }
    if (!s) {
      undo();
      if (walk.stopped()) return fail(kCancelledMessage);
      return s;
    }
  } catch (const std::length_error&) {
    undo();
    return out_of_memory(field, kCapacityOverflowReason);
  } catch (const std::bad_alloc&) {
    undo();
    return out_of_memory(field, kAllocatorFailureReason);
  }
  return {};
}

}  // namespace dravo
