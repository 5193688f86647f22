#include "qvd/qvd_header.h"

#include <algorithm>
#include <utility>

#include "qvd/header_number.h"
#include "qvd/xml_reader.h"

namespace dravo {

namespace {

using namespace std::string_view_literals;

// Takes `text` into `texts` when `name`, an element of the table header,
// is one of the table's descriptive texts; an empty one stays absent.
bool take_table_text(HeaderTexts& texts, std::string_view name, std::string_view text) {
  std::optional<std::string>* member = name == "CreatorDoc"sv      ? &texts.CreatorDoc
                                       : name == "CreateUtcTime"sv ? &texts.CreateUtcTime
                                                                 : nullptr;
  if (member == nullptr) return false;
  *member = text.empty() ? std::nullopt : std::optional<std::string>(text);
  return true;
}

// Elements are recognised by their own name and their parent's; the same
// name elsewhere (a TableName inside Lineage, an Offset inside a field) is
// a different thing. The table's descriptive texts are gathered in the same
// reading: a header of tens of thousands of fields is megabytes to read.
class HeaderBuilder final : public XmlVisitor {
 public:
  HeaderBuilder() { header_.fields.reserve(16); }

  // A field is built where it ends up, in the list; one left open by a
  // malformed header is dropped, and one opened again starts afresh.
  void start_element(std::string_view name) override {
    if (name != "QvdFieldHeader"sv) return;
    if (in_field_) {
      header_.fields.back() = QvdFieldHeader{};
    } else {
      header_.fields.emplace_back();
      in_field_ = true;
    }
  }

  Status end_element(std::string_view name, std::string_view parent,
                     std::string_view text) override {
    // Names compare as views of known length: most differ in length alone.
    if (parent == "QvdTableHeader"sv) {
      if (name == "TableName"sv) {
        header_.TableName = text;
        return {};
      }
      if (name == "QvBuildNo"sv) {
        header_.QvBuildNo = text.empty() ? std::nullopt : std::optional<std::string>(text);
        return {};
      }
      if (name == "NoOfRecords"sv) return store_header_number(name, text, header_.NoOfRecords);
      if (name == "RecordByteSize"sv) return store_header_number(name, text, header_.RecordByteSize);
      if (name == "Offset"sv) return store_header_number(name, text, header_.Offset);
      if (name == "Length"sv) return store_header_number(name, text, header_.Length);
      if (take_table_text(texts_, name, text)) return {};
    }
    if (!in_field_) return {};
    QvdFieldHeader& f = header_.fields.back();
    if (parent == "QvdFieldHeader"sv) {
      if (name == "FieldName"sv) {
        f.FieldName = text;
        return {};
      }
      if (name == "BitOffset"sv) return store_header_number(name, text, f.BitOffset);
      if (name == "BitWidth"sv) return store_header_number(name, text, f.BitWidth);
      if (name == "Bias"sv) return store_header_number(name, text, f.Bias);
      if (name == "NoOfSymbols"sv) return store_header_number(name, text, f.NoOfSymbols);
      if (name == "Offset"sv) return store_header_number(name, text, f.Offset);
      if (name == "Length"sv) return store_header_number(name, text, f.Length);
    } else if (parent == "NumberFormat"sv) {
      QvdNumberFormat& nf = f.NumberFormat;
      std::string* member = name == "Type"sv      ? &nf.Type
                            : name == "nDec"sv    ? &nf.nDec
                            : name == "UseThou"sv ? &nf.UseThou
                            : name == "Fmt"sv     ? &nf.Fmt
                            : name == "Dec"sv     ? &nf.Dec
                            : name == "Thou"sv    ? &nf.Thou
                                                  : nullptr;
      if (member != nullptr) {
        *member = text;
        return {};
      }
    } else if (parent == "Tags"sv && name == "String"sv) {
      if (!text.empty()) f.Tags.emplace_back(text);
      return {};
    }
    if (name == "QvdFieldHeader"sv) in_field_ = false;
    return {};
  }

  QvdHeader take() {
    if (in_field_) {
      header_.fields.pop_back();
      in_field_ = false;
    }
    return std::move(header_);
  }
  HeaderTexts take_texts() { return std::move(texts_); }

 private:
  QvdHeader header_;
  bool in_field_ = false;  // the list's last field is still open
  HeaderTexts texts_;
};

class TextsReader final : public XmlVisitor {
 public:
  void start_element(std::string_view) override {}

  Status end_element(std::string_view name, std::string_view parent,
                     std::string_view text) override {
    if (parent == "QvdTableHeader"sv) take_table_text(texts_, name, text);
    return {};
  }

  HeaderTexts take() { return std::move(texts_); }

