// Load configuration and row paging.

#include "query/query.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "query/document_access.h"
#include "query/filter.h"
#include "query/sort.h"
#include "query/symbol_loads.h"
#include "qvd/number_format.h"
#include "qvd/record.h"
#include "qvd/symbol_table.h"
#include "qvd/value_display.h"

namespace dravo {

namespace {

inline constexpr uint64_t kMaxPageRows = 1000;

std::unexpected<std::string> pass_on(std::string& message) { return fail(std::move(message)); }

// Pieces closer than this are read as one, and a piece read so grows to
// at most the larger size: a read of a few more kilobytes costs less than
// one more call, and far less than one more round trip to a share.
constexpr uint64_t kReadTogetherGap = 32 << 10;
constexpr uint64_t kReadTogetherMost = 1 << 20;
// What a page reads ahead in all: a page of thousands of fields reads the
// tables past this as it meets them, without holding them twice.
constexpr uint64_t kReadAheadMost = 4 << 20;

// Before a page reads its records, the first bytes of each asked field's
// table that nothing has read yet are read with them, pieces that lie
// close together as one, and all of them in one request to the file
// system (whose round trips on a share then overlap; a disk reads them
// together too). What is read goes to the document's runs,
// where the tables then find it. A read that fails is simply not used:
// the reads that follow meet the failure and tell it.
void read_ahead_of_page(ReadFile& file, OpenDocument& doc, const std::vector<size_t>& fields,
                        uint64_t records_at, uint64_t records_size) {
  struct Piece {
    uint64_t begin;
    uint64_t end;
  };
  std::vector<Piece> pieces;
  pieces.reserve(fields.size() + 1);
  uint64_t total = 0;
  for (size_t index : fields) {
    const QvdFieldHeader& f = doc.header.fields[index];
    if (f.Length == 0 || doc.symbol_cache.contains(index)) continue;
    uint64_t begin = 0;
    if (__builtin_add_overflow(doc.header_size, f.Offset, &begin) || begin > UINT64_MAX - kSymbolReadBuffer) continue;
    const uint64_t size = std::min<uint64_t>(f.Length, kSymbolReadBuffer);
    if (total + size > kReadAheadMost) break;
    if (!doc.read_ahead.holds(begin, size)) {
      pieces.push_back({begin, begin + size});
      total += size;
    }
  }
  if (pieces.empty() || records_at > UINT64_MAX - records_size) return;
  // Records that would make a large piece of their own are read straight
  // into the page.
  if (records_size <= kReadTogetherMost && !doc.read_ahead.holds(records_at, records_size)) {
    pieces.push_back({records_at, records_at + records_size});
  }
  std::ranges::sort(pieces, {}, &Piece::begin);
  std::vector<Piece> reads;
  reads.reserve(pieces.size());
  for (const Piece& p : pieces) {
    if (!reads.empty() && p.begin <= reads.back().end + kReadTogetherGap &&
        std::max(p.end, reads.back().end) - reads.back().begin <= kReadTogetherMost) {
      reads.back().end = std::max(reads.back().end, p.end);
    } else {
      reads.push_back(p);
    }
  }
  // All pieces in one request; a piece that comes back short is read on.
  std::vector<ByteRun> runs;
  std::vector<ReadPiece> asked;
  runs.reserve(reads.size());
  asked.reserve(reads.size());
  for (const Piece& r : reads) {
    const auto size = static_cast<size_t>(r.end - r.begin);
    runs.push_back({r.begin, std::make_unique_for_overwrite<std::byte[]>(size), 0, 0});
    asked.push_back({r.begin, std::span(runs.back().block.get(), size)});
  }
  const std::vector<Result<size_t>> got = file.read_many(asked);
  if (got.size() != runs.size()) return;
  doc.read_ahead.reserve(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    ByteRun& run = runs[i];
    const size_t size = asked[i].buf.size();
    if (got[i]) {
      run.size = std::min(*got[i], size);
      while (*got[i] != 0 && run.size < size) {
        auto more = file.read_at(run.offset + run.size, asked[i].buf.subspan(run.size));
        if (!more || *more == 0) break;
        run.size += *more;
      }
    }
    doc.read_ahead.add(std::move(run));
  }
}

// Fills `out` with the bytes from `position` on, from the runs where they
// hold them and from the file otherwise; false when the file gives fewer.
bool read_in_one(ReadFile& file, const ByteRuns& runs, uint64_t position, std::span<std::byte> out) {
  bool placed = false;
  while (!out.empty()) {
    size_t got = runs.copy(position, out);
    if (got == 0) {
      if (!placed && !file.seek(position)) return false;
      placed = true;
      auto read = file.read(out);
      if (!read || *read == 0) return false;
      got = *read;
    } else {
      placed = false;
    }
    position += got;
    out = out.subspan(got);
  }
  return true;
}

}  // namespace

Result<QueryStatus> configure_query(FileSystem& fs, DocumentSlot& slot, const QueryRequest& request,
                                    const StopCheck& stop) {
  if (request.row_limit && *request.row_limit == 0) return fail("Количество строк должно быть больше нуля");
  auto access = access_document(fs, slot);
  if (!access) return pass_on(access.error());
  OpenDocument& doc = access->document;

  // Every filter is checked before any symbol table is read.
  const size_t field_count = doc.header.fields.size();
  for (const ValueFilter& f : request.value_filters) {
    if (f.field_index >= field_count) {
      return fail("Поле фильтра с индексом " + std::to_string(f.field_index) + " не существует");
    }
    if (f.mode != "include" && f.mode != "exclude") return fail("Неизвестный режим фильтра: " + f.mode);
  }
  if (Status keys = check_sort_keys(doc, request.sort); !keys) return pass_on(keys.error());

  // Every value table first, as one phase; then the filters from the cache.
  // Filter fields beyond the budget are walked once by their filters
  // instead.
  SymbolLoads loads(fs, doc, stop);
  std::vector<uint64_t> filter_fields;
  for (const ValueFilter& f : request.value_filters) {
    if (!field_streamed(doc, f.field_index)) filter_fields.push_back(f.field_index);
  }
  // A sort needs its keys' ranks alone: a key ranked already, or whose
  // list would not be kept, is not read into a list (the sort ranks it
  // from one pass over its stored table), unless a filter reads it anyway.
  std::vector<uint64_t> wanted = filter_fields;
  for (const SortKey& k : request.sort) wanted.push_back(k.field_index);
  const std::vector<char> kept = fields_kept(doc, wanted);
  for (size_t i = filter_fields.size(); i < wanted.size(); ++i) {
    const auto cached = doc.symbol_cache.find(wanted[i]);
    const bool ranked = cached != doc.symbol_cache.end() && cached->second.ranks.has_value();
    if (kept[i] && !ranked) filter_fields.push_back(wanted[i]);
  }
  if (Status loaded = loads.load(filter_fields); !loaded) return pass_on(loaded.error());

  std::vector<ResolvedFilter> filters;
  filters.reserve(request.value_filters.size());
  for (const ValueFilter& f : request.value_filters) {
    auto resolved = resolve_filter(fs, doc, f.field_index, f.mode == "exclude", f.values, stop);
    if (!resolved) return pass_on(resolved.error());
    filters.push_back(std::move(*resolved));
  }
  order_filters(filters);

  const uint64_t source_total = doc.header.NoOfRecords;
  const uint64_t cap = request.row_limit ? std::min(*request.row_limit, source_total) : source_total;

  QueryResult result;
  uint64_t total = 0;
  if (filters.empty()) {
    result.state = QueryResult::LeadingRows{cap};
    total = cap;
  } else {
    auto matches = evaluate_filters(fs, doc, filters, cap, nullptr, stop, forced_result_form());
    if (!matches) return pass_on(matches.error());
    if (Status same = check_read_unchanged(doc); !same) return pass_on(same.error());
    total = matches->size();
    result.state = QueryResult::MatchingRecords::of(std::move(*matches));
  }
  if (!request.sort.empty()) {
    auto order = sort_result(fs, doc, result, request.sort, stop);
    if (!order) return pass_on(order.error());
    result.order = std::move(*order);
  }
  // A stop asked for while the work ran counts even where nothing was read
  // after it: the previous result stays.
  if (stop.requested() || doc.stop->requested()) return fail(kCancelledMessage);
  doc.query_result = std::move(result);
  doc.value_counts.clear();
  loads.keep();

  QueryStatus status;
  status.total = total;
  status.source_total = source_total;
  status.filtered = !filters.empty() || total < source_total;
  switch (filters.size()) {
    case 0: status.load_mode = "full"; break;
    case 1: status.load_mode = "single-field"; break;
    default: status.load_mode = "combined"; break;
  }
  if (!filters.empty()) status.lead_field_index = filters.front().field_index;
  return status;
}

Result<RowsPage> get_rows(FileSystem& fs, DocumentSlot& slot, uint64_t offset, uint64_t limit,
                          const std::vector<uint64_t>& field_indices, const StopCheck& stop,
                          bool asked_fields_only, bool field_formats) {
  auto access = access_document(fs, slot);
  if (!access) return pass_on(access.error());
  OpenDocument& doc = access->document;

  const QueryResult& result = doc.query_result;
  if (!result.configured()) return fail("Сначала выберите способ загрузки данных");

  RowsPage page;
  page.limit = limit == 0 ? 1 : std::min(limit, kMaxPageRows);
  page.total = result.rows();
  page.offset = std::min(offset, page.total);
  uint64_t end = 0;
  if (__builtin_add_overflow(page.offset, page.limit, &end)) end = UINT64_MAX;
  end = std::min(end, page.total);

  const size_t field_count = doc.header.fields.size();
  std::vector<size_t> selected;
  selected.reserve(field_indices.size());
  for (uint64_t index : field_indices) {
    if (index >= field_count) return fail("Поле с индексом " + std::to_string(index) + " не существует");
    selected.push_back(static_cast<size_t>(index));
  }
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());

