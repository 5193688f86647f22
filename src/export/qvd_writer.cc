#include "export/qvd_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <ctime>
#include <numeric>
#include <optional>
#include <span>

#include "base/zeroed_memory.h"
#include "export/slice_workers.h"
#include "qvd/record.h"
#include "qvd/symbol_table.h"
#include "qvd/xml_reader.h"

namespace dravo {

namespace {

class CommentReader final : public XmlVisitor {
 public:
  void start_element(std::string_view name) override {
    if (name == "QvdFieldHeader") field_comment_.reset();
  }

  Status end_element(std::string_view name, std::string_view parent, std::string_view text) override {
    if (name == "Comment" && parent == "QvdTableHeader") comments_.table = text;
    if (name == "Comment" && parent == "QvdFieldHeader") field_comment_ = std::string(text);
    // Fields are counted as the header model counts them: one per closed
    // QvdFieldHeader.
    if (name == "QvdFieldHeader") comments_.fields.push_back(field_comment_.value_or(""));
    return {};
  }

  HeaderComments take() { return std::move(comments_); }

 private:
  HeaderComments comments_;
  std::optional<std::string> field_comment_;
};

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // A CR written as it is would be read back as a line feed.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

void element(std::string& out, int depth, std::string_view name, std::string_view text) {
  out.append(static_cast<size_t>(depth) * 2, ' ').append("<").append(name).append(">");
  append_escaped(out, text);
  out.append("</").append(name).append(">\r\n");
}

void open(std::string& out, int depth, std::string_view name) {
  out.append(static_cast<size_t>(depth) * 2, ' ').append("<").append(name).append(">\r\n");
}

void close(std::string& out, int depth, std::string_view name) {
  out.append(static_cast<size_t>(depth) * 2, ' ').append("</").append(name).append(">\r\n");
}

size_t entry_size(const SymbolValue& v) {
  switch (v.kind) {
    case SymbolKind::Int: return 5;
    case SymbolKind::Double: return 9;
    case SymbolKind::Text: return 1 + v.text.size() + 1;
    case SymbolKind::DualInt: return 5 + v.text.size() + 1;
    case SymbolKind::DualDouble: return 9 + v.text.size() + 1;
  }
  return 0;
}

// One field of the new file: which source values it keeps, in their new order.
struct NewField {
  // By source symbol index: the new index plus one, 0 while the value has
  // not been met. Zeros from the system cost nothing until a value is met.
  // One more entry at the end stands for null and stays 0.
  ZeroedArray<uint32_t> new_index;
  // By new symbol index, the source's; room for as many as can occur, and
  // one more for a write that a value already met does not keep.
  struct {
    ZeroedArray<uint32_t> indices;
    size_t count = 0;
    size_t size() const { return count; }
    uint32_t operator[](size_t i) const { return indices[i]; }
    void push_back(uint32_t index) { indices[count++] = index; }
  } source_of;
  bool has_null = false;
  // Whether the values met so far were met in table order, value i as new
  // index i: such a field needs neither table above, which a table written
  // in order of first use (as QVD writers write them) never leaves in an
  // export of its whole file. The tables are made when a value breaks it.
  bool in_table_order = true;
  uint32_t bit_offset = 0;
  uint32_t bit_width = 0;
  uint64_t mask = 0;  // bit_width ones
  int32_t bias = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Lookups that jump about a table are asked for this many steps ahead.
constexpr size_t kLookAhead = 16;

// The smallest width that holds every raw number: the symbol index, or,
// where the field has nulls, the index plus one with 0 for null.
void choose_layout(NewField& f) {
  const uint64_t count = f.source_of.size();
  const uint64_t largest = f.has_null ? count : (count == 0 ? 0 : count - 1);
  f.bit_width = static_cast<uint32_t>(std::bit_width(largest));
  f.mask = (uint64_t{1} << f.bit_width) - 1;  // widths stop at 32
  f.bias = f.has_null ? -1 : 0;
}

// Whether source value `i` is kept, once the first pass is done.
bool is_kept(const NewField& f, uint64_t i) {
  return f.in_table_order ? i < f.source_of.size() : f.new_index[static_cast<size_t>(i)] != 0;
}

// Gives the field its tables, with what table order has met so far: room
// for `values` values and for as many as `rows` rows can hold.
Status make_tables(NewField& f, uint64_t values, uint64_t rows) {
  auto map = ZeroedArray<uint32_t>::allocate(static_cast<size_t>(values) + 1);
  // Room for every value the result can hold; only what is used is touched.
  auto order = ZeroedArray<uint32_t>::allocate(static_cast<size_t>(std::min(values, rows)) + 1);
  if (!map || !order) return fail("Недостаточно памяти для выгрузки QVD");
  for (size_t i = 0; i < f.source_of.count; ++i) {
    (*map)[i] = static_cast<uint32_t>(i + 1);
    (*order)[i] = static_cast<uint32_t>(i);
  }
  f.new_index = std::move(*map);
  f.source_of.indices = std::move(*order);
  f.in_table_order = false;
  return {};
}

// How a field's kept values are copied from its table: all of it as it is;
// the kept entries as they come, when they keep their order; or, when they
// do not, gathered a window of the new table at a time. Values the
// document holds already, out of table order, are encoded from there
// instead, which gives the same bytes without reading the table again.
enum class TableCopy { kWhole, kInOrder, kGathered, kEncoded };

// The raw number stored for a new index plus one (0: null).
uint64_t raw_number(const NewField& f, uint64_t index_plus_one) {
  return f.has_null ? index_plus_one : index_plus_one - 1;
}

// One record at a time, its fields' raw numbers gathered in whole words
// and then copied out. The words are copied whole, so the output keeps
// kPackSlack bytes of room after the record, and records are packed in
// order: the next one overwrites what spilled into it.
constexpr size_t kPackSlack = 16;

// Records of up to this many bytes are gathered in two registers rather
// than in words in memory, where each field would wait for the last.
constexpr uint32_t kRegisterRecord = 16;
__extension__ using RecordBits = unsigned __int128;

[[gnu::always_inline]] inline void store_record(char* record, RecordBits bits) {
  auto low = static_cast<uint64_t>(bits);
  auto high = static_cast<uint64_t>(bits >> 64);
  if constexpr (std::endian::native == std::endian::big) {
    low = std::byteswap(low);
    high = std::byteswap(high);
  }
  std::memcpy(record, &low, sizeof low);
  std::memcpy(record + 8, &high, sizeof high);
}

// What the second pass needs of a field to move one cell from the source's
// record into the new one, held together for the loop over records.
struct CellMove {
  ColumnBits bits;      // where the cell lies in the source's record
  int32_t bias = 0;     // the source's
  uint32_t limit = 0;   // values the source's index may name
  // By source index, with null's slot at the end; none in table order.
  const uint32_t* new_index = nullptr;
  uint32_t null_slot = 0;
  uint32_t offset = 0;  // the bit the cell starts at in the new record
  uint64_t mask = 0;    // the new width's ones
  uint64_t minus = 0;   // 1 where the new file has no null: raw = index
};

// The moves of a pass: the cells packed anew, and those that keep their
// bits where they lie, `same` in the new record as in the source's, which
// are copied with one mask and only checked.
struct CellMoves {
  std::span<const CellMove> packed;
  std::span<const CellMove> checked;
  RecordBits same = 0;
};

[[gnu::always_inline]] inline RecordBits load_record(const std::byte* record) {
  uint64_t low;
  uint64_t high;
  std::memcpy(&low, record, sizeof low);
  std::memcpy(&high, record + 8, sizeof high);
  if constexpr (std::endian::native == std::endian::big) {
    low = std::byteswap(low);
    high = std::byteswap(high);
  }
  return (static_cast<RecordBits>(high) << 64) | low;
}

// Packs the run's records into `record` on, record_size bytes apart, each
// within kRegisterRecord bytes; false at a cell that names no value,
// which the careful way then explains. The cells are read column by
// column first, each lookup asked for as its cell is read, so that the
// lookups, which land all over the tables, are on their way together
// before the records are put together from them. `slots` holds
// kRecordRunRows for each packed move. Where some cells keep their bits,
// the run's records have kRegisterRecord readable bytes each.
bool move_cells(const RecordRun& run, const CellMoves& moves, std::span<uint32_t> slots, uint32_t record_size,
                char* record) {
  const size_t rows = run.records.size();
  const std::byte* const* records = run.records.data();
  bool bad = false;
  for (const CellMove& checked : moves.checked) {
    const CellMove m = checked;
    for (size_t r = 0; r < rows; ++r) {
      bad |= detail::biased_index(quick_bits(records[r], m.bits), m.bias, m.limit) == kBadSymbol;
    }
  }
  for (size_t c = 0; c < moves.packed.size(); ++c) {
    const CellMove m = moves.packed[c];
    uint32_t* slot = slots.data() + c * kRecordRunRows;
    if (m.new_index != nullptr) {
      for (size_t r = 0; r < rows; ++r) {
        const int64_t index = detail::biased_index(quick_bits(records[r], m.bits), m.bias, m.limit);
        bad |= index == kBadSymbol;
        slot[r] = index < 0 ? m.null_slot : static_cast<uint32_t>(index);
        __builtin_prefetch(m.new_index + slot[r]);
      }
    } else {
      for (size_t r = 0; r < rows; ++r) {
        const int64_t index = detail::biased_index(quick_bits(records[r], m.bits), m.bias, m.limit);
        bad |= index == kBadSymbol;
        slot[r] = static_cast<uint32_t>(index + 1);  // 0 for null
      }
    }
  }
  if (bad) [[unlikely]] return false;
  // Then the records, a field at a time across the run, so that each
  // loop knows where its field goes.
  std::array<uint64_t, kRecordRunRows> low;
  std::array<uint64_t, kRecordRunRows> high;
  for (size_t r = 0; r < rows; ++r) {
    const RecordBits bits = moves.same != 0 ? load_record(records[r]) & moves.same : 0;
    low[r] = static_cast<uint64_t>(bits);
    high[r] = static_cast<uint64_t>(bits >> 64);
  }
  for (size_t c = 0; c < moves.packed.size(); ++c) {
    const CellMove m = moves.packed[c];
    const uint32_t* slot = slots.data() + c * kRecordRunRows;
    const uint32_t shift = m.offset % 64;
    uint64_t* first = m.offset < 64 ? low.data() : high.data();
    // The bits that run on into the high word, where the field spans both.
    const bool spills = m.offset < 64 && shift + static_cast<uint32_t>(std::bit_width(m.mask)) > 64;
    auto place = [&](auto value_of) {
      if (spills) {
        for (size_t r = 0; r < rows; ++r) {
          const uint64_t v = value_of(r);
          low[r] |= v << shift;
          high[r] |= v >> (64 - shift);
        }
      } else {
        for (size_t r = 0; r < rows; ++r) first[r] |= value_of(r) << shift;
      }
    };
    if (m.new_index != nullptr) {
      place([&](size_t r) { return (uint64_t{m.new_index[slot[r]]} - m.minus) & m.mask; });
    } else {
      place([&](size_t r) { return (uint64_t{slot[r]} - m.minus) & m.mask; });
    }
  }
  // A record is stored in a whole register's bytes, which the records after
  // it overwrite; the last ones only in their own bytes, as what follows
  // them may be another thread's.
  const size_t whole = (kRegisterRecord + record_size - 1) / record_size;
  for (size_t r = 0; r < rows; ++r, record += record_size) {
    const RecordBits bits = (static_cast<RecordBits>(high[r]) << 64) | low[r];
    if (r + whole <= rows) [[likely]] {
      store_record(record, bits);
    } else {
      char last[kRegisterRecord];
      store_record(last, bits);
      std::memcpy(record, last, record_size);
    }
  }
  return true;
}

class RecordPacker {
 public:
  explicit RecordPacker(uint32_t record_size)
      : words_((record_size + 7) / 8 + 1), stored_((record_size + 7) / 8) {}

