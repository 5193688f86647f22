/*
 * Writes answer records as JSON objects by calling a JsonWriter in a fixed order of members.
 * Records that hold other records write a key and then call the overload for the inner type, which
 * supplies the value. Absent data is handled in two ways: some texts are written as null, while
 * other optional members are left out together with their key. Pages of rows come in two forms,
 * with cells as objects or as short arrays, which share the code around the cells.
 */
#include "commands/encode.h"

namespace dravo {

namespace {

// The key is written in either case, so a reader finds the member even when there is no text. An
// empty string is still a text and comes out as "", not null.
void optional_text(JsonWriter& w, const char* key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

template <class T>
void list(JsonWriter& w, const char* key, const std::vector<T>& items) {
  w.key(key).begin_array();
  for (const T& item : items) {
    // Strings go straight to the writer, since write_json has no overload for them; if constexpr
    // drops the other branch so that it is not compiled for strings. Other element types need a
    // write_json overload. An empty vector gives [].
    if constexpr (std::is_same_v<T, std::string>) {
      w.string(item);
    } else {
      write_json(w, item);
    }
  }
  w.end_array();
}

// These words are part of the wire format for cells written as objects; the packed form sends the
// enum's number instead. A new kind needs its own case here, or it would go out as "null".
const char* kind_name(CellKind kind) {
  switch (kind) {
    case CellKind::kNull: return "null";
    case CellKind::kInteger: return "integer";
    case CellKind::kNumber: return "number";
    case CellKind::kText: return "text";
    case CellKind::kDual: return "dual";
  }
  return "null";
}

}  // namespace

void write_json(JsonWriter& w, const FieldNumberFormat& v) {
  w.begin_object();
  w.key("type").string(v.type);
  w.key("nDec").string(v.n_dec);
  w.key("useThou").string(v.use_thou);
  w.key("fmt").string(v.fmt);
  w.key("dec").string(v.dec);
  w.key("thou").string(v.thou);
  w.end_object();
}

void write_json(JsonWriter& w, const FieldSummary& v) {
  w.begin_object();
  w.key("index").u64(v.index);
  w.key("name").string(v.name);
  w.key("bitOffset").u64(v.bit_offset);
  w.key("bitWidth").u64(v.bit_width);
  // The bias may be negative, so it is the one number in this record written as signed.
  w.key("bias").i64(v.bias);
  w.key("symbolCount").u64(v.symbol_count);
  w.key("offset").u64(v.offset);
  w.key("length").u64(v.length);
  // The key must be followed by exactly one value, and the nested call provides it as a whole
  // object.
  w.key("numberFormat");
  write_json(w, v.number_format);
  list(w, "tags", v.tags);
  w.end_object();
}

void write_json(JsonWriter& w, const QvdSummary& v) {
  w.begin_object();
  w.key("path").string(v.path);
  w.key("fileName").string(v.file_name);
  w.key("tableName").string(v.table_name);
  optional_text(w, "creatorDoc", v.creator_doc);
  optional_text(w, "createUtcTime", v.create_utc_time);
  optional_text(w, "buildNo", v.build_no);
  w.key("fileSize").u64(v.file_size);
  w.key("headerSize").u64(v.header_size);
  w.key("recordByteSize").u64(v.record_byte_size);
  w.key("rowCount").u64(v.row_count);
  w.key("rowBlockOffset").u64(v.row_block_offset);
  w.key("rowBlockLength").u64(v.row_block_length);
  w.key("fieldCount").u64(v.field_count);
  list(w, "fields", v.fields);
  // Unlike the three texts above that become null, the raw header disappears with its key when it
  // is not set.
  if (v.raw_header) w.key("rawHeader").string(*v.raw_header);
  w.end_object();
}

void write_json(JsonWriter& w, const PageCell& v) {
  w.begin_object();
  w.key("kind").string(kind_name(v.kind));
  w.key("display").string(v.display);
  // The number and the stored text are independent of each other: a cell whose display is "NaN"
  // can have stored text and no number. Readers must go by the key, not by the count of members.
  if (v.numeric) w.key("numeric").f64(*v.numeric);
  if (v.stored) w.key("stored").string(*v.stored);
  w.end_object();
}

namespace {

// Writes everything of a page except the inside of its cells. write_cell is called once per cell
// within an open row array and must write exactly one complete value, or the row's nesting breaks.
template <class WriteCell>
void write_page(JsonWriter& w, const RowsPage& v, WriteCell write_cell) {
  w.begin_object();
  w.key("offset").u64(v.offset);
  w.key("limit").u64(v.limit);
  w.key("total").u64(v.total);
  // Not set and empty differ: without a list the member is left out, while an empty list is
  // written as []. The indices keep the order they are held in.
  if (v.field_indices) {
    w.key("fieldIndices").begin_array();
    for (uint64_t index : *v.field_indices) w.u64(index);
    w.end_array();
  }
  w.key("rows").begin_array();
  for (const auto& row : v.rows) {
    w.begin_array();
    for (const PageCell& cell : row) write_cell(cell);
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

void write_json(JsonWriter& w, const RowsPage& v) {
  write_page(w, v, [&w](const PageCell& cell) { write_json(w, cell); });
}

void write_json(JsonWriter& w, const PackedRowsPage& v) {
  write_page(w, v.page, [&w](const PageCell& cell) {
    w.begin_array();
    // The enum's numeric value goes on the wire, so reordering CellKind or inserting a kind in the
    // middle changes what existing readers see.
    w.u64(static_cast<uint64_t>(cell.kind));
    w.string(cell.display);
    if (cell.numeric) {
      w.f64(*cell.numeric);
    } else if (cell.stored) {
      w.null();
    }
    if (cell.stored) w.string(*cell.stored);
    w.end_array();
  });
}

void write_json(JsonWriter& w, const FieldValueOption& v) {
  w.begin_object();
  w.key("key").string(v.key);
  w.key("label").string(v.label);
  // The count is left out when it is not known, whereas a count of 0 is written. ValueCount below
  // has the same shape but always carries its count.
  if (v.count) w.key("count").u64(*v.count);
  w.end_object();
}

void write_json(JsonWriter& w, const ValueCount& v) {
  w.begin_object();
  w.key("key").string(v.key);
  w.key("label").string(v.label);
  w.key("count").u64(v.count);
  w.end_object();
}

void write_json(JsonWriter& w, const HistogramBin& v) {
  w.begin_object();
  w.key("from").f64(v.from);
  w.key("to").f64(v.to);
  w.key("count").u64(v.count);
  // The bounds stay numbers in any case; the labels are an addition and stand in an object of
  // their own, so their from and to do not clash with the numeric ones.
  if (v.labels) {
    w.key("labels").begin_object();
    w.key("from").string(v.labels->from);
    w.key("to").string(v.labels->to);
    w.end_object();
  }
  w.end_object();
}

void write_json(JsonWriter& w, const FieldProfile& v) {
  w.begin_object();
  w.key("fieldIndex").u64(v.field_index);
  w.key("rows").u64(v.rows);
  w.key("nullCount").u64(v.null_count);
  w.key("distinctCount").u64(v.distinct_count);
  list(w, "topValues", v.top_values);
  // The numeric and textLength parts are tested separately, so a profile can carry either, both or
  // neither.
  if (v.numeric) {
    const NumericProfile& n = *v.numeric;
    w.key("numeric").begin_object();
    w.key("count").u64(n.count);
    w.key("min").f64(n.min);
    w.key("max").f64(n.max);
    w.key("mean").f64(n.mean);
    w.key("p25").f64(n.p25);
    w.key("p50").f64(n.p50);
    w.key("p75").f64(n.p75);
    list(w, "histogram", n.histogram);
    // The labels are present or absent as a whole: all six texts are written, each under the same
    // name as the number it belongs to.
    if (n.labels) {
      w.key("labels").begin_object();
      w.key("min").string(n.labels->min);
      w.key("max").string(n.labels->max);
      w.key("mean").string(n.labels->mean);
      w.key("p25").string(n.labels->p25);
      w.key("p50").string(n.labels->p50);
      w.key("p75").string(n.labels->p75);
      w.end_object();
    }
    w.end_object();
  }
  if (v.text_length) {
    w.key("textLength").begin_object();
    w.key("min").u64(v.text_length->min);
    w.key("max").u64(v.text_length->max);
    w.key("mean").f64(v.text_length->mean);
    w.end_object();
  }
  w.end_object();
}

void write_json(JsonWriter& w, const FieldValuesPage& v) {
  w.begin_object();
  list(w, "values", v.values);
  w.key("hasMore").boolean(v.has_more);
  w.end_object();
}

void write_json(JsonWriter& w, const QueryStatus& v) {
  w.begin_object();
  w.key("total").u64(v.total);
  w.key("sourceTotal").u64(v.source_total);
  w.key("filtered").boolean(v.filtered);
  w.key("loadMode").string(v.load_mode);
  // Tests for presence, so a lead field with index 0 is written too.
  if (v.lead_field_index) w.key("leadFieldIndex").u64(*v.lead_field_index);
  w.end_object();
}

void write_json(JsonWriter& w, const CatalogFolder& v) {
  w.begin_object();
  w.key("path").string(v.path);
  w.key("relativePath").string(v.relative_path);
  w.key("name").string(v.name);
  w.end_object();
}

void write_json(JsonWriter& w, const CatalogEntry& v) {
  w.begin_object();
  w.key("path").string(v.path);
  w.key("fileName").string(v.file_name);
  w.key("relativePath").string(v.relative_path);
  w.key("folder").string(v.folder);
  w.key("tableName").string(v.table_name);
  optional_text(w, "creatorDoc", v.creator_doc);
  optional_text(w, "createUtcTime", v.create_utc_time);
  optional_text(w, "buildNo", v.build_no);
  w.key("fileSize").u64(v.file_size);
  w.key("headerSize").u64(v.header_size);
  w.key("rowCount").u64(v.row_count);
  w.key("fieldCount").u64(v.field_count);
  list(w, "fieldNames", v.field_names);
  w.end_object();
}

void write_json(JsonWriter& w, const CatalogIssue& v) {
  w.begin_object();
  w.key("path").string(v.path);
  w.key("message").string(v.message);
  w.end_object();
}

void write_json(JsonWriter& w, const CatalogResult& v) {
  w.begin_object();
  w.key("rootPath").string(v.root_path);
  w.key("rootName").string(v.root_name);
  list(w, "folders", v.folders);
  list(w, "qvds", v.qvds);
  list(w, "issues", v.issues);
  w.end_object();
}

void write_json(JsonWriter& w, const ScanProgress& v) {
  w.begin_object();
  w.key("scanId").string(v.scan_id);
  w.key("rootPath").string(v.root_path);
  w.key("stage").string(v.stage);
  w.key("discoveredQvds").u64(v.discovered_qvds);
  w.key("processedQvds").u64(v.processed_qvds);
  w.key("foldersScanned").u64(v.folders_scanned);
  w.key("issueCount").u64(v.issue_count);
  w.key("currentDirectory").string(v.current_directory);
  w.end_object();
}

void write_json(JsonWriter& w, const TaskProgress& v) {
  w.begin_object();
  w.key("taskId").string(v.task_id);
  w.key("phase").string(v.phase);
  w.key("done").u64(v.done);
  w.key("total").u64(v.total);
  w.end_object();
}

void write_json(JsonWriter& w, const ExportSummary& v) {
  w.begin_object();
  w.key("path").string(v.path);
  w.key("format").string(v.format);
  w.key("rows").u64(v.rows);
  w.key("fields").u64(v.fields);
  w.key("bytes").u64(v.bytes);
  // A set count of 0 still appears in the answer; the member is missing only when no count was
  // given.
  if (v.truncated_cells) w.key("truncatedCells").u64(*v.truncated_cells);
  w.end_object();
}

}  // namespace dravo