  RowReader reader(*doc.data_file);
  auto start = row_block_start(doc.header_size, doc.header);
  if (!start) return pass_on(start.error());
  // Only a page with rows needs record bytes. A header without rows may
  // claim any record size, and no byte of the file backs it.
  const size_t record_size = end > page.offset ? doc.header.RecordByteSize : 0;
  const size_t row_count = static_cast<size_t>(end - page.offset);
  // Eight spare bytes after the last record let every field be taken with
  // one eight-byte load; what lies past a record is masked off.
  std::vector<std::byte> records(row_count * record_size + 8);
  auto record_of = [&](size_t k) { return std::span(records).subspan(k * record_size, record_size); };
  std::vector<uint64_t> page_records(row_count);
  result.records_at(page.offset, page_records);
  auto record_number = [&](size_t k) { return page_records[k]; };

  // How each asked field's index is taken from a record in the common case:
  // at most 32 bits within the record, one load, a shift and a mask. Other
  // fields, and every index that is not plainly valid, go through the full
  // decoder, which gives every message.
  struct Bits {
    size_t first = 0;
    uint32_t shift = 0;
    uint64_t mask = 0;
    int64_t bias = 0;
    uint64_t symbols = 0;
    bool plain = false;
    // The raw number plus Bias, of a plain field in `record`: below zero
    // for null, at or past `symbols` when not plainly valid.
    int64_t index(const std::byte* record) const {
      return static_cast<int64_t>((detail::load_le64(record + first) >> shift) & mask) + bias;
    }
  };
  std::vector<Bits> bits(selected.size());
  for (size_t c = 0; c < selected.size(); ++c) {
    const QvdFieldHeader& f = doc.header.fields[selected[c]];
    Bits& b = bits[c];
    b.first = f.BitOffset / 8;
    b.shift = f.BitOffset % 8;
    b.mask = f.BitWidth >= 64 ? ~uint64_t{0} : (uint64_t{1} << f.BitWidth) - 1;
    b.bias = f.Bias;
    b.symbols = f.NoOfSymbols;
    const uint64_t bytes = (uint64_t{f.BitWidth} + b.shift + 7) / 8;
    b.plain = f.BitWidth <= 32 && b.first + bytes <= record_size;
  }