  // A field's bits and its place in a word take at most 96 bits: two words.
  void put(uint32_t bit_offset, const NewField& f, uint64_t value) {
    value &= f.mask;
    const uint32_t shift = bit_offset % 64;
    uint64_t* w = words_.data() + bit_offset / 64;
    w[0] |= value << shift;
    if (shift != 0) w[1] |= value >> (64 - shift);
  }

  void store(char* record) {
    for (size_t i = 0; i < stored_; ++i) {
      uint64_t word = words_[i];
      if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
      std::memcpy(record + i * 8, &word, sizeof word);
      words_[i] = 0;
    }
    words_[stored_] = 0;
  }

 private:
  std::vector<uint64_t> words_;
  size_t stored_;
};

// The first bad cell of `run` as a row-by-row reading meets it: `row` holds
// one in `column`, but an earlier row, or an earlier column of that row, may
// hold one too.
std::unexpected<std::string> first_bad_cell(const ExportSource& source, const RecordRun& run,
                                            std::span<const size_t> columns, size_t row, size_t column) {
  for (size_t r = 0; r < row; ++r) {
    for (size_t c : columns) {
      if (column_index(run.record(r), source.columns[c]) == kBadSymbol) {
        return column_failure(run.record(r), source.columns[c], run.record_numbers[r]);
      }
    }
  }
  for (size_t c : columns) {
    if (c == column) break;
    if (column_index(run.record(row), source.columns[c]) == kBadSymbol) {
      return column_failure(run.record(row), source.columns[c], run.record_numbers[row]);
    }
  }
  return column_failure(run.record(row), source.columns[column], run.record_numbers[row]);
}

std::string header_text(const ExportSource& source, const std::vector<NewField>& fields, const HeaderComments& comments,
                        std::chrono::system_clock::time_point export_time, uint32_t record_size,
                        uint64_t rows_offset) {
  const QvdHeader& h = source.document.header;
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  open(x, 0, "QvdTableHeader");
  element(x, 1, "QvBuildNo", h.QvBuildNo.value_or(""));
  element(x, 1, "CreatorDoc", read_table_texts(source.document.header_text).CreatorDoc.value_or(""));
  element(x, 1, "CreateUtcTime", qvd_time_text(export_time));
  element(x, 1, "TableName", h.TableName);
  open(x, 1, "Fields");
  for (size_t c = 0; c < source.columns.size(); ++c) {
    const QvdFieldHeader& src = *source.columns[c].field;
    const NewField& f = fields[c];
    open(x, 2, "QvdFieldHeader");
    element(x, 3, "FieldName", src.FieldName);
    element(x, 3, "BitOffset", std::to_string(f.bit_offset));
    element(x, 3, "BitWidth", std::to_string(f.bit_width));
    element(x, 3, "Bias", std::to_string(f.bias));
    open(x, 3, "NumberFormat");
    element(x, 4, "Type", src.NumberFormat.Type);
    element(x, 4, "nDec", src.NumberFormat.nDec);
    element(x, 4, "UseThou", src.NumberFormat.UseThou);
    element(x, 4, "Fmt", src.NumberFormat.Fmt);
    element(x, 4, "Dec", src.NumberFormat.Dec);
    element(x, 4, "Thou", src.NumberFormat.Thou);
    close(x, 3, "NumberFormat");
    element(x, 3, "NoOfSymbols", std::to_string(f.source_of.size()));
    element(x, 3, "Offset", std::to_string(f.offset));
    element(x, 3, "Length", std::to_string(f.length));
    const size_t index = source.columns[c].index;
    element(x, 3, "Comment", index < comments.fields.size() ? comments.fields[index] : std::string());
    open(x, 3, "Tags");
    for (const std::string& tag : src.Tags) element(x, 4, "String", tag);
    close(x, 3, "Tags");
    close(x, 2, "QvdFieldHeader");
  }
  close(x, 1, "Fields");
  element(x, 1, "Compression", "");
  element(x, 1, "RecordByteSize", std::to_string(record_size));
  element(x, 1, "NoOfRecords", std::to_string(source.rows));
  element(x, 1, "Offset", std::to_string(rows_offset));
  element(x, 1, "Length", std::to_string(source.rows * record_size));
  element(x, 1, "Comment", comments.table);
  close(x, 0, "QvdTableHeader");
  return x;
}

}  // namespace

HeaderComments read_header_comments(std::string_view header_text) {
  CommentReader reader;
  if (!read_xml(header_text, reader)) return {};
  return reader.take();
}

std::string qvd_time_text(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  if (gmtime_r(&t, &utc) == nullptr) return {};
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return std::string(text, n);
}

namespace {

// Writes `v` at `p` as a symbol table stores it; returns the end.
char* put_symbol_entry(char* p, const SymbolValue& v) {
  auto put = [&p](const auto& number) {
    auto bits = std::bit_cast<std::array<char, sizeof number>>(number);
    if constexpr (std::endian::native == std::endian::big) std::reverse(bits.begin(), bits.end());
    std::memcpy(p, bits.data(), bits.size());
    p += bits.size();
  };
  switch (v.kind) {
    case SymbolKind::Int:
      *p++ = '\x01';
      put(v.integer);
      return p;
    case SymbolKind::Double:
      *p++ = '\x02';
      put(v.number);
      return p;
    case SymbolKind::Text: *p++ = '\x04'; break;
    case SymbolKind::DualInt:
      *p++ = '\x05';
      put(v.integer);
      break;
    case SymbolKind::DualDouble:
      *p++ = '\x06';
      put(v.number);
      break;
  }
  std::memcpy(p, v.text.data(), v.text.size());
  p += v.text.size();
  *p++ = '\0';
  return p;
}

}  // namespace

namespace {

// The values of a table in the new order, encoded from the document's
// values as the table stores them.
struct TableEncoding {
  const SymbolList& symbols;
  const uint32_t* order;
  size_t count;
  // A table of numbers alone is read from the numbers, without the kinds.
  bool ints = symbols.all_of_kind(SymbolKind::Int);
  bool doubles = !ints && symbols.all_of_kind(SymbolKind::Double);

