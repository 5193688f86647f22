#include "export/export_result.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "export/csv_writer.h"
#include "export/output_buffer.h"
#include "export/qvd_writer.h"
#include "export/xlsx_writer.h"
#include "query/document_access.h"
#include "save/save_document.h"

namespace dravo {

namespace {

// Carries an error from one Result type to another: the unexpected it returns converts to
// whichever Result the caller gives back. The message is moved out, so the failed result should
// not be read afterwards.
std::unexpected<std::string> pass_on(std::string& message) { return fail(std::move(message)); }

// Compares without regard to ASCII case, folding only `name`: `extension` must be given in lower
// case and without its dot. "Report.CSV" matches "csv".
bool has_extension(std::string_view name, std::string_view extension) {
  // Something must stand before the dot: ".csv" has 4 bytes, not more than 3 + 1, and is refused,
  // while "a.csv" passes. This also keeps the subtraction below from wrapping.
  if (name.size() <= extension.size() + 1) return false;
  const std::string_view tail = name.substr(name.size() - extension.size() - 1);
  if (tail.front() != '.') return false;
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = tail[i + 1];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

std::string extension_message(ExportFormat format) {
  switch (format) {
    case ExportFormat::kCsv: return "Файл CSV должен иметь расширение .csv";
    case ExportFormat::kXlsx: return "Файл Excel должен иметь расширение .xlsx";
    case ExportFormat::kQvd: return "Файл QVD должен иметь расширение .qvd";
  }
  return {};
}

Status check_request(const ExportRequest& request) {
  if (request.field_indices.empty()) return fail("Выберите хотя бы одно поле для выгрузки");
  // Sorted as a copy, because the request's own order is the order of the output columns. Indices
  // 3, 1, 3 become 1, 3, 3, and the neighbouring pair names field 3 as the duplicate.
  std::vector<uint64_t> sorted = request.field_indices;
  std::sort(sorted.begin(), sorted.end());
  if (auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end()) {
    return fail("Поле с индексом " + std::to_string(*twice) + " указано дважды");
  }
  const char sep = request.csv.separator;
  if (sep != ';' && sep != ',' && sep != '\t') return fail("Разделитель CSV должен быть «;», «,» или табуляцией");
  return {};
}

// The destination's name and folder, before the document is touched.
Result<Path> check_destination_path(FileSystem& fs, const ExportRequest& request) {
  const Path& path = request.path;
  if (!has_extension(path.filename().native(), export_format_name(request.format))) {
    return fail(extension_message(request.format));
  }
  if (path.relative_path().empty()) return fail("Не удалось определить папку назначения");
  // Nothing there is fine: the export creates the file.
  if (auto info = fs.stat(path); info && info->kind != FileKind::kRegular) {
    return fail("Путь назначения не является файлом");
  }
  // A bare "out.csv" has an empty parent and is refused, not taken relative to the working
  // directory.
  Path folder = path.parent_path();
  if (folder.empty()) return fail("Папка назначения не существует");
  auto info = fs.stat(folder);
  if (!info || info->kind != FileKind::kDirectory) return fail("Папка назначения не существует");
  return folder;
}

// The open document is refused by what the destination is, not by how its
// path is spelt: another spelling, a hard link or a symbolic link to it is
// the same file.
Status refuse_open_document(FileSystem& fs, OpenDocument& doc, const Path& destination) {
  auto target = fs.stat(destination);
  if (!target) return {};
  auto own = doc.data_file->stat();
  if (!own) return fail("Не удалось проверить открытый QVD", own.error());
  // Both numbers are needed: an inode number is unique only within its device.
  if (target->device == own->device && target->inode == own->inode) return fail(kExportOpenFileMessage);
  return {};
}

// A destination that is a symbolic link stays one: the file it finally
// points to is replaced, as a save replaces it.
Result<Path> file_to_replace(FileSystem& fs, const Path& destination) {
  auto info = fs.lstat(destination);
  if (!info || info->kind != FileKind::kSymlink) return destination;
  auto target = fs.canonical(destination);
  if (!target) return fail("Не удалось найти файл, на который указывает ссылка", target.error());
  return std::move(*target);
}

// A replaced file keeps its access bits; a new one gets the usual ones.
uint32_t permissions_for(FileSystem& fs, const Path& target) {
  auto existing = fs.stat(target);
  // The mask keeps the nine read, write and execute bits and drops setuid, setgid and sticky:
  // 04755 becomes 0755.
  return existing && existing->kind == FileKind::kRegular ? existing->permissions & 0777 : 0666;
}

// Writes the chosen format into the open temporary file and closes it.
Status write_format(ExportSource& source, const ExportRequest& request, TempFile& temp,
                              const Path& folder, const ExportProgress& progress, ExportSummary& summary) {
  WriteFile& file = *temp.file;
  if (request.format == ExportFormat::kXlsx) {
    // The library writes the file by its name; the handle kept open on the
    // same file then makes it durable.
    auto written = write_xlsx(source, temp.path, folder, progress);
    if (!written) return std::unexpected(std::move(written.error()));
    if (written->truncated_cells > 0) summary.truncated_cells = written->truncated_cells;
  } else {
    OutputBuffer out(file);
    Status s = request.format == ExportFormat::kCsv
                   ? write_csv(source, out, request.csv, progress)
                   : write_qvd(source, out, std::chrono::system_clock::now(), progress);
    if (!s) return s;
  }
  // Synced while the handle is still open, and before the caller renames the file: otherwise a
  // crash could leave the destination's name on data that never reached the disk.
  if (Status s = file.sync(); !s) return fail("Не удалось синхронизировать временный файл", s.error());
  // Some file systems report deferred write errors only on close.
  if (Status s = file.close(); !s) return fail("Не удалось синхронизировать временный файл", s.error());
  return {};
}

}  // namespace

Result<ExportSource> prepare_export_source(SymbolLoads& loads, OpenDocument& doc, const ExportRequest& request,
                                           const StopCheck& stop) {
  if (!doc.query_result.configured()) return fail("Сначала выберите способ загрузки данных");
  ExportSource source{doc, {}, doc.query_result, doc.query_result.rows(), stop, nullptr, {}, 0};
  for (uint64_t index : request.field_indices) {
    if (index >= doc.header.fields.size()) return fail("Поле с индексом " + std::to_string(index) + " не существует");
  }
  if (request.format == ExportFormat::kXlsx) {
    if (Status s = check_excel_limits(source.rows, request.field_indices.size()); !s) return pass_on(s.error());
  }
  // A QVD copies each value's bytes from the file as it writes them: its
  // values are not loaded, and checked as they are copied. Those the
  // document holds whole already are handed on, for the writer to use.
  if (request.format == ExportFormat::kQvd) {
    for (uint64_t index : request.field_indices) {
      const QvdFieldHeader& field = doc.header.fields[index];
      const auto cached = doc.symbol_cache.find(index);
      const SymbolList* held =
          cached != doc.symbol_cache.end() && cached->second.complete ? &cached->second.values : nullptr;
      source.columns.push_back({static_cast<size_t>(index), &field, held, std::nullopt,
                                column_bits(field, doc.header.RecordByteSize), field.NoOfSymbols});
    }
    return source;
  }
  // Every value of an exported field: its rows may lie anywhere. A table
  // too large to keep is walked and checked whole instead, and its values
  // read by position as the rows are written.
  const std::vector<char> kept = fields_kept(doc, request.field_indices);
  std::vector<SymbolLoads::ByPosition> by_position(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) by_position[i].to_end = kept[i] == 0;
  const std::vector<uint64_t> whole(request.field_indices.size(), UINT64_MAX);
  if (Status loaded = loads.load_through(request.field_indices, whole, by_position); !loaded) {
    return pass_on(loaded.error());
  }
  source.loads = &loads;
  for (size_t i = 0; i < kept.size(); ++i) {
    const uint64_t index = request.field_indices[i];
    const QvdFieldHeader& field = doc.header.fields[index];
    const std::optional<DateTimeFormat> format =
        request.field_formats ? DateTimeFormat::of(field.NumberFormat) : std::nullopt;
    if (!kept[i]) {
      ExportColumn column{static_cast<size_t>(index), &field, nullptr, format,
                          column_bits(field, doc.header.RecordByteSize), field.NoOfSymbols};
      column.by_position = true;
      source.columns.push_back(column);
      continue;
    }
    const auto cached = doc.symbol_cache.find(index);
    if (cached == doc.symbol_cache.end()) return fail("Не удалось получить загруженные значения поля");
    const SymbolList& values = cached->second.values;
    source.columns.push_back({static_cast<size_t>(index), &field, &values, format,
                              column_bits(field, doc.header.RecordByteSize), values.size()});
  }
  return source;
}

// These names serve as the file extension, the summary's format and the words
// parse_export_format() accepts. They must stay in lower case, as has_extension() folds only the
// file name.
const char* export_format_name(ExportFormat format) {
  switch (format) {
    case ExportFormat::kCsv: return "csv";
    case ExportFormat::kXlsx: return "xlsx";
    case ExportFormat::kQvd: return "qvd";
  }
  return "";
}

Result<ExportFormat> parse_export_format(std::string_view name) {
  // The match is exact, so "CSV" is refused. A new format has to be added to this list as well as
  // to the switch above.
  for (ExportFormat f : {ExportFormat::kCsv, ExportFormat::kXlsx, ExportFormat::kQvd}) {
    if (name == export_format_name(f)) return f;
  }
  return fail("Неизвестный формат выгрузки: " + std::string(name));
}

Result<ExportSummary> export_result(FileSystem& fs, DocumentSlot& slot, const ExportRequest& request,
                                    const StopCheck& stop, const ExportProgress& progress) {
  if (Status s = check_request(request); !s) return pass_on(s.error());
  if (auto checked = check_destination_path(fs, request); !checked) return pass_on(checked.error());

  auto access = access_document(fs, slot);
  if (!access) return pass_on(access.error());
  OpenDocument& doc = access->document;
  const StopCheck stopping = stop.with(doc.stop);
  if (Status s = refuse_open_document(fs, doc, request.path); !s) return pass_on(s.error());
  // Values read for an export that does not succeed are put back.
  SymbolLoads loads(fs, doc, stopping);
  auto source = prepare_export_source(loads, doc, request, stopping);
  if (!source) return pass_on(source.error());

  auto target = file_to_replace(fs, request.path);
  if (!target) return pass_on(target.error());
  const Path folder = target->parent_path();
  // Before the new file takes its room on the disk.
  remove_stale_side_files(fs, folder);
  auto temp = create_temp_file(fs, *target, permissions_for(fs, *target));
  if (!temp) return pass_on(temp.error());
  TempFileGuard discard{fs, *temp};

  ExportSummary summary;
  summary.path = request.path.native();
  summary.format = export_format_name(request.format);
  summary.rows = source->rows;
  summary.fields = source->columns.size();
  if (Status s = write_format(*source, request, *temp, folder, progress, summary); !s) return pass_on(s.error());
  temp->file.reset();
  auto info = fs.stat(temp->path);
  if (!info) return fail("Не удалось проверить временный файл", info.error());
  summary.bytes = info->size;
  if (Status s = replace_destination(fs, temp->path, *target); !s) return pass_on(s.error());
  discard.moved = true;
  loads.keep();
  return summary;
}

}  // namespace dravo