  // The page's records first: they tell how far each field's values must
  // be read. A failure ends the reading; the rows before it still count,
  // so that the failure is answered where the row order meets it.
  std::vector<uint64_t> needed(selected.size(), 0);
  // Each cell's symbol index, kept for building the cells below.
  constexpr uint32_t kNoValue = UINT32_MAX;
  std::vector<uint32_t> indices(row_count * selected.size(), kNoValue);
  size_t decoded = 0;
  std::optional<std::string> failure;
  // Rows in file order lie back to back in the file: one read takes them
  // all. Should it fail, they are read one by one below, so that the
  // failure names its row.
  size_t in_hand = 0;  // records read already
  // Whatever the page reads ahead is let go of when it is done.
  struct LetGo {
    ByteRuns& runs;
    ~LetGo() { runs.clear(); }
  } let_go{doc.read_ahead};
  if (row_count > 1 && result.order.empty() &&
      record_number(row_count - 1) - record_number(0) == row_count - 1) {
    const uint64_t first = record_number(0);
    auto position = record_position(*start, first, doc.header.RecordByteSize);
    if (position) {
      const std::span<std::byte> all = std::span(records).first(row_count * record_size);
      read_ahead_of_page(*doc.data_file, doc, selected, *position, all.size());
      if (read_in_one(*doc.data_file, doc.read_ahead, *position, all)) in_hand = row_count;
    }
  }
  // With every record in hand, each field is decoded down its column, its
  // highest index kept in a register. Any index that is not plainly valid
  // leaves it to the row-by-row decoding below, which gives the message of
  // the first such cell in row order.
  const StopCheck stops = stop.with(doc.stop);
  if (in_hand != 0 && in_hand == row_count && std::ranges::all_of(bits, &Bits::plain) && !stops.requested()) {
    bool plain = true;
    for (size_t c = 0; c < selected.size() && plain; ++c) {
      const Bits& b = bits[c];
      uint64_t most = 0;
      const std::byte* record = records.data();
      uint32_t* cell = indices.data() + c;
      for (size_t k = 0; k < row_count; ++k, record += record_size, cell += selected.size()) {
        const int64_t index = b.index(record);
        if (index < 0) continue;  // null: the cell keeps kNoValue
        if (static_cast<uint64_t>(index) >= b.symbols) {
          plain = false;
          break;
        }
        *cell = static_cast<uint32_t>(index);
        most = std::max(most, static_cast<uint64_t>(index) + 1);
      }
      needed[c] = most;
    }
    if (plain) {
      decoded = row_count;
    } else {
      std::ranges::fill(indices, kNoValue);
      std::ranges::fill(needed, 0);
    }
  }
  // Scattered matches cost a read each, which on slow storage adds up.
  for (; decoded < row_count && !failure; ++decoded) {
    if (stops.requested()) return fail(kCancelledMessage);
    if (decoded >= in_hand) {
      const uint64_t n = record_number(decoded);
      auto position = record_position(*start, n, doc.header.RecordByteSize);
      if (!position) {
        failure = std::move(position.error());
        break;
      }
      if (Status read = reader.read_record(n, *position, record_of(decoded)); !read) {
        failure = std::move(read.error());
        break;
      }
    }
    const std::byte* record = records.data() + decoded * record_size;
    uint32_t* row_indices = indices.data() + decoded * selected.size();
    for (size_t c = 0; c < selected.size(); ++c) {
      const Bits& b = bits[c];
      if (b.plain) [[likely]] {
        const int64_t index = b.index(record);
        if (index < 0) continue;  // null
        if (static_cast<uint64_t>(index) < b.symbols) [[likely]] {
          row_indices[c] = static_cast<uint32_t>(index);
          needed[c] = std::max<uint64_t>(needed[c], static_cast<uint64_t>(index) + 1);
          continue;
        }
      }
      auto symbol = decode_symbol_index(record_of(decoded), doc.header.fields[selected[c]]);
      if (!symbol) {
        failure = std::move(symbol.error());
        break;
      }
      if (!symbol->has_value()) continue;
      // An index of 2^32 - 1 cannot exist: tables hold fewer values.
      row_indices[c] = **symbol;
      needed[c] = std::max<uint64_t>(needed[c], uint64_t{**symbol} + 1);
    }
    if (failure) break;
  }