  SymbolValue value(size_t j) const {
    const uint32_t i = order[j];
    if (ints) return SymbolValue::make_int(static_cast<int32_t>(symbols.number_bits(i)));
    if (doubles) return SymbolValue::make_double(std::bit_cast<double>(symbols.number_bits(i)));
    return symbols[i];
  }
  // The bytes of entries [first, end).
  size_t size(size_t first, size_t end) const {
    if (ints || doubles) return first == end ? 0 : (end - first) * entry_size(value(first));
    size_t bytes = 0;
    for (size_t j = first; j < end; ++j) {
      if (j + kLookAhead < count) symbols.prefetch(order[j + kLookAhead]);
      bytes += entry_size(value(j));
    }
    return bytes;
  }
  // Writes entries [first, end) at `at`; returns their end.
  char* put(size_t first, size_t end, char* at) const {
    for (size_t j = first; j < end; ++j) {
      if (j + kLookAhead < count) symbols.prefetch(order[j + kLookAhead]);
      at = put_symbol_entry(at, value(j));
    }
    return at;
  }
};

// The source's whole row block as it is, a buffer's worth at a time.
Status copy_records(ExportSource& source, OutputBuffer& out, const std::function<void(uint64_t rows)>& done) {
  const OpenDocument& doc = source.document;
  auto start = row_block_start(doc.header_size, doc.header);
  if (!start) return std::unexpected(std::move(start.error()));
  const uint64_t record_size = doc.header.RecordByteSize;
  const uint64_t total = source.rows * record_size;
  // Whole records a piece, so that progress and messages count rows.
  const uint64_t piece = std::max<uint64_t>(1, kExportBufferSize / record_size) * record_size;
  for (uint64_t copied = 0; copied < total;) {
    if (source.stop.requested()) return fail(kCancelledMessage);
    const uint64_t row = copied / record_size;
    if (row > 0) done(row);
    const auto n = static_cast<size_t>(std::min(piece, total - copied));
    ExportText& text = out.text();
    const size_t at = text.size();
    text.resize(at + n);
    for (size_t got = 0; got < n;) {
      auto read = doc.data_file->read_at(*start + copied + got,
                                         std::as_writable_bytes(std::span(text.data() + at + got, n - got)));
      if (!read) return fail("Не удалось прочитать строку " + std::to_string(row + 1), read.error());
      if (*read == 0) return fail("Не удалось прочитать строку " + std::to_string(row + 1), "failed to fill whole buffer");
      got += *read;
    }
    copied += n;
    if (Status flushed = out.flush_if_full(); !flushed) return flushed;
  }
  if (Status same = check_read_unchanged(doc); !same) return same;
  done(source.rows);
  return out.flush();
}

// Why the records from `row` on, `rows` of them at `records`, cannot be
// packed: the first bad cell as reading them row by row meets it.
Status explain_bad_cell(const ExportSource& source, const std::byte* records, uint64_t row, size_t rows) {
  const uint32_t size = source.document.header.RecordByteSize;
  std::vector<size_t> all(source.columns.size());
  std::iota(all.begin(), all.end(), size_t{0});
  std::array<const std::byte*, kRecordRunRows> pointers{};
  std::array<uint64_t, kRecordRunRows> numbers{};
  std::array<int64_t, kRecordRunRows> indices{};
  for (size_t first = 0; first < rows; first += kRecordRunRows) {
    const size_t n = std::min(kRecordRunRows, rows - first);
    for (size_t r = 0; r < n; ++r) {
      pointers[r] = records + (first + r) * size;
      numbers[r] = row + first + r;
    }
    const RecordRun run{row + first, std::span(pointers.data(), n), std::span(numbers.data(), n), size};
    // The earliest row with a bad cell, and its first column.
    size_t bad_row = n;
    size_t bad_column = 0;
    for (size_t c = 0; c < source.columns.size(); ++c) {
      const size_t bad = decode_column(run, source.columns[c], indices.data());
      if (bad < bad_row) {
        bad_row = bad;
        bad_column = c;
      }
    }
    if (bad_row < n) return first_bad_cell(source, run, all, bad_row, bad_column);
  }
  return fail("Не удалось упаковать строку " + std::to_string(row + 1));
}

// Every record of the file in file order, a piece of `piece_rows` at a
// time, each shared out among the workers in slices: the records read
// whole, in large pieces rather than through runs since every one of them
// is taken, into two buffers by turns. While the workers take one piece,
// this thread does `meanwhile` (the writing of what the last piece gave)
// and reads the next, so that reading and writing take no time of their
// own; `after` then looks at what the piece gave.
struct PieceVisit {
  uint64_t piece_rows = 1;
  // Each slice of the piece from `row` of `rows` records at `records`.
  std::function<void(size_t slice, uint64_t row, size_t rows, const std::byte* records)> slice;
  std::function<Status()> meanwhile;
  std::function<Status(uint64_t row, size_t rows, const std::byte* records)> after;
  std::function<void(uint64_t rows)> done;
};

Status visit_every_record(ExportSource& source, SliceWorkers& workers, const PieceVisit& visit) {
  const OpenDocument& doc = source.document;
  auto start = row_block_start(doc.header_size, doc.header);
  if (!start) return std::unexpected(std::move(start.error()));
  const uint64_t size = doc.header.RecordByteSize;
  std::array<ZeroedArray<std::byte>, 2> input;
  for (ZeroedArray<std::byte>& buffer : input) {
    // Room for a whole register's load from the last record.
    auto in = ZeroedArray<std::byte>::allocate(static_cast<size_t>(visit.piece_rows * size) + kRegisterRecord);
    if (!in) return fail("Недостаточно памяти для выгрузки QVD");
    buffer = std::move(*in);
  }
  auto read_piece = [&](uint64_t row, std::byte* into) -> Status {
    const auto bytes = static_cast<size_t>(std::min(visit.piece_rows, source.rows - row) * size);
    for (size_t got = 0; got < bytes;) {
      auto read = doc.data_file->read_at(*start + row * size + got, std::span(into + got, bytes - got));
      if (!read) return fail("Не удалось прочитать строку " + std::to_string(row + 1), read.error());
      if (*read == 0) return fail("Не удалось прочитать строку " + std::to_string(row + 1), "failed to fill whole buffer");
      got += *read;
    }
    return {};
  };
  uint64_t row = 0;
  size_t rows = 0;
  const std::byte* records = nullptr;
  const std::function<void(size_t)> job = [&](size_t slice) { visit.slice(slice, row, rows, records); };
  if (source.rows > 0) {
    if (Status s = read_piece(0, input[0].data()); !s) return s;
  }
  for (size_t i = 0; row < source.rows; ++i, row += rows) {
    if (source.stop.requested()) return fail(kCancelledMessage);
    if (row > 0) visit.done(row);
    rows = static_cast<size_t>(std::min(visit.piece_rows, source.rows - row));
    records = input[i % 2].data();
    workers.start(job);
    Status meanwhile = visit.meanwhile();
    const uint64_t next = row + rows;
    Status read = meanwhile && next < source.rows ? read_piece(next, input[(i + 1) % 2].data()) : Status{};
    workers.wait();
    if (!meanwhile) return meanwhile;
    if (Status s = visit.after(row, rows, records); !s) return s;
    if (!read) return read;
  }
  if (Status same = check_read_unchanged(doc); !same) return same;
  visit.done(source.rows);
  return {};
}

// The rows from `first` on in `records` as runs, each handed to `visit`
// with its first row counted from the piece's `row`, until it returns false.
template <class Visit>
void runs_of(uint64_t row, size_t first, size_t end, const std::byte* records, uint32_t size, Visit&& visit) {
  std::array<const std::byte*, kRecordRunRows> pointers{};
  RecordRun run;
  run.record_size = size;
  for (; first < end; first += kRecordRunRows) {
    const size_t n = std::min(kRecordRunRows, end - first);
    for (size_t r = 0; r < n; ++r) pointers[r] = records + (first + r) * size;
    run.first_row = row + first;
    run.records = std::span(pointers.data(), n);
    if (!visit(run, first)) return;
  }
}

// Every record of the file in file order, packed anew a piece of about the
// output buffer's size at a time, each piece written while the next is
// packed.
Status pack_every_record(ExportSource& source, OutputBuffer& out, SliceWorkers& workers,
                         std::span<const CellMove> all_moves, uint32_t record_size, size_t piece_bytes,
                         const std::function<void(uint64_t rows)>& done) {
  const uint64_t piece_rows = std::max<uint64_t>(1, piece_bytes / record_size);
  const auto source_size = static_cast<uint32_t>(source.document.header.RecordByteSize);
  // A field whose bits the new record keeps where they lie: in table
  // order, at the same place, as wide, and null stored as the source
  // stores it.
  std::vector<CellMove> packed;
  std::vector<CellMove> checked;
  CellMoves moves;
  for (size_t c = 0; c < all_moves.size(); ++c) {
    const CellMove& m = all_moves[c];
    const QvdFieldHeader& field = *source.columns[c].field;
    const bool kept = m.new_index == nullptr && field.BitOffset == m.offset &&
                      static_cast<uint64_t>(std::bit_width(m.mask)) == field.BitWidth &&
                      ((field.Bias == 0 && m.minus == 1) || (field.Bias == -1 && m.minus == 0));
    (kept ? checked : packed).push_back(m);
    if (kept) moves.same |= static_cast<RecordBits>(m.mask) << m.offset;
  }
  moves.packed = packed;
  moves.checked = checked;
  std::array<ZeroedArray<char>, 2> output;
  for (ZeroedArray<char>& buffer : output) {
    auto to = ZeroedArray<char>::allocate(static_cast<size_t>(piece_rows * record_size));
    if (!to) return fail("Недостаточно памяти для выгрузки QVD");
    buffer = std::move(*to);
  }
  const size_t slices = workers.slices();
  std::vector<uint32_t> slots(slices * kRecordRunRows * packed.size());
  std::vector<char> slice_ok(slices);
  size_t turn = 0;
  std::span<const char> pending;  // the piece packed before, still to be written
  PieceVisit visit;
  visit.piece_rows = piece_rows;
  visit.slice = [&](size_t slice, uint64_t row, size_t rows, const std::byte* records) {
    const auto [begin, end] = slice_rows(rows, slice, slices);
    const size_t room = kRecordRunRows * packed.size();
    const std::span<uint32_t> own(slots.data() + slice * room, room);
    char* to = output[turn].data();
    bool ok = true;
    runs_of(row, begin, end, records, source_size, [&](const RecordRun& run, size_t first) {
      return ok = move_cells(run, moves, own, record_size, to + first * record_size);
    });
    slice_ok[slice] = ok;
  };
  visit.meanwhile = [&]() -> Status { return out.write_through(std::as_bytes(pending)); };
  visit.after = [&](uint64_t row, size_t rows, const std::byte* records) -> Status {
    if (!std::ranges::all_of(slice_ok, [](char ok) { return ok != 0; })) {
      return explain_bad_cell(source, records, row, rows);
    }
    pending = std::span<const char>(output[turn].data(), rows * record_size);
    turn = 1 - turn;
    return {};
  };
  visit.done = done;
  if (Status s = visit_every_record(source, workers, visit); !s) return s;
  return out.write_through(std::as_bytes(pending));
}

}  // namespace

Status write_qvd(ExportSource& source, OutputBuffer& out, std::chrono::system_clock::time_point export_time,
                 const ExportProgress& progress, const QvdWriteOptions& options) {
  const size_t columns = source.columns.size();
  std::vector<NewField> fields(columns);
  const bool decoded = options.values == QvdValues::kDecoded;
  ReadFile& file = *source.document.data_file;
  const uint64_t header_size = source.document.header_size;
  auto scan_table = [&](size_t c, const SymbolEntryVisit& visit) {
    return scan_symbol_entries(file, header_size, *source.columns[c].field, source.stop, visit, options.table_buffer);
  };
  // The walks through the tables after the first pass read the tables'
  // bytes from the file, which on a slow share may take longer than the
  // rows: they are told as a "symbols" phase, in bytes.
  ProgressReporter* const reporter = source.stop.progress();
  auto walk_table = [&](size_t c, const SymbolEntryVisit& visit) {
    if (reporter == nullptr) return scan_table(c, visit);
    return scan_table(c, [&](const SymbolEntryRun& run) -> Status {
      if (Status s = visit(run); !s) return s;
      reporter->advance(run.bytes.size());
      return {};
    });
  };
  auto begin_walks = [&](uint64_t bytes) {
    if (reporter != nullptr && bytes > 0) reporter->begin(ProgressPhase::kSymbols, bytes);
  };
  auto end_walks = [&](uint64_t bytes) {
    if (reporter != nullptr && bytes > 0) reporter->end();
  };

  for (size_t c = 0; c < columns; ++c) {
    const QvdFieldHeader& field = *source.columns[c].field;
    // Every entry takes two bytes at least: a table that claims more values
    // than that is damaged, and says how before any row is read.
    if (!decoded && field.NoOfSymbols > field.Length / 2) {
      if (Status s = scan_table(c, [](const SymbolEntryRun&) { return Status{}; }); !s) return s;
    }
    if (decoded) {
      if (Status s = make_tables(fields[c], source.columns[c].values, source.rows); !s) return s;
    }
  }
  // A result of every record in file order whose fields lie packed as the
  // new file packs them may find its records the same bytes as the
  // source's, to be copied as they are: when each field keeps all its
  // values in table order, with the width and bias the source gave it, and
  // the bits after the last field are zero. Every cell is then looked at in
  // the first pass, which is the only one.
  const QvdHeader& source_header = source.document.header;
  uint32_t packed_bits = 0;
  bool same_records = !decoded && source.rows > 0 && source.rows == source_header.NoOfRecords &&
                      source.result.order.empty();
  for (size_t c = 0; c < columns && same_records; ++c) {
    // The width the new file gives a field that keeps all its values, with
    // nulls where the source's bias makes room for them.
    const QvdFieldHeader& field = *source.columns[c].field;
    const uint64_t largest = field.Bias < 0 ? field.NoOfSymbols : field.NoOfSymbols - 1;
    same_records = field.BitOffset == packed_bits && field.NoOfSymbols > 0 && field.Bias >= -1 &&
                   field.BitWidth == std::bit_width(largest);
    packed_bits += field.BitWidth;
  }
  same_records = same_records && packed_bits > 0 && (packed_bits + 7) / 8 == source_header.RecordByteSize;
  // The bits of the last byte past the last field; what records hold there.
  const auto spare_bits = static_cast<uint8_t>(packed_bits % 8 == 0 ? 0 : 0xFF << (packed_bits % 8));
  uint8_t spare_seen = 0;

  // Each cell's new index plus one (0 for null), row by row, when they fit.
  ZeroedArray<uint32_t> kept;
  if (columns > 0 && source.rows <= options.kept_cells_budget / sizeof(uint32_t) / columns) {
    if (auto cells = ZeroedArray<uint32_t>::allocate(static_cast<size_t>(source.rows) * columns)) kept = std::move(*cells);
  }
  const bool keep = kept.size() > 0;
  // Every record of the file, in file order, too many for their cells to
  // be kept: read in pieces and shared out among workers, by column in the
  // first pass and by rows in the second.
  const uint64_t record_bytes = source_header.RecordByteSize;
  const bool every_record = !keep && source.rows > 0 && source.rows == source_header.NoOfRecords &&
                            source.result.order.empty() && record_bytes > 0;
  SliceWorkers workers(every_record ? export_workers(options.pack_threads) : 0);

  // A run of rows is taken one column at a time: its symbol indices are
  // decoded first and looked up after, each asked for some rows ahead, as
  // the lookups land all over the field's index table.
  std::array<int64_t, kRecordRunRows> indices{};
  std::vector<size_t> all(columns);
  std::iota(all.begin(), all.end(), size_t{0});
  auto decode = [&](const RecordRun& run, size_t c, std::span<const size_t> taken) -> Status {
    const size_t bad = decode_column(run, source.columns[c], indices.data());
    if (bad < run.records.size()) [[unlikely]] return first_bad_cell(source, run, taken, bad, c);
    return {};
  };

  // First pass: which values occur, in order of first occurrence. Unless
  // the cells are kept, a column that has met every value of its table (and
  // null, where it can hold one) can learn nothing more and is no longer
  // decoded; a bad cell in it is still found by the second pass.
  std::vector<size_t> open = all;
  auto complete = [&](size_t c) {
    const NewField& f = fields[c];
    return f.source_of.size() == source.columns[c].values && (f.has_null || source.columns[c].field->Bias >= 0);
  };
  // Learns from one column of a run which values it meets; the row of a
  // bad cell there, or the run's length. Columns apart may be taken at once.
  auto find_in_column = [&](const RecordRun& run, size_t c, int64_t* cells) -> Result<size_t> {
    const size_t rows = run.records.size();
    const size_t bad = decode_column(run, source.columns[c], cells);
    if (bad < rows) [[unlikely]] return bad;
    NewField& f = fields[c];
    uint32_t* kept_cell = keep ? kept.data() + run.first_row * columns + c : nullptr;
    size_t r = 0;
    if (f.in_table_order) {
      // No lookups while the rows keep to table order: a value is new
      // exactly when it is the next one.
      uint64_t count = f.source_of.count;
      bool has_null = false;
      for (; r < rows; ++r) {
        const int64_t index = cells[r];
        uint64_t plus_one = 0;
        if (index < 0) {
          has_null = true;
        } else if (static_cast<uint64_t>(index) < count) {
          plus_one = static_cast<uint64_t>(index) + 1;
        } else if (static_cast<uint64_t>(index) == count) {
          plus_one = ++count;
        } else {
          break;
        }
        if (keep) kept_cell[r * columns] = static_cast<uint32_t>(plus_one);
      }
      f.source_of.count = static_cast<size_t>(count);
      f.has_null |= has_null;
      if (r == rows) return rows;
      if (Status s = make_tables(f, source.columns[c].values, source.rows); !s) return std::unexpected(s.error());
    }
    uint32_t* map = f.new_index.data();
    const size_t null_slot = f.new_index.size() - 1;
    auto slot_of = [&](int64_t index) { return index < 0 ? null_slot : static_cast<size_t>(index); };
    uint32_t* order = f.source_of.indices.data();
    size_t count = f.source_of.count;
    bool has_null = false;
    for (size_t k = r; k < r + kLookAhead && k < rows; ++k) __builtin_prefetch(map + slot_of(cells[k]));
    // Without branches: whether a value is new is close to random, and a
    // wrong guess would throw away the lookups already on their way.
    for (; r < rows; ++r) {
      if (r + kLookAhead < rows) __builtin_prefetch(map + slot_of(cells[r + kLookAhead]));
      const int64_t index = cells[r];
      const bool null = index < 0;
      uint32_t& slot = map[slot_of(index)];
      const uint32_t seen = slot;
      const bool fresh = (seen == 0) & !null;
      order[count] = static_cast<uint32_t>(index);
      count += fresh;
      const uint32_t new_index = fresh ? static_cast<uint32_t>(count) : seen;
      slot = new_index;
      has_null |= null;
      if (keep) kept_cell[r * columns] = new_index;
    }
    f.source_of.count = count;
    f.has_null |= has_null;
    return rows;
  };
  auto note_spare_bits = [&](std::span<const std::byte* const> records) {
    const size_t last = source_header.RecordByteSize - 1;
    for (const std::byte* record : records) spare_seen |= static_cast<uint8_t>(record[last]);
  };
  // After each stretch of rows: a field out of table order keeps the
  // records from being copied, and columns that can learn no more close.
  auto close_columns = [&] {
    if (same_records) same_records = std::ranges::all_of(fields, [](const NewField& f) { return f.in_table_order; });
    if (!keep && !same_records) std::erase_if(open, complete);
  };
  auto find_values = [&](const RecordRun& run) -> Status {
    if (same_records) note_spare_bits(run.records);
    for (size_t c : open) {
      auto got = find_in_column(run, c, indices.data());
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got < run.records.size()) [[unlikely]] return first_bad_cell(source, run, open, *got, c);
    }
    close_columns();
    return {};
  };
  // Every record of the file: the columns shared out among the workers,
  // a piece of records at a time, with the columns closed between pieces.
  // A column's first bad cell in the piece, by row.
  std::vector<uint64_t> bad_rows(columns);
  std::vector<std::string> column_errors(columns);
  auto find_every_value = [&](const std::function<void(uint64_t rows)>& done) -> Status {
    PieceVisit visit;
    visit.piece_rows = std::max<uint64_t>(1, options.piece_bytes / record_bytes);
    // Columns taken by whichever worker is free, those with lookups to do
    // first and the larger tables before the smaller: they take longest.
    std::vector<size_t> turns;
    std::atomic<size_t> next_turn{0};
    visit.slice = [&](size_t, uint64_t row, size_t rows, const std::byte* records) {
      std::array<int64_t, kRecordRunRows> own{};
      for (size_t j; (j = next_turn.fetch_add(1, std::memory_order_relaxed)) < turns.size();) {
        const size_t c = turns[j];
        bad_rows[c] = rows;
        runs_of(row, 0, rows, records, static_cast<uint32_t>(record_bytes), [&](const RecordRun& run, size_t first) {
          auto got = find_in_column(run, c, own.data());
          if (!got) column_errors[c] = std::move(got.error());
          if (got && *got < run.records.size()) bad_rows[c] = first + *got;
          return got && bad_rows[c] == rows;
        });
      }
    };
    auto share_out = [&] {
      turns = open;
      std::ranges::stable_sort(turns, [&](size_t a, size_t b) {
        const NewField& x = fields[a];
        const NewField& y = fields[b];
        if (x.in_table_order != y.in_table_order) return !x.in_table_order;
        return source.columns[a].values > source.columns[b].values;
      });
      next_turn.store(0, std::memory_order_relaxed);
    };
    share_out();
    visit.meanwhile = [&]() -> Status { return {}; };
    visit.after = [&](uint64_t row, size_t rows, const std::byte* records) -> Status {
      if (same_records) {
        for (size_t r = 0; r < rows; ++r) spare_seen |= static_cast<uint8_t>(records[(r + 1) * record_bytes - 1]);
      }
      // The first bad cell as a reading row by row meets it.
      size_t bad_column = columns;
      for (size_t c : open) {
        if (!column_errors[c].empty()) return fail(column_errors[c]);
        if (bad_rows[c] < rows && (bad_column == columns || bad_rows[c] < bad_rows[bad_column])) bad_column = c;
      }
      if (bad_column < columns) {
        const uint64_t at = bad_rows[bad_column];
        return column_failure(std::span(records + at * record_bytes, record_bytes), source.columns[bad_column], row + at);
      }
      close_columns();
      share_out();
      return {};
    };
    visit.done = done;
    return visit_every_record(source, workers, visit);
  };
  // The first pass reads the records to learn which values they keep: a
  // "records" phase, in the records' bytes, before the tables' walks and
  // the writing.
  uint64_t passed = 0;
  if (reporter != nullptr) reporter->begin(ProgressPhase::kRecords, source.rows * record_bytes);
  auto first_pass = [&](uint64_t rows) {
    if (reporter != nullptr && rows > passed) reporter->advance((rows - passed) * record_bytes);
    passed = std::max(passed, rows);
  };
  if (Status s = every_record ? find_every_value(first_pass) : scan_result_runs(source, find_values, first_pass); !s) {
    return s;
  }
  if (reporter != nullptr) reporter->end();