 private:
  HeaderTexts texts_;
};

// Empties the builder. A name or a single field is enough to pass; the check is needed because an
// empty text reads without an XML failure and would otherwise yield an empty model.
Result<QvdHeader> checked_model(HeaderBuilder& builder) {
  QvdHeader header = builder.take();
  if (header.TableName.empty() && header.fields.empty()) {
    return fail("В заголовке QVD не найдены таблица и поля");
  }
  return header;
}

}  // namespace

Result<QvdHeader> parse_qvd_header(std::string_view header_text) {
  HeaderBuilder builder;
  if (Status s = read_xml(header_text, builder); !s) return fail(std::move(s.error()));
  return checked_model(builder);
}

Status validate_qvd_layout(const QvdHeader& header, uint64_t header_size, uint64_t file_size) {
  uint64_t rows_size = 0;
  // A wrapped product could pass for a small block: 3 bytes times 6148914691236517206 records is
  // 2^64 + 2, which would come out as 2.
  if (__builtin_mul_overflow(uint64_t{header.RecordByteSize}, header.NoOfRecords, &rows_size)) {
    return fail("Размер блока строк QVD переполнен");
  }
  if (header.Length != rows_size) {
    return fail("Некорректная длина блока строк: " + std::to_string(header.Length) + " вместо " +
                std::to_string(rows_size));
  }
  // Must precede the subtraction, which is unsigned: a 9-byte file with a 10-byte header would
  // give a data area of nearly 2^64 bytes, and almost any block would fit.
  if (file_size < header_size) return fail("XML-заголовок выходит за границы QVD");
  const uint64_t data_size = file_size - header_size;
  uint64_t rows_end = 0;
  if (__builtin_add_overflow(rows_size, header.Offset, &rows_end)) {
    return fail("Смещение блока строк QVD переполнено");
  }
  if (rows_end > data_size) return fail("Блок строк выходит за границы QVD");

  // The bits from `begin` up to but not including `end`. `name` points into header.fields, which
  // outlives the list.
  struct BitArea {
    uint64_t begin;
    uint64_t end;
    const std::string* name;
  };
  std::vector<BitArea> areas;
  areas.reserve(header.fields.size());
  // Widened before multiplying: in 32 bits, 536870912 bytes times 8 would wrap to 0.
  const uint64_t record_bits = uint64_t{header.RecordByteSize} * 8;
  for (const QvdFieldHeader& f : header.fields) {
    // Done before the zero-width test below, so the symbol table of a field without bits is
    // checked too.
    uint64_t symbols_end = 0;
    if (__builtin_add_overflow(f.Offset, f.Length, &symbols_end)) {
      return fail("Смещение значений поля " + f.FieldName + " переполнено");
    }
    if (symbols_end > data_size) {
      return fail("Таблица значений поля " + f.FieldName + " выходит за границы QVD");
    }
    if (f.BitWidth > 64) {
      return fail("Поле " + f.FieldName + " использует неподдерживаемую ширину " +
                  std::to_string(f.BitWidth) + " бит");
    }
    // A field without bits takes its one value from Bias alone.
    if (f.BitWidth == 0) continue;
    // Summed in 64 bits: 4294967295 + 64 would wrap to 63 in 32 bits and could seem to fit the
    // record.
    const uint64_t bits_end = uint64_t{f.BitOffset} + f.BitWidth;
    if (bits_end > record_bits) {
      return fail("Поле " + f.FieldName + " выходит за границы " +
                  std::to_string(header.RecordByteSize) + "-байтовой записи");
    }
    areas.push_back({f.BitOffset, bits_end, &f.FieldName});
  }

  // Once sorted by first bit, any overlap shows between neighbours.
  std::stable_sort(areas.begin(), areas.end(),
                   [](const BitArea& a, const BitArea& b) { return a.begin < b.begin; });
  // If an area reaches into a later one, it also reaches into its direct neighbour, which begins
  // no later. Bits 0 to 9 and 8 to 16 collide since 9 > 8, while 0 to 8 and 8 to 16 only touch.
  // The stable sort keeps equal starts in field order, which fixes the order of names in the
  // message.
  for (size_t i = 1; i < areas.size(); ++i) {
    if (areas[i - 1].end > areas[i].begin) {
      return fail("Битовые области полей " + *areas[i - 1].name + " и " + *areas[i].name +
                  " пересекаются");
    }
  }
  return {};
}

Result<LoadedHeader> load_qvd_header(FileSystem& fs, const Path& path, uint64_t file_size) {
  auto opened = fs.open_read(path);
  if (!opened) return fail("Не удалось открыть QVD для чтения заголовка", opened.error());
  return load_qvd_header(**opened, file_size);
}

Result<LoadedHeader> load_qvd_header(ReadFile& file, uint64_t file_size) {
  auto block = read_header_block(file);
  if (!block) return fail(std::move(block.error()));
  // As parse_qvd_header, with read_table_texts in the same reading: the
  // text is well formed when the model was built from it.
  HeaderBuilder reader;
  if (Status s = read_xml(block->header_text, reader); !s) return fail(std::move(s.error()));
  auto header = checked_model(reader);
  if (!header) return fail(std::move(header.error()));
  if (Status s = validate_qvd_layout(*header, block->header_size, file_size); !s) {
    return fail(std::move(s.error()));
  }
  return LoadedHeader{std::move(*block), std::move(*header), reader.take_texts()};
}

HeaderTexts read_table_texts(std::string_view header_text) {
  TextsReader reader;
  // Returns fresh empty texts and not the reader's, which may already hold values seen before the
  // failure.
  if (!read_xml(header_text, reader)) return {};
  return reader.take();
}

}  // namespace dravo
