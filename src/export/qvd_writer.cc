#include "export/qvd_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <span>
#include <ctime>
#include <optional>

#include "base/zeroed_memory.h"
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
  ZeroedArray<uint32_t> new_index;
  // By new symbol index, the source's; room for as many as can occur.
  struct {
    ZeroedArray<uint32_t> indices;
    size_t count = 0;
    size_t size() const { return count; }
    uint32_t operator[](size_t i) const { return indices[i]; }
    void push_back(uint32_t index) { indices[count++] = index; }
  } source_of;
  bool has_null = false;
  uint32_t bit_offset = 0;
  uint32_t bit_width = 0;
  int32_t bias = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Values are taken in the order the result first used them, which jumps
// about the list: each is asked for this many steps ahead.
constexpr size_t kLookAhead = 16;

// Symbol indices of a run of rows, filled without a check of room on every
// cell: the batch is sized for its rows once.
class IndexBatch {
 public:
  explicit IndexBatch(size_t capacity) : cells_(capacity) {}
  void push_back(int64_t index) { cells_[size_++] = index; }
  int64_t operator[](size_t i) const { return cells_[i]; }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  std::vector<int64_t> cells_;
  size_t size_ = 0;
};

// The smallest width that holds every raw number: the symbol index, or,
// where the field has nulls, the index plus one with 0 for null.
void choose_layout(NewField& f) {
  const uint64_t count = f.source_of.size();
  const uint64_t largest = f.has_null ? count : (count == 0 ? 0 : count - 1);
  f.bit_width = static_cast<uint32_t>(std::bit_width(largest));
  f.bias = f.has_null ? -1 : 0;
}

// A source symbol index (or kNullSymbol) as its new index plus one, 0 for
// null: the form the first pass keeps.
uint64_t new_index_plus_one(const NewField& f, int64_t symbol) {
  return symbol < 0 ? 0 : f.new_index[static_cast<size_t>(symbol)];
}

// The raw number stored for a new index plus one (0: null).
uint64_t raw_number(const NewField& f, uint64_t index_plus_one) {
  return f.has_null ? index_plus_one : index_plus_one - 1;
}