  // How each table is written, and the bytes its kept entries take: for a
  // table copied in part, a walk through it, which also checks it, before
  // the header is written; one copied whole is checked as it is copied.
  std::vector<TableCopy> copies(columns, TableCopy::kInOrder);
  uint64_t symbols_size = 0;
  uint32_t bits = 0;
  // The walks through the tables, one phase: a table kept in part is
  // walked once to measure what it keeps and then to copy it, a gathered
  // one once for each window of the new table. Its windows are known only
  // once measured; until then the phase counts as many as its whole table
  // could fill, and ends at its total however many it took.
  uint64_t walk_bytes = 0;
  for (size_t c = 0; c < columns; ++c) {
    const NewField& f = fields[c];
    const QvdFieldHeader& field = *source.columns[c].field;
    const uint64_t length = field.Length;
    if (decoded || (source.columns[c].symbols != nullptr && !f.in_table_order)) {
      copies[c] = TableCopy::kEncoded;  // from the values in memory
    } else if (f.in_table_order && f.source_of.size() == field.NoOfSymbols) {
      copies[c] = TableCopy::kWhole;
      walk_bytes += length;
    } else {
      const uint32_t* order = f.source_of.indices.data();
      if (!f.in_table_order && !std::is_sorted(order, order + f.source_of.size())) {
        copies[c] = TableCopy::kGathered;
      }
      const uint64_t windows = copies[c] == TableCopy::kGathered && length > options.gather_window
                                   ? 2 * length / std::max<uint64_t>(options.gather_window, 1) + 1
                                   : 1;
      walk_bytes += length * (1 + windows);
    }
  }
  begin_walks(walk_bytes);
  for (size_t c = 0; c < columns; ++c) {
    NewField& f = fields[c];
    const QvdFieldHeader& field = *source.columns[c].field;
    choose_layout(f);
    f.bit_offset = bits;
    bits += f.bit_width;
    f.offset = symbols_size;
    if (copies[c] == TableCopy::kEncoded) {
      const SymbolList& symbols = *source.columns[c].symbols;
      // Numbers alone take a fixed size each; texts must be looked at.
      if (symbols.all_of_kind(SymbolKind::Int)) {
        f.length = f.source_of.size() * entry_size(SymbolValue::make_int(0));
      } else if (symbols.all_of_kind(SymbolKind::Double)) {
        f.length = f.source_of.size() * entry_size(SymbolValue::make_double(0));
      } else {
        for (size_t k = 0; k < f.source_of.size(); ++k) {
          if (k + kLookAhead < f.source_of.size()) symbols.prefetch(f.source_of[k + kLookAhead]);
          f.length += entry_size(symbols[f.source_of[k]]);
        }
      }
      symbols_size += f.length;
      continue;
    }
    if (copies[c] == TableCopy::kWhole) {
      // Every value, in table order: the table as it is, checked as it is copied.
      f.length = field.Length;
    } else {
      const bool ordered = copies[c] == TableCopy::kInOrder;
      // A gathered table keeps its entries' sizes by new index where the
      // order was, which is not needed any more.
      uint32_t* sizes = ordered ? nullptr : f.source_of.indices.data();
      uint64_t length = 0;
      auto measure = [&](const SymbolEntryRun& run) -> Status {
        for (size_t k = 0; k < run.ends.size(); ++k) {
          const uint64_t i = run.first + k;
          if (!is_kept(f, i)) continue;
          const uint32_t size = run.ends[k] - (k == 0 ? 0 : run.ends[k - 1]);
          length += size;
          if (sizes != nullptr) sizes[f.new_index[static_cast<size_t>(i)] - 1] = size;
        }
        return {};
      };
      if (Status s = walk_table(c, measure); !s) return s;
      f.length = length;
    }
    symbols_size += f.length;
  }
  // A row with no bits at all still takes a byte, which every reader can step over.
  uint32_t record_size = (bits + 7) / 8;
  if (record_size == 0 && source.rows > 0) record_size = 1;
  same_records = same_records && (spare_seen & spare_bits) == 0;
  for (size_t c = 0; c < columns && same_records; ++c) {
    const QvdFieldHeader& field = *source.columns[c].field;
    same_records = copies[c] == TableCopy::kWhole && fields[c].bit_width == field.BitWidth && fields[c].bias == field.Bias;
  }

