// Reading one file for the catalogue: the header elements a catalogue
// shows and the checks that the file is whole, nothing more.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_text.h"
#include "qvd/header_block.h"
#include "qvd/header_number.h"
#include "qvd/xml_reader.h"

namespace dravo {

namespace {

struct CatalogField {
  std::string name;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct CatalogHeader {
  std::string table_name;
  std::optional<std::string> build_no;
  std::optional<std::string> creator_doc;
  std::optional<std::string> create_utc_time;
  uint64_t records = 0;
  uint64_t record_size = 0;  // 64-bit: a size the opener refuses still describes the file
  uint64_t offset = 0;
  uint64_t length = 0;
  std::vector<CatalogField> fields;
};

std::optional<std::string> optional_text(std::string_view text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Only the elements listed below are looked at; the text of any other is
// never parsed, so a damaged BitWidth or Bias does not hide the file.
class CatalogHeaderReader final : public XmlVisitor {
 public:
  void start_element(std::string_view name) override {
    // A field left open by a malformed header is dropped.
    if (name == "QvdFieldHeader") field_.emplace();
  }

  Status end_element(std::string_view name, std::string_view parent,
                     std::string_view text) override {
    if (parent == "QvdTableHeader") {
      if (name == "TableName") header_.table_name = text;
      else if (name == "QvBuildNo") header_.build_no = optional_text(text);
      else if (name == "CreatorDoc") header_.creator_doc = optional_text(text);
      else if (name == "CreateUtcTime") header_.create_utc_time = optional_text(text);
      else if (name == "NoOfRecords") return store_header_number(name, text, header_.records);
      else if (name == "RecordByteSize") return store_header_number(name, text, header_.record_size);
      else if (name == "Offset") return store_header_number(name, text, header_.offset);
      else if (name == "Length") return store_header_number(name, text, header_.length);
    }
    if (!field_) return {};
    if (parent == "QvdFieldHeader") {
      if (name == "FieldName") field_->name = text;
      else if (name == "Offset") return store_header_number(name, text, field_->offset);
      else if (name == "Length") return store_header_number(name, text, field_->length);
    }
    if (name == "QvdFieldHeader") {
      header_.fields.push_back(std::move(*field_));
      field_.reset();
    }
    return {};
  }

  CatalogHeader take() { return std::move(header_); }

 private:
  CatalogHeader header_;
  std::optional<CatalogField> field_;
};

// The row block and every symbol table must lie inside the data area.
Status check_layout(const CatalogHeader& h, uint64_t header_size, uint64_t file_size) {
  uint64_t rows_size = 0;
  if (__builtin_mul_overflow(h.record_size, h.records, &rows_size)) {
    return fail("Размер блока строк QVD переполнен");
  }
  if (h.length != rows_size) {
    return fail("Некорректная длина блока строк: " + std::to_string(h.length) + " вместо " +
                std::to_string(rows_size));
  }
  if (file_size < header_size) return fail("XML-заголовок выходит за границы QVD");
  const uint64_t data_size = file_size - header_size;
  uint64_t rows_end = 0;
  if (__builtin_add_overflow(h.offset, h.length, &rows_end)) {
    return fail("Смещение блока строк QVD переполнено");
  }
  if (rows_end > data_size) return fail("Блок строк выходит за границы QVD");
  for (const CatalogField& f : h.fields) {
    uint64_t end = 0;
    if (__builtin_add_overflow(f.offset, f.length, &end)) {
      return fail("Смещение значений поля " + f.name + " переполнено");
    }
    if (end > data_size) return fail("Таблица значений поля " + f.name + " выходит за границы QVD");
  }
  return {};
}

}  // namespace

Result<CatalogEntry> read_catalog_entry(FileSystem& fs, const Path& root, const Path& file) {
  auto info = fs.stat(file);
  if (!info) return fail("Не удалось прочитать свойства файла", info.error());
  // A FIFO, socket or device named *.qvd is no table file; it is refused
  // here, before anything could wait on it.
  if (info->kind != FileKind::kRegular) return fail("Путь не является обычным файлом");

  auto block = read_header_block(fs, file);
  if (!block) return fail(std::move(block.error()));

  CatalogHeaderReader reader;
  if (Status s = read_xml(block->header_text, reader); !s) return fail(std::move(s.error()));
  CatalogHeader header = reader.take();
  if (header.table_name.empty() && header.fields.empty()) {
    return fail("В заголовке QVD не найдены таблица и поля");
  }
  if (Status s = check_layout(header, block->header_size, info->size); !s) {
    return fail(std::move(s.error()));
  }

  CatalogEntry entry;
  entry.path = path_text(file);
  entry.file_name = display_name(file);
  entry.relative_path = relative_text(root, file);
  entry.folder = folder_of(entry.relative_path);
  entry.table_name = std::move(header.table_name);
  entry.creator_doc = std::move(header.creator_doc);
  entry.create_utc_time = std::move(header.create_utc_time);
  entry.build_no = std::move(header.build_no);
  entry.file_size = info->size;
  entry.header_size = block->header_size;
  entry.row_count = header.records;
  entry.field_count = header.fields.size();
  entry.field_names.reserve(header.fields.size());
  for (CatalogField& f : header.fields) entry.field_names.push_back(std::move(f.name));
  return entry;
}

}  // namespace dravo