  struct Column {
    size_t index;
    const QvdFieldHeader* field;
    const SymbolList* symbols;
    std::optional<DateTimeFormat> format;
    uint64_t present;  // how many values the cells may name
  };
  std::vector<Column> columns;
  columns.reserve(selected.size());
  const std::vector<uint64_t> asked(selected.begin(), selected.end());
  // A table too large to keep gives only the values the page's cells
  // name, read by position into a list of the page's own; so does one
  // whose kept values the page would grow by more than a little, as a page
  // in the middle of a long table would.
  std::vector<char> kept = fields_kept(doc, asked);
  for (size_t c = 0; c < selected.size(); ++c) {
    const QvdFieldHeader& field = doc.header.fields[selected[c]];
    if (!kept[c] || needed[c] == 0 || field.NoOfSymbols == 0) continue;
    const auto cached = doc.symbol_cache.find(selected[c]);
    const uint64_t have = cached == doc.symbol_cache.end() ? 0 : cached->second.values.size();
    if (needed[c] <= have || (cached != doc.symbol_cache.end() && cached->second.complete)) continue;
    const double per_value = static_cast<double>(symbol_list_estimate(field)) / field.NoOfSymbols;
    if (static_cast<double>(needed[c] - have) * per_value > static_cast<double>(doc.page_keeps_at_most)) kept[c] = 0;
  }
  const bool any_by_position = std::ranges::find(kept, 0) != kept.end();
  std::vector<std::vector<uint32_t>> wanted(any_by_position ? selected.size() : 0);
  std::vector<SymbolList> fetched(any_by_position ? selected.size() : 0);
  std::vector<SymbolLoads::ByPosition> by_position(any_by_position ? selected.size() : 0);
  for (size_t c = 0; any_by_position && c < selected.size(); ++c) {
    if (kept[c]) continue;
    const uint64_t symbols = doc.header.fields[selected[c]].NoOfSymbols;
    std::vector<uint32_t>& w = wanted[c];
    w.reserve(decoded);
    for (size_t k = 0; k < decoded; ++k) {
      const uint32_t i = indices[k * selected.size() + c];
      if (i != kNoValue && i < symbols) w.push_back(i);
    }
    if (!std::ranges::is_sorted(w)) std::ranges::sort(w);
    w.erase(std::unique(w.begin(), w.end()), w.end());
    // A cell past the table has the whole table read, as a page that
    // keeps the values reads it, before it is told.
    by_position[c] = {w, &fetched[c], needed[c] > symbols};
  }
  SymbolLoads loads(fs, doc, stop);
  if (Status loaded = loads.load_through(asked, needed, by_position); !loaded) return pass_on(loaded.error());
  for (size_t c = 0; c < selected.size(); ++c) {
    const size_t index = selected[c];
    const QvdFieldHeader& field = doc.header.fields[index];
    const std::optional<DateTimeFormat> format = field_formats ? DateTimeFormat::of(field.NumberFormat) : std::nullopt;
    if (any_by_position && !kept[c]) {
      columns.push_back({index, &field, &fetched[c], format, field.NoOfSymbols});
      continue;
    }
    const auto cached = doc.symbol_cache.find(index);
    if (cached == doc.symbol_cache.end()) return fail("Не удалось получить загруженные значения поля");
    columns.push_back({index, &field, &cached->second.values, format, cached->second.values.size()});
  }

