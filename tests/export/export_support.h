#pragma once
// Shared by the export tests: a small QVD with every kind of value and the
// cells that trip writers up, opened into a document slot.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "document/app_state.h"
#include "export/export_result.h"
#include "query/query.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"

namespace dravo::testing {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A text of 100 KB, longer than an Excel cell.
inline std::string long_text() {
  std::string text;
  for (int i = 0; text.size() < 100'000; ++i) text += "абв" + std::to_string(i) + ' ';
  return text;
}

// Fields: 0 id (integers 1..rows), 1 amount (numbers, also -0, 1e21, NaN,
// infinity), 2 name (texts that need quoting, an empty text, a 100 KB
// text, and nulls), 3 dual (duals of both kinds), 4 day (integers with a
// DATE format), 5 same (one text in every row, no bits). Comments on the
// table and on each field, tags and number formats.
inline void write_sample(const std::filesystem::path& path, uint64_t rows = 12) {
  TableLayout layout;
  layout.name = "Продажи: 2024/Q1";
  layout.records = rows;
  std::vector<std::string> ids;
  for (uint64_t i = 1; i <= rows; ++i) ids.push_back(symbol_int(static_cast<int32_t>(i)));
  layout.fields.push_back({"id", ids, static_cast<uint32_t>(std::bit_width(rows)), 0, std::nullopt});
  layout.fields.push_back({"amount",
                           {symbol_double(1.5), symbol_double(-0.0), symbol_double(1e21),
                            symbol_double(std::nan("")), symbol_double(-INFINITY)},
                           3, 0, std::nullopt});
  layout.fields.push_back({"name; \"quoted\"",
                           {symbol_text("a;b"), symbol_text("say \"hi\""), symbol_text("cr\rlf\nx"),
                            symbol_text(" lead"), symbol_text("trail "), symbol_text(""), symbol_text(long_text()),
                            symbol_text("\x01" "ctl\ttab"), symbol_text("Ёлка, ель")},
                           4, -1, std::nullopt});
  layout.fields.push_back({"dual",
                           {symbol_dual_int(3, "Mar"), symbol_dual_double(0.5, "half"),
                            symbol_dual_int(45000, "2023-03-15")},
                           2, 0, std::nullopt});
  layout.fields.push_back({"day", {symbol_int(45000), symbol_int(45001)}, 1, 0, std::nullopt});
  layout.fields.push_back({"same", {symbol_text("same")}, 0, 0, std::nullopt});
  FixtureTable table = write_table(path, layout, [](uint64_t row, size_t field) -> uint64_t {
    switch (field) {
      case 0: return row;
      case 1: return row % 5;
      case 2: return row % 10;  // 0 is null
      case 3: return row % 3;
      case 4: return row % 2;
      default: return 0;
    }
  });
  // Number formats, tags and comments, which the writer above leaves plain.
  table.fields[1].number_format = {"REAL", "2", "1", "#'##0,00", ",", "'"};
  table.fields[4].number_format = {"DATE", "0", "0", "YYYY-MM-DD", ".", ","};
  table.fields[0].tags = {"$numeric", "$integer", "$key"};
  table.fields[2].tags = {"$text"};
  std::string header = header_xml(table);
  const std::string empty = "<Comment></Comment>";
  size_t field = 0;
  for (size_t at; (at = header.find(empty)) != std::string::npos; ++field) {
    const std::string text = field < table.fields.size() ? "О поле " + table.fields[field].name : "Таблица & <итог>";
    header.replace(at, empty.size(), "<Comment>" + xml_escape(text) + "</Comment>");
  }
  const std::string old = read_all(path);
  write_file(path, header, std::string_view(old).substr(old.find('\0') + 1));
}

// Fields Id (the integers 0 to rows - 1, `id_bits` wide) and One (a single
// text), each row naming its own Id and the text, but for two bad cells:
// Id names the missing `id_bad` in row `id_bad_row`, One the missing 3 in
// row `one_bad_row`.
inline void write_bad_cells(const Path& path, uint64_t rows, uint32_t id_bits, uint64_t id_bad, uint64_t id_bad_row,
                            uint64_t one_bad_row) {
  TableLayout layout;
  layout.records = rows;
  layout.fields = {{"Id", {}, id_bits, 0, {}}, {"One", {}, 2, 0, {}}};
  for (uint64_t i = 0; i < rows; ++i) layout.fields[0].symbols.push_back(symbol_int(static_cast<int32_t>(i)));
  layout.fields[1].symbols.push_back(symbol_text("x"));
  write_table(path, layout, [&](uint64_t row, size_t field) -> uint64_t {
    if (field == 0) return row == id_bad_row ? id_bad : row;
    return row == one_bad_row ? 3 : 0;
  });
}

inline void open_into(DocumentSlot& slot, const Path& path) {
  FileSystem& fs = os_file_system();
  auto identity = check_open_path(fs, path);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  auto doc = read_document(fs, path, *identity);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto guard = slot.lock();
  ASSERT_TRUE(guard.has_value());
  **guard = std::move(*doc);
}

// Every row of the current result, as the grid gets them.
inline std::vector<std::vector<CellValue>> grid_rows(DocumentSlot& slot, const std::vector<uint64_t>& fields,
                                                     bool field_formats = false) {
  std::vector<std::vector<CellValue>> rows;
  for (uint64_t offset = 0;;) {
    // Rows of every field, so that a field is found by its index.
    auto page = get_rows(os_file_system(), slot, offset, 1000, fields, {}, /*asked_fields_only=*/false, field_formats);
    EXPECT_TRUE(page.has_value()) << page.error();
    if (!page || page->rows.empty()) break;
    for (const auto& row : page->rows) {
      std::vector<CellValue> picked;
      for (uint64_t f : fields) {
        const PageCell& c = row[f];
        picked.emplace_back(c.kind, std::string(c.display), c.numeric,
                            c.stored ? std::optional<std::string>(*c.stored) : std::nullopt);
      }
      rows.push_back(std::move(picked));
    }
    offset += page->rows.size();
  }
  return rows;
}

// Cells as values that compare: kind, text and number.
using ComparableCell = std::tuple<CellKind, std::string, std::optional<double>>;
inline std::vector<std::vector<ComparableCell>> comparable(const std::vector<std::vector<CellValue>>& rows) {
  std::vector<std::vector<ComparableCell>> out;
  for (const auto& row : rows) {
    out.emplace_back();
    for (const CellValue& c : row) out.back().emplace_back(c.kind, c.display, c.numeric);
  }
  return out;
}

// One member of a zip file, through unzip.
inline std::string unzip(const Path& file, const char* member) {
  const std::string command = "unzip -p '" + file.native() + "' " + member;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

inline ExportRequest export_request(const Path& path, ExportFormat format, std::vector<uint64_t> fields) {
  ExportRequest r;
  r.path = path;
  r.format = format;
  r.field_indices = std::move(fields);
  return r;
}

}  // namespace dravo::testing