  const HeaderComments comments = read_header_comments(source.document.header_text);
  out.append(header_text(source, fields, comments, export_time, record_size, symbols_size));
  out.text().push_back('\0');

  // Bytes handed on a buffer's worth at a time, so that the buffer stays
  // within its bound however long a stretch is.
  auto put = [&](std::span<const std::byte> bytes) -> Status {
    while (!bytes.empty()) {
      const size_t n = std::min(bytes.size(), kExportBufferSize);
      out.append(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
      if (Status flushed = out.flush_if_full(); !flushed) return flushed;
      bytes = bytes.subspan(n);
    }
    return {};
  };
  auto encode_table = [&](size_t c) -> Status {
    const auto& order = fields[c].source_of;
    const TableEncoding encoding{*source.columns[c].symbols, order.indices.data(), order.size()};
    // A stretch of entries at a time: its size first, then its bytes in
    // place, with one growth of the text and one look at the buffer.
    constexpr size_t kStretch = 256;
    for (size_t k = 0; k < order.size(); k += kStretch) {
      const size_t end = std::min(k + kStretch, order.size());
      const size_t bytes = encoding.size(k, end);
      ExportText& text = out.text();
      text.resize_and_overwrite(text.size() + bytes, [&](char* p, size_t n) {
        encoding.put(k, end, p + n - bytes);
        return n;
      });
      if (Status flushed = out.flush_if_full(); !flushed) return flushed;
    }
    return Status{};
  };
  // Tables encoded from the document's values are, where workers are at
  // hand and the tables small enough to hold, encoded by them in parts
  // while this thread copies the other tables, and written in turn.
  struct EncodedPart {
    size_t column = 0;
    size_t first = 0;
    size_t end = 0;
    ZeroedArray<char> bytes;
    size_t size = 0;
    bool ready = false;
  };
  std::vector<EncodedPart> encoded_parts;
  std::vector<char> encoded_ahead(columns);
  if (workers.slices() > 1) {
    uint64_t held = 0;
    for (size_t c = 0; c < columns; ++c) {
      const size_t count = fields[c].source_of.size();
      if (copies[c] != TableCopy::kEncoded || count == 0 || held + fields[c].length > kQvdEncodedAhead) continue;
      held += fields[c].length;
      encoded_ahead[c] = 1;
      const size_t parts = std::clamp<size_t>(count / kRecordRunRows, 1, workers.slices());
      for (size_t p = 0; p < parts; ++p) {
        const auto [first, end] = slice_rows(count, p, parts);
        encoded_parts.push_back({c, first, end, {}, 0, false});
      }
    }
  }
  std::atomic<size_t> next_part{0};
  const std::function<void(size_t)> encode_parts = [&](size_t) {
    for (size_t j; (j = next_part.fetch_add(1, std::memory_order_relaxed)) < encoded_parts.size();) {
      EncodedPart& part = encoded_parts[j];
      const auto& order = fields[part.column].source_of;
      const TableEncoding encoding{*source.columns[part.column].symbols, order.indices.data(), order.size()};
      part.size = encoding.size(part.first, part.end);
      auto bytes = ZeroedArray<char>::allocate(std::max<size_t>(part.size, 1));
      if (!bytes) continue;
      part.bytes = std::move(*bytes);
      encoding.put(part.first, part.end, part.bytes.data());
      part.ready = true;
    }
  };
  // However the tables' writing ends, the workers are done with the parts
  // before they go.
  struct Finish {
    SliceWorkers& workers;
    bool running;
    void wait() {
      if (running) workers.wait();
      running = false;
    }
    ~Finish() { wait(); }
  } encoding_ahead{workers, !encoded_parts.empty()};
  if (encoding_ahead.running) workers.start(encode_parts);
  auto write_encoded = [&](size_t c) -> Status {
    encoding_ahead.wait();
    for (EncodedPart& part : encoded_parts) {
      if (part.column != c) continue;
      if (!part.ready) return fail("Недостаточно памяти для выгрузки QVD");
      if (Status s = out.write_through(std::as_bytes(part.bytes.span().first(part.size))); !s) return s;
      part.bytes = {};
    }
    return Status{};
  };
  // Where the window of a gathered table that starts at new index `first`
  // ends, and its bytes: up to gather_window bytes, or one longer entry.
  // `sizes` holds the entries' sizes by new index from `first` on.
  auto window_of = [&](const uint32_t* sizes, size_t first, size_t count) {
    size_t last = first;
    uint64_t bytes = 0;
    while (last < count && (last == first || bytes + sizes[last] <= options.gather_window)) bytes += sizes[last++];
    return std::pair{last, bytes};
  };
  std::vector<std::byte> window;
  for (size_t c = 0; c < columns; ++c) {
    NewField& f = fields[c];
    if (encoded_ahead[c]) {
      if (Status s = write_encoded(c); !s) return s;
    } else if (copies[c] == TableCopy::kEncoded) {
      if (Status s = encode_table(c); !s) return s;
    } else if (copies[c] == TableCopy::kWhole) {
      if (Status s = walk_table(c, [&](const SymbolEntryRun& run) { return put(run.bytes); }); !s) return s;
    } else if (copies[c] == TableCopy::kInOrder) {
      // Runs of kept entries, each handed on whole.
      auto copy_kept = [&](const SymbolEntryRun& run) -> Status {
        size_t from = 0;  // where the pending stretch of kept entries starts
        size_t to = 0;    // and ends
        for (size_t k = 0; k < run.ends.size(); ++k) {
          const size_t begin = k == 0 ? 0 : run.ends[k - 1];
          if (!is_kept(f, run.first + k)) continue;
          if (begin != to) {
            if (Status s = put(run.bytes.subspan(from, to - from)); !s) return s;
            from = begin;
          }
          to = run.ends[k];
        }
        return put(run.bytes.subspan(from, to - from));
      };
      if (Status s = walk_table(c, copy_kept); !s) return s;
    } else {
      // Each window of the new table, up to gather_window bytes (or one
      // longer entry), is filled from one walk through the table. The
      // sizes by new index become places within the window.
      uint32_t* place = f.source_of.indices.data();
      const size_t count = f.source_of.size();
      for (size_t first = 0; first < count;) {
        const auto [last, bytes] = window_of(place, first, count);
        uint64_t at = 0;
        for (size_t j = first; j < last; ++j) {
          const uint32_t size = place[j];
          place[j] = static_cast<uint32_t>(at);
          at += size;
        }
        window.resize(static_cast<size_t>(bytes));
        auto gather = [&](const SymbolEntryRun& run) -> Status {
          for (size_t k = 0; k < run.ends.size(); ++k) {
            const uint64_t i = run.first + k;
            if (!is_kept(f, i)) continue;
            const size_t j = f.new_index[static_cast<size_t>(i)] - 1;
            if (j < first || j >= last) continue;
            const size_t begin = k == 0 ? 0 : run.ends[k - 1];
            std::memcpy(window.data() + place[j], run.bytes.data() + begin, run.ends[k] - begin);
          }
          return {};
        };
        if (Status s = walk_table(c, gather); !s) return s;
        if (Status s = put(window); !s) return s;
        first = last;
      }
    }
    // The order is no longer needed once written.
    fields[c].source_of.indices = {};
  }
  window = {};
  end_walks(walk_bytes);
  if (Status same = check_read_unchanged(source.document); !same) return same;

  auto written = [&](uint64_t rows) {
    if (progress) progress(rows, source.rows);
  };
  if (same_records) return copy_records(source, out, written);

  // Second pass: the records, packed anew straight into the output.
  RecordPacker packer(record_size);
  auto pack_room = [&](size_t rows) {
    ExportText& text = out.text();
    const size_t start = text.size();
    text.resize(start + rows * record_size + kPackSlack);
    return start;
  };
  auto packed = [&](size_t start, size_t rows) {
    out.text().resize(start + rows * record_size);
    return out.flush_if_full();
  };
  // Records that fit in registers are packed cell by cell straight from
  // the source's, where each field can take a cell with one load.
  std::vector<CellMove> moves;
  bool in_registers = record_size <= kRegisterRecord;
  for (size_t c = 0; c < columns && in_registers; ++c) {
    const NewField& f = fields[c];
    const ExportColumn& column = source.columns[c];
    in_registers = column.bits.quick && !column.bits.ninth;
    moves.push_back({column.bits, column.field->Bias,
                     static_cast<uint32_t>(std::min<uint64_t>(column.field->NoOfSymbols, column.values)),
                     f.in_table_order ? nullptr : f.new_index.data(),
                     f.in_table_order ? 0 : static_cast<uint32_t>(f.new_index.size() - 1), f.bit_offset, f.mask,
                     f.has_null ? 0u : 1u});
  }
  std::vector<uint32_t> move_slots(in_registers ? kRecordRunRows * columns : 0);
  // Without kept cells, a run's indices column by column, then its records.
  std::vector<uint64_t> run_cells(kRecordRunRows * columns);
  auto write_run = [&](const RecordRun& run) -> Status {
    const size_t rows = run.records.size();
    if (in_registers) {
      const size_t start = pack_room(rows);
      if (move_cells(run, {moves, {}, 0}, move_slots, record_size, out.text().data() + start)) [[likely]] {
        return packed(start, rows);
      }
      out.text().resize(start);
    }
    for (size_t c = 0; c < columns; ++c) {
      if (Status s = decode(run, c, all); !s) return s;
      const NewField& f = fields[c];
      uint64_t* cells = run_cells.data() + c;
      if (f.in_table_order) {
        for (size_t r = 0; r < rows; ++r) cells[r * columns] = static_cast<uint64_t>(indices[r] + 1);
        continue;
      }
      // The lookups land all over the field's table: each asked for ahead.
      const uint32_t* map = f.new_index.data();
      const size_t null_slot = f.new_index.size() - 1;
      auto slot_of = [&](int64_t index) { return index < 0 ? null_slot : static_cast<size_t>(index); };
      for (size_t r = 0; r < kLookAhead && r < rows; ++r) __builtin_prefetch(map + slot_of(indices[r]));
      for (size_t r = 0; r < rows; ++r) {
        if (r + kLookAhead < rows) __builtin_prefetch(map + slot_of(indices[r + kLookAhead]));
        cells[r * columns] = map[slot_of(indices[r])];
      }
    }
    const size_t start = pack_room(rows);
    char* record = out.text().data() + start;
    const uint64_t* cell = run_cells.data();
    for (size_t r = 0; r < rows; ++r, record += record_size) {
      for (size_t c = 0; c < columns; ++c, ++cell) packer.put(fields[c].bit_offset, fields[c], raw_number(fields[c], *cell));
      packer.store(record);
    }
    return packed(start, rows);
  };
  if (every_record && in_registers) {
    return pack_every_record(source, out, workers, moves, record_size, options.piece_bytes, written);
  }
  if (!keep) {
    if (Status s = scan_result_runs(source, write_run, written); !s) return s;
    return out.flush();
  }
  // From the kept cells, a stretch of rows at a time.
  for (uint64_t row = 0; row < source.rows;) {
    if (source.stop.requested()) return fail(kCancelledMessage);
    if (row % kExportProgressStep == 0 && row > 0) written(row);
    const auto rows = static_cast<size_t>(std::min(kExportStopStep, source.rows - row));
    const size_t start = pack_room(rows);
    char* record = out.text().data() + start;
    const uint32_t* cell = kept.data() + row * columns;
    for (size_t r = 0; r < rows; ++r, record += record_size) {
      for (size_t c = 0; c < columns; ++c, ++cell) packer.put(fields[c].bit_offset, fields[c], raw_number(fields[c], *cell));
      packer.store(record);
    }
    row += rows;
    if (Status flushed = packed(start, rows); !flushed) return flushed;
  }
  written(source.rows);
  return out.flush();
}

}  // namespace dravo