  if (asked_fields_only) page.field_indices.emplace(selected.begin(), selected.end());
  // A value index past its table fails the page, at the first such cell in
  // row order. The highest index of each field tells whether there is one.
  bool short_table = false;
  for (size_t at = 0; at < columns.size(); ++at) short_table |= needed[at] > columns[at].present;
  for (size_t k = 0; short_table && k < decoded; ++k) {
    for (size_t at = 0; at < columns.size(); ++at) {
      const uint32_t i = indices[k * columns.size() + at];
      if (i != kNoValue && i >= columns[at].present) {
        return fail("В строке " + std::to_string(record_number(k) + 1) + " отсутствует значение поля " +
                    columns[at].field->FieldName);
      }
    }
  }
  // Cells of a table read by position name their value in the page's list.
  for (size_t at = 0; any_by_position && at < columns.size(); ++at) {
    if (kept[at]) continue;
    const std::vector<uint32_t>& w = wanted[at];
    // Values one after another, as the rows at a table's start name them,
    // are found by their distance from the first.
    const bool dense = !w.empty() && w.back() - w.front() + 1 == w.size();
    for (size_t k = 0; k < decoded; ++k) {
      uint32_t& i = indices[k * columns.size() + at];
      if (i == kNoValue) continue;
      i = dense ? i - w.front() : static_cast<uint32_t>(std::ranges::lower_bound(w, i) - w.begin());
    }
  }
  // The cells are filled in place, a column at a time, so that the kind of
  // value changes seldom from one cell to the next: the asked fields by
  // index, nulls for the others.
  const size_t row_size = asked_fields_only ? columns.size() : field_count;
  // Every cell is written once: the columns' cells below, the others here.
  page.rows.reset_unwritten(row_size, decoded);
  std::span<PageCell> cells = page.rows.cells();
  if (columns.size() < row_size) {
    std::vector<bool> in_column(row_size, false);
    for (const Column& c : columns) in_column[c.index] = true;
    for (size_t position = 0; position < row_size; ++position) {
      if (in_column[position]) continue;
      for (size_t k = 0; k < decoded; ++k) cells[k * row_size + position] = PageCell{};
    }
  }
  NumberText scratch;  // where numbers are written out before the page keeps them
  for (size_t at = 0; at < columns.size(); ++at) {
    const Column& c = columns[at];
    const SymbolList& symbols = *c.symbols;
    const size_t position = asked_fields_only ? at : c.index;
    auto each_cell = [&](auto&& fill) {
      for (size_t k = 0; k < decoded; ++k) {
        const uint32_t i = indices[k * columns.size() + at];
        PageCell& cell = cells[k * row_size + position];
        cell = PageCell{};
        if (i != kNoValue) fill(cell, i);
      }
    };
    // A field of one kind of value, as most are, is written out without a
    // look at each value's kind, straight into the page's texts.
    if (c.format) {
      each_cell([&](PageCell& cell, uint32_t i) { page.rows.set(cell, formatted_cell(&*c.format, symbols[i])); });
    } else if (symbols.all_of_kind(SymbolKind::Int)) {
      each_cell([&](PageCell& cell, uint32_t i) {
        const auto value = static_cast<int32_t>(symbols.number_bits(i));
        constexpr size_t kRoom = 11;  // "-2147483648"
        char* text = page.rows.room(kRoom);
        cell.kind = CellKind::kInteger;
        cell.display = page.rows.kept(text, static_cast<size_t>(std::to_chars(text, text + kRoom, value).ptr - text));
        cell.numeric = static_cast<double>(value);
      });
    } else if (symbols.all_of_kind(SymbolKind::Double)) {
      each_cell([&](PageCell& cell, uint32_t i) {
        const double value = std::bit_cast<double>(symbols.number_bits(i));
        char* text = page.rows.room(kNumberTextRoom);
        cell.kind = CellKind::kNumber;
        cell.display = page.rows.kept(text, static_cast<size_t>(write_double_display(text, value) - text));
        if (std::isfinite(value)) cell.numeric = value;
      });
    } else if (symbols.all_of_kind(SymbolKind::Text)) {
      each_cell([&](PageCell& cell, uint32_t i) {
        cell.kind = CellKind::kText;
        cell.display = page.rows.keep(symbols.text(i));
      });
    } else {
      each_cell([&](PageCell& cell, uint32_t i) {
        std::string_view display;
        cell.kind = describe_cell(symbols[i], scratch, display, cell.numeric);
        cell.display = page.rows.keep(display);
      });
    }
  }
  if (failure) return pass_on(*failure);
  // The records were read before the tables; a check after the tables
  // covers them too.
  if (!loads.checked_file()) {
    if (Status same = check_read_unchanged(doc); !same) return pass_on(same.error());
  }
  loads.keep();
  return page;
}

}  // namespace dravo
