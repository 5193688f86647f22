#include "document/open_document.h"

#include <algorithm>

#include "base/file_name.h"
#include "base/text.h"
#include "document/app_state.h"
#include "qvd/symbol_table.h"

namespace dravo {

namespace {

// The last component, ignoring trailing separators as a path walker does.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}


bool matches_identity(const FileInfo& info, const FileIdentity& identity) {
  return info.size == identity.file_size && identity.modified.has_value() && info.modified == identity.modified;
}

// The document's own handle, opened now if it has none; a file that is
// not the one the document describes is refused.
Status ensure_data_file(FileSystem& fs, OpenDocument& document) {
  if (document.data_file) return {};
  auto file = fs.open_read(document.path);
  if (!file) return fail("Не удалось открыть QVD для чтения", file.error());
  auto info = (*file)->stat();
  if (!info) return fail("Не удалось проверить открытый QVD", info.error());
  if (!matches_identity(*info, document.identity)) return fail(kDocumentChangedMessage);
  document.data_file = std::move(*file);
  document.data_file_id = OpenDocument::FileId{info->device, info->inode};
  return {};
}

}  // namespace

uint32_t position_stride(const OpenDocument& document, const QvdFieldHeader& field) {
  if (document.symbol_stride != 0) return document.symbol_stride;
  if (field.NoOfSymbols == 0 || field.Length == 0) return kSymbolPositionStride;
  const uint64_t mean = std::max<uint64_t>(field.Length / field.NoOfSymbols, 2);
  return static_cast<uint32_t>(std::clamp<uint64_t>(kSymbolPositionBytes / mean, 16, kSymbolPositionStride));
}


Result<FileIdentity> check_open_path(FileSystem& fs, const Path& path) {
  if (!is_qvd_name(last_component(path.native()))) {
    return fail("Можно открыть только файл с расширением .qvd");
  }
  auto info = fs.stat(path);
  if (!info) return fail("Не удалось получить сведения о файле", info.error());
  // A folder, FIFO, socket or device is no file to open: reading a FIFO
  // could block for ever.
  if (info->kind != FileKind::kRegular) return fail("Выбранный путь не является файлом");
  return FileIdentity{info->size, info->modified};
}

namespace {

// The header read through `file`, just opened, into a fresh document whose
// identity is what `handle` says the handle's file was before the read. The
// handle is the document's own, so the document keeps reading the file
// whose header it has even if the path is given to another file later. A
// change while the header is read is what the next command's change check
// reports.
Result<std::unique_ptr<OpenDocument>> read_opened_document(std::unique_ptr<ReadFile> file, const Path& path,
                                                           const FileInfo& handle) {
  const FileIdentity identity{handle.size, handle.modified};
  auto loaded = load_qvd_header(*file, identity.file_size);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto doc = std::make_unique<OpenDocument>();
  doc->path = path;
  doc->header_text = std::move(loaded->block.header_text);
  doc->header_size = loaded->block.header_size;
  doc->header = std::move(loaded->header);
  doc->texts = std::move(loaded->texts);
  doc->identity = identity;
  doc->data_file = std::move(file);
  doc->data_file_id = OpenDocument::FileId{handle.device, handle.inode};
  doc->read_ahead.add(std::move(loaded->block.data_start));
  return doc;
}

}  // namespace

Result<std::unique_ptr<OpenDocument>> read_document(FileSystem& fs, const Path& path, const FileIdentity& identity) {
  auto opened = fs.open_read_with_info(path);
  if (!opened) return fail("Не удалось открыть QVD для чтения заголовка", opened.error());
  // The path may name another file by now than the one the identity was
  // taken from.
  if (!matches_identity(opened->info, identity)) return fail(kDocumentChangedMessage);
  return read_opened_document(std::move(opened->file), path, opened->info);
}

Result<std::unique_ptr<OpenDocument>> open_document(FileSystem& fs, const Path& path) {
  if (!is_qvd_name(last_component(path.native()))) {
    return fail("Можно открыть только файл с расширением .qvd");
  }
  // The file is opened first and looked at through its handle. Only when
  // that fails is the path looked at, so that the reason given is the one
  // a look before the open would have given.
  auto opened = fs.open_read_with_info(path);
  if (!opened) {
    if (auto identity = check_open_path(fs, path); !identity) return std::unexpected(std::move(identity.error()));
    return fail("Не удалось открыть QVD для чтения заголовка", opened.error());
  }
  return read_opened_document(std::move(opened->file), path, opened->info);
}

Status check_document_unchanged(FileSystem& fs, OpenDocument& document) {
  auto info = fs.stat(document.path);
  if (!info) return fail("Не удалось проверить открытый QVD", info.error());
  if (!matches_identity(*info, document.identity)) return fail(kDocumentChangedMessage);
  // The path still names the handle's own file: what it says holds for
  // the handle too, and a second look through the handle would tell the
  // same. Every call passes here, so the saved call counts.
  if (document.data_file && document.data_file_id == OpenDocument::FileId{info->device, info->inode}) return {};
  if (Status opened = ensure_data_file(fs, document); !opened) return opened;
  return check_read_unchanged(document);
}

Status check_read_unchanged(const OpenDocument& document) {
  if (!document.data_file) return {};
  auto info = document.data_file->stat();
  if (!info) return fail("Не удалось проверить открытый QVD", info.error());
  if (!matches_identity(*info, document.identity)) return fail(kDocumentChangedMessage);
  return {};
}

Result<SaveSnapshot> take_save_snapshot(AppState& app) {
  auto slot = app.document_slot->lock();
  if (!slot) return std::unexpected(std::move(slot.error()));
  const std::unique_ptr<OpenDocument>& doc = **slot;
  if (!doc) return fail(kNoDocumentMessage);
  SaveSnapshot s;
  s.path = doc->path;
  s.header_size = doc->header_size;
  s.identity = doc->identity;
  s.NoOfRecords = doc->header.NoOfRecords;
  s.Offset = doc->header.Offset;
  s.Length = doc->header.Length;
  s.RecordByteSize = doc->header.RecordByteSize;
  s.fields.reserve(doc->header.fields.size());
  for (const QvdFieldHeader& f : doc->header.fields) {
    s.fields.push_back({f.Offset, f.Length, f.BitOffset, f.BitWidth, f.Bias, f.NoOfSymbols});
  }
  s.query_result = doc->query_result;
  return s;
}

Result<QvdSummary> install_document(AppState& app, std::unique_ptr<OpenDocument> document, OldWork old_work) {
  QvdSummary summary = build_summary(*document);
  // Work still running on the old document ends soon, so the lock it
  // holds is given up; only now, when the new document is ready, so that
  // a failed open leaves the old result in place.
  if (auto old = app.current_stop(); old && old_work == OldWork::kStop) old->request();
  std::shared_ptr<StopFlag> stop = document->stop;
  auto slot = app.document_slot->lock();
  if (!slot) return std::unexpected(std::move(slot.error()));
  // The old document, if any, is destroyed here, under the lock, so no
  // worker can still be reading its cache.
  **slot = std::move(document);
  app.set_current_stop(std::move(stop));
  return summary;
}

QvdSummary build_summary(const OpenDocument& doc) {
  QvdSummary s;
  s.path = doc.path.native();
  std::string_view name = last_component(doc.path.native());
  if (is_valid_utf8(name)) s.file_name = name;
  s.table_name = doc.header.TableName;
  HeaderTexts texts = doc.texts ? *doc.texts : read_table_texts(doc.header_text);
  s.creator_doc = std::move(texts.CreatorDoc);
  s.create_utc_time = std::move(texts.CreateUtcTime);
  s.build_no = doc.header.QvBuildNo;
  s.file_size = doc.identity.file_size;
  s.header_size = doc.header_size;
  s.record_byte_size = doc.header.RecordByteSize;
  s.row_count = doc.header.NoOfRecords;
  s.row_block_offset = doc.header.Offset;
  s.row_block_length = doc.header.Length;
  s.field_count = doc.header.fields.size();
  s.fields.reserve(doc.header.fields.size());
  for (size_t i = 0; i < doc.header.fields.size(); ++i) {
    const QvdFieldHeader& f = doc.header.fields[i];
    FieldSummary fs;
    fs.index = i;
    fs.name = f.FieldName;
    fs.bit_offset = f.BitOffset;
    fs.bit_width = f.BitWidth;
    fs.bias = f.Bias;
    fs.symbol_count = f.NoOfSymbols;
    fs.offset = f.Offset;
    fs.length = f.Length;
    fs.number_format = {f.NumberFormat.Type, f.NumberFormat.nDec, f.NumberFormat.UseThou,
                        f.NumberFormat.Fmt,  f.NumberFormat.Dec,  f.NumberFormat.Thou};
    fs.tags = f.Tags;
    s.fields.push_back(std::move(fs));
  }
  s.raw_header = doc.header_text;
  return s;
}

Result<const SymbolList*> load_field_symbols_through(FileSystem& fs, OpenDocument& document, uint64_t field_index,
                                                     uint64_t count, const StopCheck& stop, AfterRead after) {
  if (field_index >= document.header.fields.size()) {
    return fail("Поле с индексом " + std::to_string(field_index) + " не существует");
  }
  const QvdFieldHeader& field = document.header.fields[field_index];
  const bool whole = count >= field.NoOfSymbols;
  if (auto cached = document.symbol_cache.find(field_index); cached != document.symbol_cache.end()) {
    if (cached->second.complete || (!whole && cached->second.values.size() >= count)) return &cached->second.values;
  }
  if (Status opened = ensure_data_file(fs, document); !opened) return std::unexpected(std::move(opened.error()));
  auto [entry, added] = document.symbol_cache.try_emplace(field_index);
  FieldSymbols& symbols = entry->second;
  if (added) symbols.positions.stride = position_stride(document, field);
  Status read = extend_symbol_table(*document.data_file, document.header_size, field, count, symbols.values,
                                    symbols.consumed, stop.with(document.stop), &document.read_ahead);
  if (read && after == AfterRead::kCheckFile) read = check_read_unchanged(document);
  if (!read) {
    // Nothing read stays behind: a failed first read leaves no entry.
    if (added) document.symbol_cache.erase(entry);
    return std::unexpected(std::move(read.error()));
  }
  if (whole) symbols.complete = true;
  return &symbols.values;
}

Result<const SymbolList*> load_field_symbols(FileSystem& fs, OpenDocument& document, uint64_t field_index,
                                             const StopCheck& stop) {
  return load_field_symbols_through(fs, document, field_index, UINT64_MAX, stop);
}

namespace {

// What a table's list counts against the budget: the list as it is when
// complete, and the whole list it will make when begun.
uint64_t kept_cost(const FieldSymbols& symbols, const QvdFieldHeader& field) {
  const uint64_t now = symbols.values.bytes_used();
  if (symbols.complete || symbols.values.size() == 0) return now;
  return std::max(now, symbol_list_estimate(field));
}

uint64_t others_cost(const OpenDocument& document, uint64_t field_index) {
  uint64_t total = 0;
  for (const auto& [index, symbols] : document.symbol_cache) {
    if (index == field_index || index >= document.header.fields.size()) continue;
    total += kept_cost(symbols, document.header.fields[static_cast<size_t>(index)]);
  }
  return total;
}

}  // namespace

uint64_t symbol_list_estimate(const QvdFieldHeader& field) {
  // Sixteen bytes a value besides its text; a text takes at most what its
  // entry takes less the type byte and the ending 0x00.
  const uint64_t symbols = field.NoOfSymbols;
  const uint64_t texts = field.Length > 2 * symbols ? field.Length - 2 * symbols : 0;
  return 16 * symbols + texts;
}

uint64_t kept_symbol_bytes(const OpenDocument& document) {
  uint64_t total = 0;
  for (const auto& entry : document.symbol_cache) total += entry.second.values.bytes_used();
  return total;
}

std::vector<char> fields_kept(const OpenDocument& document, std::span<const uint64_t> fields) {
  std::vector<char> kept(fields.size(), 1);
  uint64_t taken = others_cost(document, UINT64_MAX);
  for (size_t i = 0; i < fields.size(); ++i) {
    const uint64_t index = fields[i];
    if (index >= document.header.fields.size()) continue;  // fails with its message when read
    if (auto cached = document.symbol_cache.find(index); cached != document.symbol_cache.end()) {
      if (cached->second.complete || cached->second.values.size() > 0) continue;
    }
    const uint64_t estimate = symbol_list_estimate(document.header.fields[static_cast<size_t>(index)]);
    if (taken <= document.symbol_budget && estimate <= document.symbol_budget - taken) {
      taken += estimate;
    } else {
      kept[i] = 0;
    }
  }
  return kept;
}

void drop_unkept_values(OpenDocument& document, std::span<const uint64_t> fields) {
  // The cost of every kept list once, each table's own taken out as it is
  // looked at: a page of thousands of fields costs no pass per field.
  uint64_t total = others_cost(document, UINT64_MAX);
  for (const uint64_t field_index : fields) {
    auto cached = document.symbol_cache.find(field_index);
    if (cached == document.symbol_cache.end() || field_index >= document.header.fields.size()) continue;
    FieldSymbols& symbols = cached->second;
    if (symbols.values.size() == 0 && symbols.values.capacity() == 0) continue;
    const uint64_t cost = kept_cost(symbols, document.header.fields[static_cast<size_t>(field_index)]);
    const uint64_t others = total - std::min(total, cost);
    if (others <= document.symbol_budget && cost <= document.symbol_budget - others) continue;
    // What the values told of where they start stays.
    note_positions(symbols.positions, symbols.values);
    symbols.values = SymbolList();
    symbols.consumed = 0;
    symbols.complete = false;
    total = others;
  }
}

namespace {

// As a read of the table words it when memory runs out.
std::string memory_message(const QvdFieldHeader& field) {
  return "Недостаточно памяти для " + std::to_string(field.NoOfSymbols) + " значений поля " + field.FieldName;
}

// Where each of `wanted` was read lately, if it was: one entry per wanted
// index, the read and the place in it, or none.
struct RecentHit {
  const FieldSymbols::RecentRead* read = nullptr;
  size_t at = 0;
};

std::vector<RecentHit> find_recent(const std::vector<FieldSymbols::RecentRead>& recent,
                                   std::span<const uint32_t> wanted, std::vector<uint32_t>& missing) {
  std::vector<RecentHit> hits(wanted.size());
  // Both sides ascend: each read is walked once, alongside the wanted.
  std::vector<size_t> cursor(recent.size(), 0);
  for (size_t k = 0; k < wanted.size(); ++k) {
    const uint32_t i = wanted[k];
    for (size_t r = 0; r < recent.size() && hits[k].read == nullptr; ++r) {
      const std::vector<uint32_t>& indices = recent[r].indices;
      size_t& c = cursor[r];
      while (c < indices.size() && indices[c] < i) ++c;
      if (c < indices.size() && indices[c] == i) hits[k] = {&recent[r], c};
    }
    if (hits[k].read == nullptr) missing.push_back(i);
  }
  return hits;
}

}  // namespace

Status read_field_symbols_at(FileSystem& fs, OpenDocument& document, uint64_t field_index,
                             std::span<const uint32_t> wanted, SymbolList& out, const StopCheck& stop,
                             AfterRead after, bool to_end) {
  if (field_index >= document.header.fields.size()) {
    return fail("Поле с индексом " + std::to_string(field_index) + " не существует");
  }
  if (Status opened = ensure_data_file(fs, document); !opened) return opened;
  const QvdFieldHeader& field = document.header.fields[static_cast<size_t>(field_index)];
  auto [entry, added] = document.symbol_cache.try_emplace(field_index);
  FieldSymbols& symbols = entry->second;
  if (added) symbols.positions.stride = position_stride(document, field);
  const size_t had = out.size();
  const uint64_t walked = symbols.positions.walked;
  const uint64_t walked_bytes = symbols.positions.walked_bytes;
  // The kept values tell where they start: the walk need not go over them.
  note_positions(symbols.positions, symbols.values);
  // Values read lately are taken from there; only the others are walked
  // to. A walk to the end has the whole table checked and takes nothing.
  std::vector<uint32_t> missing;
  std::vector<RecentHit> hits;
  if (!to_end && !symbols.recent.empty()) hits = find_recent(symbols.recent, wanted, missing);
  const bool from_recent = !hits.empty();
  SymbolList walked_to;
  Status read;
  try {
    if (!from_recent || !missing.empty()) {
      read = read_symbols_at(*document.data_file, document.header_size, field, symbols.positions,
                             from_recent ? std::span<const uint32_t>(missing) : wanted,
                             from_recent ? walked_to : out, stop.with(document.stop), &document.read_ahead, to_end);
    }
    if (read && from_recent) {
      if (Status reserved = out.reserve(out.size() + wanted.size()); !reserved) {
        read = fail(memory_message(field), reserved.error());
      }
      size_t next = 0;  // in walked_to
      for (size_t k = 0; read && k < wanted.size(); ++k) {
        out.push_value(hits[k].read != nullptr ? hits[k].read->values[hits[k].at] : walked_to[next++]);
      }
    }
  } catch (const std::length_error&) {
    read = fail(memory_message(field), kCapacityOverflowReason);
  } catch (const std::bad_alloc&) {
    read = fail(memory_message(field), kAllocatorFailureReason);
  }
  if (read && after == AfterRead::kCheckFile) read = check_read_unchanged(document);
  if (!read) {
    out.truncate(had);
    symbols.positions.back_to(walked, walked_bytes);
    symbols.recent.clear();
    if (added) document.symbol_cache.erase(entry);
    return read;
  }
  if (!to_end && !wanted.empty() && wanted.size() <= kRecentReadMost) {
    // Remembering is for speed only: without the memory it is let go.
    try {
      FieldSymbols::RecentRead remembered{{wanted.begin(), wanted.end()}, {}};
      if (had == 0) {
        remembered.values = out;
      } else {
        for (size_t k = had; k < out.size(); ++k) remembered.values.push_value(out[k]);
      }
      if (symbols.recent.size() >= kRecentReads) symbols.recent.erase(symbols.recent.begin());
      symbols.recent.push_back(std::move(remembered));
    } catch (...) {
      symbols.recent.clear();
    }
  }
  return {};
}

bool field_streamed(const OpenDocument& document, uint64_t field_index) {
  if (field_index >= document.header.fields.size()) return false;
  if (auto cached = document.symbol_cache.find(field_index); cached != document.symbol_cache.end()) {
    if (cached->second.complete) return false;
  }
  // A list begun by pages counts as the whole list it would make, as a
  // whole read would let go of it.
  const uint64_t others = others_cost(document, field_index);
  const uint64_t estimate = symbol_list_estimate(document.header.fields[static_cast<size_t>(field_index)]);
  return others > document.symbol_budget || estimate > document.symbol_budget - others;
}

Status scan_field_symbols(FileSystem& fs, OpenDocument& document, uint64_t field_index, const SymbolEntryVisit& visit,
                          const StopCheck& stop, bool note_positions, AfterRead after) {
  if (field_index >= document.header.fields.size()) {
    return fail("Поле с индексом " + std::to_string(field_index) + " не существует");
  }
  if (Status opened = ensure_data_file(fs, document); !opened) return opened;
  const QvdFieldHeader& field = document.header.fields[static_cast<size_t>(field_index)];
  SymbolPositions* positions = nullptr;
  if (note_positions) {
    auto [entry, added] = document.symbol_cache.try_emplace(field_index);
    if (added) entry->second.positions.stride = position_stride(document, field);
    positions = &entry->second.positions;
  }
  ProgressReporter* const progress = stop.progress();
  if (progress != nullptr) progress->begin(ProgressPhase::kSymbols, field.Length);
  Status walked = scan_symbol_entries(
      *document.data_file, document.header_size, field, stop.with(document.stop), [&](const SymbolEntryRun& run) {
        if (positions != nullptr && positions->walked == run.first) {
          positions->walk_run(run.ends);
        } else if (positions != nullptr && positions->walked > run.first &&
                   positions->walked < run.first + run.ends.size()) {
          for (size_t k = static_cast<size_t>(positions->walked - run.first); k < run.ends.size(); ++k) {
            positions->walk(run.ends[k] - run.ends[k - 1]);
          }
        }
        if (progress != nullptr) progress->advance(run.bytes.size());
        return visit(run);
      });
  if (walked && after == AfterRead::kCheckFile) walked = check_read_unchanged(document);
  if (progress != nullptr) progress->end();
  return walked;
}

}  // namespace dravo
