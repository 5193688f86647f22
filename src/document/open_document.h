#pragma once
// The open QVD file and everything the document commands keep of it, with
// the operations that open, check, snapshot and install documents.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "base/stop.h"
#include "document/qvd_summary.h"
#include "qvd/qvd_header.h"
#include "qvd/symbol_table.h"
#include "qvd/symbol_list.h"
#include "query/count_array.h"
#include "query/query_result.h"
#include "query/value_order.h"

namespace dravo {

struct AppState;

// The file as it was when it was opened; what the change check compares.
struct FileIdentity {
  uint64_t file_size = 0;
  std::optional<FileTime> modified;  // absent when the file system gives none
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One field's values as far as they have been read.
struct FieldSymbols {
  // The first values of the table, or all of them; none for a table too
  // large to keep, whose values are read by position when needed.
  SymbolList values;
  uint64_t consumed = 0;  // the bytes of the table those values take
  bool complete = false;  // read to its end and checked
  // Where the values start, every so often, as far as any read walked the
  // table: reads by position start there.
  SymbolPositions positions;
  // The values' places in sort order, 4 bytes a value (none where they are
  // in order already): made by the first sort by the field once the table
  // is complete and kept with it, so that later sorts rank nothing. Like
  // the values, only ever touched under the document lock.
  std::optional<ValueRanks> ranks;
  // The last few reads by position of a table not kept, each its indices
  // (ascending) and their values: a page seen again, or one that shares
  // rows with a page just seen, takes them from here rather than walking
  // the table again. Only reads that succeeded are remembered; a call that
  // fails forgets them all.
  struct RecentRead {
    std::vector<uint32_t> indices;
    SymbolList values;
  };
  std::vector<RecentRead> recent;
};

// How many reads by position of a table are remembered, and how many
// values one may hold to be remembered at all: pages are, the blocks of an
// export are not.
inline constexpr size_t kRecentReads = 8;
inline constexpr size_t kRecentReadMost = 4096;

// How many bytes of a table lie between two of its known starts, about:
// a read by position walks half of that on average before its value, and
// the starts take 8 bytes in 4,096 of the table.
inline constexpr uint64_t kSymbolPositionBytes = 4096;

// What the kept value lists of a document may take at most.
inline constexpr uint64_t kSymbolBudget = uint64_t{256} << 20;
inline constexpr uint64_t kPageKeepsAtMost = uint64_t{2} << 20;

struct OpenDocument {
  Path path;
  std::string header_text;  // exactly as read from the file
  // read_table_texts of header_text, when it was found as the header was read.
  std::optional<HeaderTexts> texts;
  QvdHeader header;
  uint64_t header_size = 0;
  QueryResult query_result;  // not configured until the first load
  // Decoded symbol tables by field index, each read as far as requests
  // needed it. Only tables whose whole list fits within symbol_budget
  // beside the others keep their values; the others keep only where their
  // values start, and their values are read by position.
  std::unordered_map<uint64_t, FieldSymbols> symbol_cache;
  // The most bytes (SymbolList::bytes_used) the kept value lists may take.
  uint64_t symbol_budget = kSymbolBudget;
  // The most a page adds to a table's kept values, by their estimated
  // size: a page that needs more, as one in the middle of a long table
  // does, reads its values by position.
  uint64_t page_keeps_at_most = kPageKeepsAtMost;
  // How many values apart the tables' known starts lie; 0: so many that
  // about kSymbolPositionBytes of a table lie between two.
  uint32_t symbol_stride = 0;
  // Bytes of the data area in hand: what came with the header, and what a
  // page read together ahead of its tables. Value tables are read from
  // here first; a page lets go of it all when it is done.
  ByteRuns read_ahead;
  // How many rows of query_result hold each value of a field, by field
  // index: one count per symbol, then the nulls. Made when first asked,
  // dropped whenever the result changes. Each count is as narrow as the
  // largest allows: a byte a value for a field whose values each hold a
  // few rows.
  using ValueCounts = CountArray;
  std::unordered_map<uint64_t, ValueCounts> value_counts;
  FileIdentity identity;
  // Values and records are read through the handle the document was opened
  // with, never by reopening the path: a save that renames a new file over
  // the path mid-read cannot shift an answer. Opened on first use where the
  // document was made without it.
  std::unique_ptr<ReadFile> data_file;
  // The file the handle reads, as its own stat named it when it was
  // opened. While the handle holds that file open no other file can take
  // its device and inode, so a stat of the path that names them describes
  // the handle's file as well.
  struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
  };
  std::optional<FileId> data_file_id;
  // Set when the document is closed or replaced; its long passes stop.
  std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>();
};

// The numbers of one field that a save must keep.
struct SnapshotField {
  uint64_t Offset = 0;
  uint64_t Length = 0;
  uint32_t BitOffset = 0;
  uint32_t BitWidth = 0;
  int32_t Bias = 0;
  uint32_t NoOfSymbols = 0;
  friend bool operator==(const SnapshotField&, const SnapshotField&) = default;
};

// What a save works from: a copy of the open document's structure, taken
// under the lock so the save itself runs without it.
struct SaveSnapshot {
  Path path;
  uint64_t header_size = 0;
  FileIdentity identity;
  uint64_t NoOfRecords = 0;
  uint64_t Offset = 0;
  uint64_t Length = 0;
  uint32_t RecordByteSize = 0;
  std::vector<SnapshotField> fields;
  QueryResult query_result;
};

// What every call that needs an open file answers when none is open.
inline constexpr const char* kNoDocumentMessage = "Сначала откройте QVD-файл";

inline constexpr const char* kDocumentChangedMessage =
    "QVD изменился после открытия. Откройте файл заново, чтобы обновить заголовок и смещения";

// Accepts only a regular file named *.qvd and returns its identity.
Result<FileIdentity> check_open_path(FileSystem& fs, const Path& path);

// Reads, parses and validates the header of `path` into a fresh document.
Result<std::unique_ptr<OpenDocument>> read_document(FileSystem& fs, const Path& path, const FileIdentity& identity);

// check_open_path and read_document in one: the identity is what the
// opened file is, so the path is not looked at apart unless the open
// fails, and then for the same message.
Result<std::unique_ptr<OpenDocument>> open_document(FileSystem& fs, const Path& path);

// Fails when the open file's size or last-write time is no longer what it
// was, by its path and by the document's own handle, which it opens when
// the document has none yet.
Status check_document_unchanged(FileSystem& fs, OpenDocument& document);

// After a read through the document's handle: fails when the file changed
// under it while it was read, so that no mix of old and new bytes is
// answered.
Status check_read_unchanged(const OpenDocument& document);

Result<SaveSnapshot> take_save_snapshot(AppState& app);

// Puts `document` into the slot, replacing whatever was there. Another
// file's document first stops the work running on the old one; a save's
// document of the same file lets that work finish.
enum class OldWork { kStop, kFinish };
Result<QvdSummary> install_document(AppState& app, std::unique_ptr<OpenDocument> document,
                                    OldWork old_work = OldWork::kStop);

QvdSummary build_summary(const OpenDocument& document);

// Decodes field `field_index`'s whole symbol table into the cache unless
// it is there, and returns it. Opens the document's handle when it has none.
Result<const SymbolList*> load_field_symbols(FileSystem& fs, OpenDocument& document, uint64_t field_index,
                                             const StopCheck& stop = {});

// The same, but only until the cache holds the field's first `count`
// values (or all it has, if fewer): what a page of rows needs. After the
// read the file is checked to be the one the document describes, unless
// the caller reads several tables and checks once after them all.
enum class AfterRead { kCheckFile, kCallerChecks };
Result<const SymbolList*> load_field_symbols_through(FileSystem& fs, OpenDocument& document, uint64_t field_index,
                                                     uint64_t count, const StopCheck& stop = {},
                                                     AfterRead after = AfterRead::kCheckFile);

// Whether each of `fields`' values are kept as they are read: so when its
// list is kept already, or when the whole list would fit within the budget
// beside the lists kept, those begun (counted as the whole list they will
// make) and those of the fields before it that are kept. Otherwise its
// values are read by position. Decided from the tables' counts, before
// anything is read.
std::vector<char> fields_kept(const OpenDocument& document, std::span<const uint64_t> fields);

// How many values apart `field`'s known starts lie: the document's stride,
// or one by the table's mean entry, a start every kSymbolPositionBytes, at
// most every kSymbolPositionStride values.
uint32_t position_stride(const OpenDocument& document, const QvdFieldHeader& field);

// The bytes the kept value lists take now.
uint64_t kept_symbol_bytes(const OpenDocument& document);

// About how many bytes the whole list of `field`'s values takes at most,
// told by its counts before any of it is read.
uint64_t symbol_list_estimate(const QvdFieldHeader& field);

// Lets go of each of `fields`' values that do not fit within the budget
// beside the others, keeping where they start (and any ranks): a caller
// that needed whole tables calls it once done with them.
void drop_unkept_values(OpenDocument& document, std::span<const uint64_t> fields);

// The values of field `field_index` at `wanted` (ascending, each below
// NoOfSymbols) into `out`, read by position (see read_symbols_at), from
// the document's read-ahead bytes where they hold them. On failure the
// document and `out` are as they were.
Status read_field_symbols_at(FileSystem& fs, OpenDocument& document, uint64_t field_index,
                             std::span<const uint32_t> wanted, SymbolList& out, const StopCheck& stop = {},
                             AfterRead after = AfterRead::kCheckFile, bool to_end = false);

// Walks field `field_index`'s whole table once, handing its entries to
// `visit` in runs (see scan_symbol_entries) without making a list of them,
// as one "symbols" phase of `stop`'s progress: memory stays a buffer
// whatever the table's size. With `note_positions` the walk notes where
// the values start, as a read by position would. A visit that fails ends
// the walk with its failure; a caller that stops early does so that way.
// After the walk the file is checked to be the one the document describes,
// unless the caller checks.
Status scan_field_symbols(FileSystem& fs, OpenDocument& document, uint64_t field_index, const SymbolEntryVisit& visit,
                          const StopCheck& stop = {}, bool note_positions = false,
                          AfterRead after = AfterRead::kCheckFile);

// Whether field `field_index`'s values are read by position rather than
// kept: its list is not complete in the cache and the whole of it would
// not fit within the budget beside the others, even where pages began it.
bool field_streamed(const OpenDocument& document, uint64_t field_index);

}  // namespace dravo