void or_bits(char* record, uint32_t bit_offset, uint32_t bit_width, uint64_t value) {
  if (bit_width == 0) return;
  const uint32_t shift = bit_offset % 8;
  auto* p = reinterpret_cast<unsigned char*>(record) + bit_offset / 8;
  const uint32_t bytes = (bit_width + shift + 7) / 8;  // at most 5 for widths up to 33
  const uint64_t shifted = value << shift;
  for (uint32_t i = 0; i < bytes; ++i) p[i] |= static_cast<unsigned char>(shifted >> (8 * i));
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

void append_symbol_entry(std::string& out, const SymbolValue& v) {
  // One growth of the text per entry, then the bytes in place: the tables
  // of an export hold millions of entries.
  const size_t at = out.size();
  out.resize(at + entry_size(v));
  char* p = out.data() + at;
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
      return;
    case SymbolKind::Double:
      *p++ = '\x02';
      put(v.number);
      return;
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
  p[v.text.size()] = '\0';
}

Status write_qvd(ExportSource& source, OutputBuffer& out, std::chrono::system_clock::time_point export_time,
                 const ExportProgress& progress, uint64_t kept_cells_budget) {
  const size_t columns = source.columns.size();
  std::vector<NewField> fields(columns);
  constexpr const char* kNoMemory = "Недостаточно памяти для выгрузки QVD";
  for (size_t c = 0; c < columns; ++c) {
    const size_t symbols = source.columns[c].symbols->size();
    auto map = ZeroedArray<uint32_t>::allocate(symbols);
    if (!map) return fail(kNoMemory);
    fields[c].new_index = std::move(*map);
    // Room for every value the result can hold; only what is used is touched.
    auto order = ZeroedArray<uint32_t>::allocate(static_cast<size_t>(std::min<uint64_t>(symbols, source.rows)));
    if (!order) return fail(kNoMemory);
    fields[c].source_of.indices = std::move(*order);
  }
  // Each cell's new index plus one (0 for null), row by row, when they fit.
  ZeroedArray<uint32_t> kept;
  if (columns > 0 && source.rows <= kept_cells_budget / sizeof(uint32_t) / columns) {
    if (auto cells = ZeroedArray<uint32_t>::allocate(static_cast<size_t>(source.rows) * columns)) kept = std::move(*cells);
  }
  const bool keep = kept.size() > 0;
  uint32_t* next_kept = kept.data();

  // Rows are decoded a batch at a time and their values looked up after:
  // the lookups land all over the fields' index tables, and a run of them
  // without the decoding in between lets the processor wait for several at
  // once.
  constexpr size_t kBatch = 64;
  IndexBatch batch(kBatch * columns);
  std::vector<size_t> all(columns);
  std::iota(all.begin(), all.end(), size_t{0});
  // The columns a batch holds, in this order, one index each per row.
  std::span<const size_t> batched = all;
  auto gather = [&](uint64_t record_number, std::span<const std::byte> record) -> Status {
    for (size_t c : batched) {
      const int64_t index = column_index(record, source.columns[c]);
      if (index == kBadSymbol) return column_failure(record, source.columns[c], record_number);
      if (index >= 0) __builtin_prefetch(&fields[c].new_index[static_cast<size_t>(index)]);
      batch.push_back(index);
    }
    return {};
  };
  auto batch_ready = [&](uint64_t row) { return batch.size() >= kBatch * batched.size() || row + 1 >= source.rows; };

  // First pass: which values occur, in order of first occurrence. Unless
  // the cells are kept, a column that has met every value of its table (and
  // null, where it can hold one) can learn nothing more and is no longer
  // decoded; a bad cell in it is still found by the second pass.
  std::vector<size_t> open = all;
  auto complete = [&](size_t c) {
    const NewField& f = fields[c];
    return f.source_of.size() == f.new_index.size() && (f.has_null || source.columns[c].field->Bias >= 0);
  };
  batched = open;
  auto note_values = [&] {
    const size_t stride = batched.size();
    for (size_t at = 0; at < batch.size(); at += stride) {
      for (size_t k = 0; k < stride; ++k) {
        const int64_t index = batch[at + k];
        NewField& f = fields[batched[k]];
        if (index < 0) {
          f.has_null = true;
          if (keep) *next_kept++ = 0;
          continue;
        }
        uint32_t& slot = f.new_index[static_cast<size_t>(index)];
        if (slot == 0) {
          f.source_of.push_back(static_cast<uint32_t>(index));
          slot = static_cast<uint32_t>(f.source_of.size());
        }
        if (keep) *next_kept++ = slot;
      }
    }
    batch.clear();
    if (!keep && std::erase_if(open, complete) > 0) batched = open;
  };
  auto find_values = [&](uint64_t row, uint64_t record_number, std::span<const std::byte> record) -> Status {
    if (Status s = gather(record_number, record); !s) return s;
    if (batch_ready(row)) note_values();
    return {};
  };
  auto first_half = [&](uint64_t rows) {
    if (progress) progress(rows / 2, source.rows);
  };
  if (Status s = scan_result_rows(source, find_values, first_half); !s) return s;

  uint64_t symbols_size = 0;
  uint32_t bits = 0;
  for (size_t c = 0; c < columns; ++c) {
    NewField& f = fields[c];
    choose_layout(f);
    f.bit_offset = bits;
    bits += f.bit_width;
    f.offset = symbols_size;
    const SymbolList& symbols = *source.columns[c].symbols;
    for (size_t k = 0; k < f.source_of.size(); ++k) {
      if (k + kLookAhead < f.source_of.size()) symbols.prefetch(f.source_of[k + kLookAhead]);
      f.length += entry_size(symbols[f.source_of[k]]);
    }
    symbols_size += f.length;
  }
  // A row with no bits at all still takes a byte, which every reader can step over.
  uint32_t record_size = (bits + 7) / 8;
  if (record_size == 0 && source.rows > 0) record_size = 1;

  const HeaderComments comments = read_header_comments(source.document.header_text);
  out.append(header_text(source, fields, comments, export_time, record_size, symbols_size));
  out.text().push_back('\0');

  for (size_t c = 0; c < columns; ++c) {
    const SymbolList& symbols = *source.columns[c].symbols;
    const auto& order = fields[c].source_of;
    for (size_t k = 0; k < order.size(); ++k) {
      if (k + kLookAhead < order.size()) symbols.prefetch(order[k + kLookAhead]);
      append_symbol_entry(out.text(), symbols[order[k]]);
      if (Status flushed = out.flush_if_full(); !flushed) return flushed;
    }
    // The order is no longer needed once written.
    fields[c].source_of.indices = {};
  }

  // Second pass: the records, packed anew, a batch at a time straight
  // into the output (which starts them zeroed).
  auto write_batch = [&]() -> Status {
    std::string& text = out.text();
    const size_t rows = batch.size() / columns;
    const size_t start = text.size();
    text.resize(start + rows * record_size);
    char* record = text.data() + start;
    for (size_t at = 0; at < batch.size(); at += columns, record += record_size) {
      for (size_t c = 0; c < columns; ++c) {
        const NewField& f = fields[c];
        or_bits(record, f.bit_offset, f.bit_width, raw_number(f, new_index_plus_one(f, batch[at + c])));
      }
    }
    batch.clear();
    return out.flush_if_full();
  };
  batched = all;
  auto write_record = [&](uint64_t row, uint64_t record_number, std::span<const std::byte> record) -> Status {
    if (Status s = gather(record_number, record); !s) return s;
    return batch_ready(row) ? write_batch() : Status{};
  };
  const uint64_t half = source.rows / 2;
  auto second_half = [&](uint64_t rows) {
    if (progress) progress(half + (rows - rows / 2), source.rows);
  };
  if (!keep) {
    if (Status s = scan_result_rows(source, write_record, second_half); !s) return s;
    return out.flush();
  }
  // From the kept cells, a stretch of rows at a time.
  for (uint64_t row = 0; row < source.rows;) {
    if (source.stop.requested()) return fail(kCancelledMessage);
    if (row % kExportProgressStep == 0 && row > 0) second_half(row);
    const uint64_t rows = std::min(kExportStopStep, source.rows - row);
    std::string& text = out.text();
    const size_t start = text.size();
    text.resize(start + static_cast<size_t>(rows) * record_size);
    char* record = text.data() + start;
    const uint32_t* cell = kept.data() + row * columns;
    for (uint64_t r = 0; r < rows; ++r, record += record_size) {
      for (size_t c = 0; c < columns; ++c, ++cell) {
        const NewField& f = fields[c];
        or_bits(record, f.bit_offset, f.bit_width, raw_number(f, *cell));
      }
    }
    row += rows;
    if (Status flushed = out.flush_if_full(); !flushed) return flushed;
  }
  second_half(source.rows);
  return out.flush();
}

}  // namespace dravo
