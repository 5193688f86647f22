/*
 * Declares one write_json overload per record type and a helper that turns a record into text. The
 * overload is picked by the record's static type, so wrapping a RowsPage in PackedRowsPage is what
 * selects the shorter cell form.
 */
#pragma once
// Writes answer records as JSON, member by member in wire order.

#include <string>

#include "base/json_writer.h"
#include "commands/records.h"
#include "commands/task_table.h"

namespace dravo {

void write_json(JsonWriter& w, const FieldNumberFormat& v);
void write_json(JsonWriter& w, const FieldSummary& v);
void write_json(JsonWriter& w, const QvdSummary& v);
void write_json(JsonWriter& w, const PageCell& v);
void write_json(JsonWriter& w, const RowsPage& v);
void write_json(JsonWriter& w, const PackedRowsPage& v);
void write_json(JsonWriter& w, const FieldValueOption& v);
void write_json(JsonWriter& w, const FieldValuesPage& v);
void write_json(JsonWriter& w, const ValueCount& v);
void write_json(JsonWriter& w, const HistogramBin& v);
void write_json(JsonWriter& w, const FieldProfile& v);
void write_json(JsonWriter& w, const QueryStatus& v);
void write_json(JsonWriter& w, const CatalogFolder& v);
void write_json(JsonWriter& w, const CatalogEntry& v);
void write_json(JsonWriter& w, const CatalogIssue& v);
void write_json(JsonWriter& w, const CatalogResult& v);
void write_json(JsonWriter& w, const ScanProgress& v);
void write_json(JsonWriter& w, const TaskProgress& v);
void write_json(JsonWriter& w, const ExportSummary& v);

// One record as one JSON text.
template <class Record>
std::string to_json(const Record& record) {
  std::string out;
  // The writer fills the string it is given, so the string must be declared before it and outlive
  // it.
  JsonWriter w(out);
  write_json(w, record);
  return out;
}

}  // namespace dravo
