// Writes the seed corpus of the query fuzzer: small valid tables of every
// value kind and field shape, and a few that are broken in their records.
// Usage: query_fuzz_seeds <folder>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"

namespace t = dravo::testing;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  int written = 0;
  // The callback gives the stored number for record r and field f, before the field's bias is
  // added; a sum below zero means null.
  auto write = [&](const char* name, const t::TableLayout& layout, const t::RawValue& raw) {
    t::write_table(folder / name, layout, raw);
    ++written;
  };

  t::TableLayout kinds;
  kinds.records = 12;
  kinds.fields.push_back({"City", {t::symbol_text("Москва"), t::symbol_text("Berlin"), t::symbol_text("null")}, 2, 0, {}});
  // Stored numbers 0 to 4 with bias -2 give indices -2 to 2, so two records in every five are null
  // and the rest reach all three symbols.
  kinds.fields.push_back({"Qty", {t::symbol_int(1), t::symbol_int(-2), t::symbol_int(3)}, 3, -2, {}});
  kinds.fields.push_back({"Price",
                          {t::symbol_double(2.5), t::symbol_double(-0.0), t::symbol_dual_int(3, "Mar"),
                           t::symbol_dual_double(0.0, "zero")},
                          2, 0, {}});
  kinds.fields.push_back({"Const", {t::symbol_text("only")}, 0, 0, {}});
  write("kinds.qvd", kinds, [](uint64_t r, size_t f) { return f == 1 ? r % 5 : r % 3; });

  t::TableLayout wide;
  wide.records = 5;
  wide.fields.push_back({"A", {t::symbol_text("a"), t::symbol_text("b")}, 3, -1, {}});
  // The full 64-bit width is paired with bias -5: stored 4, 5 and 6 become -1, 0 and 1, that is
  // null, 7 and 8.
  wide.fields.push_back({"Wide", {t::symbol_int(7), t::symbol_int(8)}, 64, -5, {}});
  write("wide.qvd", wide, [](uint64_t r, size_t f) { return f == 0 ? r % 3 : 4 + r % 3; });

  t::TableLayout empty;
  // The symbol table is filled although no record refers to it.
  empty.records = 0;
  empty.fields.push_back({"F", {t::symbol_text("x")}, 8, 0, {}});
  write("no-rows.qvd", empty, [](uint64_t, size_t) { return 0; });

  t::TableLayout bitless;
  bitless.records = 1000;
  bitless.fields.push_back({"F", {t::symbol_text("x")}, 0, 0, {}});
  // With no bits to store, the index is the bias alone: -1 makes N null in every record, while F
  // above stays at symbol 0.
  bitless.fields.push_back({"N", {}, 0, -1, {}});
  write("no-bits.qvd", bitless, [](uint64_t, size_t) { return 0; });

  t::TableLayout broken;
  broken.records = 4;
  broken.fields.push_back({"F", {t::symbol_text("x"), t::symbol_text("y")}, 3, 0, {}});
  // Record 2 stores 6, which fits in three bits but lies past the two symbols; the other records
  // stay valid.
  write("bad-index.qvd", broken, [](uint64_t r, size_t) { return r == 2 ? 6 : r % 2; });

  std::printf("%d seeds in %s\n", written, folder.c_str());
  return 0;
}
