/*
 * Builds a test file in two independent halves: header_xml() turns the model into text, while the
 * symbol and bit helpers produce data bytes, and write_file() joins the two. The model's offsets,
 * lengths and counts are printed as given, not computed from the data or checked against it. A
 * test therefore lays out its data first and fills in matching numbers itself, or wrong ones on
 * purpose. The functions share no state.
 */
#include "support/qvd_fixture.h"

#include <bit>
#include <fstream>
#include <stdexcept>

namespace dravo::testing {

namespace {

// Indents by 2 * depth + 1 spaces: one at depth 0, seven at depth 3. Only `text` is escaped;
// `name` goes in as it stands. Empty text still gives both tags.
void element(std::string& out, int depth, std::string_view name, std::string_view text) {
  out.append(static_cast<size_t>(depth) * 2 + 1, ' ');
  out.append("<").append(name).append(">").append(xml_escape(text));
  out.append("</").append(name).append(">\r\n");
}

void open(std::string& out, int depth, std::string_view name) {
  out.append(static_cast<size_t>(depth) * 2 + 1, ' ').append("<").append(name).append(">\r\n");
}

void close(std::string& out, int depth, std::string_view name) {
  out.append(static_cast<size_t>(depth) * 2 + 1, ' ').append("</").append(name).append(">\r\n");
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the & of a reference just written is not escaped again. Input that
  // already holds "&lt;" becomes "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string header_xml(const FixtureTable& t) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  open(x, 0, "QvdTableHeader");
  // An absent optional gives an empty element, the same output as a present but empty string.
  element(x, 1, "QvBuildNo", t.build_no.value_or(""));
  element(x, 1, "CreatorDoc", t.creator_doc.value_or(""));
  element(x, 1, "CreateUtcTime", t.create_utc_time.value_or(""));
  element(x, 1, "TableName", t.name);
  open(x, 1, "Fields");
  for (const FixtureField& f : t.fields) {
    open(x, 2, "QvdFieldHeader");
    element(x, 3, "FieldName", f.name);
    element(x, 3, "BitOffset", std::to_string(f.bit_offset));
    element(x, 3, "BitWidth", std::to_string(f.bit_width));
    element(x, 3, "Bias", std::to_string(f.bias));
    open(x, 3, "NumberFormat");
    element(x, 4, "Type", f.number_format.type);
    element(x, 4, "nDec", f.number_format.n_dec);
    element(x, 4, "UseThou", f.number_format.use_thou);
    element(x, 4, "Fmt", f.number_format.fmt);
    element(x, 4, "Dec", f.number_format.dec);
    element(x, 4, "Thou", f.number_format.thou);
    close(x, 3, "NumberFormat");
    element(x, 3, "NoOfSymbols", std::to_string(f.symbols));
    element(x, 3, "Offset", std::to_string(f.offset));
    element(x, 3, "Length", std::to_string(f.length));
    element(x, 3, "Comment", "");
    open(x, 3, "Tags");
    for (const std::string& tag : f.tags) element(x, 4, "String", tag);
    close(x, 3, "Tags");
    close(x, 2, "QvdFieldHeader");
  }
  close(x, 1, "Fields");
  element(x, 1, "Compression", "");
  element(x, 1, "RecordByteSize", std::to_string(t.record_size));
  element(x, 1, "NoOfRecords", std::to_string(t.records));
  element(x, 1, "Offset", std::to_string(t.offset));
  element(x, 1, "Length", std::to_string(t.length));
  element(x, 1, "Comment", "");
  close(x, 0, "QvdTableHeader");
  return x;
}

void write_file(const std::filesystem::path& path, std::string_view header_text,
                std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(header_text.data(), static_cast<std::streamsize>(header_text.size()));
  out.put('\0');
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  // Checked after close(), which flushes: a failed open, write or flush all show in the stream's
  // state here.
  if (!out) throw std::runtime_error("cannot write the test file " + path.string());
}

namespace {

// One entry: the type byte, `bytes` little-endian bytes of `number`, then
// the text and its 0x00 when `text` is given.
std::string entry(char type, uint64_t number, int bytes, std::optional<std::string_view> text) {
  std::string out(1, type);
  // Lowest byte first: 258 in 4 bytes becomes 02 01 00 00. With `bytes` 0 no number is written, as
  // for plain text.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((number >> (8 * i)) & 0xFF);
  if (text) {
    out.append(*text);
    out += '\0';
  }
  return out;
}

}  // namespace

std::string symbol_int(int32_t value) {
  return entry('\x01', static_cast<uint32_t>(value), 4, std::nullopt);
}

std::string symbol_double(double value) {
  // Stores the bit pattern, not a converted value, so -0.0 keeps its sign.
  return entry('\x02', std::bit_cast<uint64_t>(value), 8, std::nullopt);
}

std::string symbol_text(std::string_view text) { return entry('\x04', 0, 0, text); }

std::string symbol_dual_int(int32_t value, std::string_view text) {
  return entry('\x05', static_cast<uint32_t>(value), 4, text);
}

std::string symbol_dual_double(double value, std::string_view text) {
  return entry('\x06', std::bit_cast<uint64_t>(value), 8, text);
}

std::string symbol_of(const SymbolValue& v) {
  switch (v.kind) {
    case SymbolKind::Int: return symbol_int(v.integer);
    case SymbolKind::Double: return symbol_double(v.number);
    case SymbolKind::Text: return symbol_text(v.text);
    case SymbolKind::DualInt: return symbol_dual_int(v.integer, v.text);
    case SymbolKind::DualDouble: return symbol_dual_double(v.number, v.text);
  }
  // Reached only by a kind outside the five above; the empty result then adds no bytes to a symbol
  // table.
  return {};
}

SymbolList list_of(const std::vector<SymbolValue>& values) {
  SymbolList list;
  for (const SymbolValue& v : values) {
    switch (v.kind) {
      case SymbolKind::Int: list.push_int(v.integer); break;
      case SymbolKind::Double: list.push_double(v.number); break;
      case SymbolKind::Text: list.push_text(v.text); break;
      case SymbolKind::DualInt: list.push_dual_int(v.integer, v.text); break;
      case SymbolKind::DualDouble: list.push_dual_double(v.number, v.text); break;
    }
  }
  return list;
}

// Clears bits as well as setting them, so a field can be written again with a smaller value.
// Example: offset 6, width 4, value 5 on an empty record sets bits 6 and 8 and leaves the bytes 40
// 01.
void put_bits(std::string& record, uint32_t bit_offset, uint32_t bit_width, uint64_t value) {
  for (uint32_t i = 0; i < bit_width; ++i) {
    // Added in 64 bits, so a large offset cannot wrap round to the record's start.
    const uint64_t bit = uint64_t{bit_offset} + i;
    const size_t byte = static_cast<size_t>(bit / 8);
    if (record.size() <= byte) record.resize(byte + 1, '\0');
    const auto mask = static_cast<unsigned char>(1u << (bit % 8));
    auto b = static_cast<unsigned char>(record[byte]);
    // Shifting a 64-bit value by 64 or more is undefined, so bits past the 64th are written as
    // zero.
    b = i < 64 && ((value >> i) & 1) != 0 ? (b | mask) : (b & ~mask);
    record[byte] = static_cast<char>(b);
  }
}

}  // namespace dravo::testing
