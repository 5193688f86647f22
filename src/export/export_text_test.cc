// The small text rules of the writers: CSV quoting, Excel's cell and sheet
// name limits.

#include <gtest/gtest.h>

#include "export/csv_writer.h"
#include "export/xlsx_writer.h"

namespace dravo {
namespace {

// Values rendered once read back as each cell renders alone, in every
// layout: slots of 8, 16 and 32 bytes, and texts back to back.
TEST(ExportText, RenderedColumnsHoldEachCellAsItIsWrittenAlone) {
  // Lengths as written, quotes included, sit on both sides of each slot size: 7, 15 and 31 bytes
  // still fit slots of 8, 16 and 32, while 16 bytes already need 32. With the separator ';', "a;b"
  // takes 5 bytes and the eight bytes of say "hi" take 12.
  const std::vector<std::string> texts = {"", "7 bytes", "say \"hi\"", "a;b", "15 bytes long!!", "exactly 16 bytes",
                                          std::string(30, 'x'), std::string(31, 'y'), std::string(300, 'z')};
  struct Case {
    size_t values;  // the first this many texts
    // What slot() must report; 0 means the texts lie back to back.
    size_t slot;
  };
  for (const Case c : {Case{2, 8}, Case{5, 16}, Case{6, 32}, Case{7, 32}, Case{8, 32}, Case{9, 0}}) {
    SymbolList symbols;
    for (size_t i = 0; i < c.values; ++i) symbols.push_text(texts[i]);
    symbols.push_int(-42);
    symbols.push_double(0.5);
    symbols.push_dual_int(3, "Mar");
    // The lowest int takes 11 characters, so it would spoil the case that expects slots of 8. It
    // is written as a subtraction because 2147483648 does not fit an int.
    if (c.slot != 8 && c.slot != 16) {
      symbols.push_int(-2147483647 - 1);
      symbols.push_double(0.1 + 0.2);
    }
    QvdFieldHeader field;
    ExportColumn column{0, &field, &symbols, std::nullopt, {}};
    RenderedColumn rendered;
    auto done = rendered.render(column, ';', 1 << 20, {});
    ASSERT_TRUE(done.has_value() && *done) << c.values;
    EXPECT_EQ(rendered.slot(), c.slot) << c.values;
    for (size_t i = 0; i < symbols.size(); ++i) {
      std::string alone;
      append_csv_cell(alone, column, symbols[i], ';');
      EXPECT_EQ(rendered.cell(i), alone) << c.values << " values, value " << i;
    }
  }
}

TEST(ExportText, RenderingGivesUpBeyondItsLimitAndStopsWhenAsked) {
  SymbolList symbols;
  // 0 to 9999 take 10 + 180 + 2700 + 36000 = 38890 digits, more than the first limit of 30000.
  for (int i = 0; i < 10000; ++i) symbols.push_int(i);
  QvdFieldHeader field;
  ExportColumn column{0, &field, &symbols, std::nullopt, {}};
  RenderedColumn rendered;
  auto done = rendered.render(column, ';', 30000, {});
  // Giving up is no error: the result holds false, whereas a stop leaves it without a value.
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(*done);
  // An empty string may report its built-in room as capacity, so the bound is that and not 0.
  EXPECT_LE(rendered.bytes(), std::string().capacity());
  // Texts fit but slots beside them do not: the texts stay back to back.
  done = rendered.render(column, ';', 120000, {});
  ASSERT_TRUE(done.has_value() && *done);
  EXPECT_EQ(rendered.slot(), 0u);
  EXPECT_EQ(rendered.cell(9999), "9999");

  // The flag is raised before the call and the limit is ample, so only the stop can end this
  // rendering.
  auto flag = std::make_shared<StopFlag>();
  flag->request();
  done = rendered.render(column, ';', 1 << 20, StopCheck(flag));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), kCancelledMessage);
}

// A separator, quote, CR, LF, or a space at either end forces quotes, and inner quotes are
// doubled: a lone quote becomes four. Only the separator in use counts, so "a;b" stays bare under
// ','.
TEST(ExportText, CsvFieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    std::string cell;
    char separator;
    std::string written;
  };
  const Case cases[] = {
      {"plain", ';', "plain"},
      {"", ';', ""},
      {"a;b", ';', "\"a;b\""},
      {"a;b", ',', "a;b"},
      {"a,b", ',', "\"a,b\""},
      {"a\tb", '\t', "\"a\tb\""},
      {"say \"hi\"", ';', "\"say \"\"hi\"\"\""},
      {"\"", ';', "\"\"\"\""},
      {"line\r\nnext", ';', "\"line\r\nnext\""},
      {"cr\ronly", ';', "\"cr\ronly\""},
      {" lead", ';', "\" lead\""},
      {"trail ", ';', "\"trail \""},
      {"mid dle", ';', "mid dle"},
      {"Ёлка", ';', "Ёлка"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_csv_field(out, c.cell, c.separator);
    EXPECT_EQ(out, c.written) << c.cell;
  }
}

TEST(ExportText, ExcelCellsAreCutByUtf16UnitsNeverInsideACharacter) {
  EXPECT_EQ(cut_to_utf16_units("abc", 2), "ab");
  // Each Cyrillic letter is two bytes but one unit, so four bytes remain.
  EXPECT_EQ(cut_to_utf16_units("абв", 2), "аб");
  // U+1F600 takes two units: it fits whole or not at all.
  EXPECT_EQ(cut_to_utf16_units("a\xF0\x9F\x98\x80", 2), "a");
  EXPECT_EQ(cut_to_utf16_units("a\xF0\x9F\x98\x80", 3), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_to_utf16_units(std::string(40'000, 'x'), kExcelMaxCellUnits).size(), 32'767u);
}

// Excel reads "_xHHHH_" in a cell as the character HHHH: such a run keeps
// its seven characters only with its underscore escaped. The library
// escapes control characters itself.
TEST(ExportText, ExcelCellTextsEscapeWhatExcelWouldReadAsAnEscape) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"a_x000D_b", "a_x005F_x000D_b"},
      {"_x0041_", "_x005F_x0041_"},
      {"_x00aF_", "_x005F_x00aF_"},
      {"_x005F_", "_x005F_x005F_"},
      {"__x0041_", "__x005F_x0041_"},
      {"_x_x0041_", "_x_x005F_x0041_"},
      {"_x0041__x0042_", "_x005F_x0041__x005F_x0042_"},
      // Not a run: too short, not hex, no closing underscore, a capital X.
      {"_x041_ _x00G1_ _x0041 _X0041_ _", "_x041_ _x00G1_ _x0041 _X0041_ _"},
      // The library's escape of the control character would close the run;
      // tab and line feed it leaves as they are.
      {"_x1234\x01 _x1234\r _x1234\t _x1234\n", "_x005F_x1234\x01 _x005F_x1234\r _x1234\t _x1234\n"},
      {"Ёлка_x", "Ёлка_x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out = "kept|";
    append_excel_text(out, c.text);
    EXPECT_EQ(out, "kept|" + c.written) << c.text;
  }
}

// The cut to Excel's limit counts the text's own characters and comes
// before the escapes; only where the library would refuse the escaped
// text is it cut shorter.
TEST(ExportText, ExcelCellTextsAreCutBeforeTheyAreEscaped) {
  const size_t max = kExcelMaxCellUnits;
  const std::string as = std::string(max - 7, 'a');
  struct Case {
    const char* name;
    std::string value;
    std::string cell;
  };
  const Case cases[] = {
      {"control characters, escaped by the library", std::string(max, '\x01'), std::string(max, '\x01')},
      {"a run cut open", std::string(max - 2, 'a') + "_x000D_", std::string(max - 2, 'a') + "_x"},
      {"a run that escaped passes the library's limit", as + "_x000D_", as + "_"},
      {"a long one, cut then shortened", "Ж_x0041_" + std::string(max, 'b'),
       "Ж_x005F_x0041_" + std::string(max - 8 - 6, 'b')},
      {"a run whose escape just fits", "_x0041_" + std::string(max - 13, 'b'),
       "_x005F_x0041_" + std::string(max - 13, 'b')},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    const size_t kept = excel_cell_text(c.value, out);
    EXPECT_TRUE(out == c.cell) << c.name << ": " << out.size() << " bytes, ending "
                               << out.substr(out.size() - std::min<size_t>(out.size(), 16));
    EXPECT_EQ(kept, c.cell.find("_x005F_") == std::string::npos ? c.cell.size() : c.cell.size() - 6) << c.name;
  }
}

TEST(ExportText, SheetNamesKeepToWhatExcelAccepts) {
  EXPECT_EQ(excel_sheet_name("Sales"), "Sales");
  EXPECT_EQ(excel_sheet_name("a[b]:c*d?e/f\\g"), "a_b__c_d_e_f_g");
  EXPECT_EQ(excel_sheet_name("'quoted'"), "_quoted_");
  EXPECT_EQ(excel_sheet_name("a\x01" "b\tc\rd"), "a_b_c_d");
  EXPECT_EQ(excel_sheet_name(""), "Данные");
  EXPECT_EQ(excel_sheet_name("History"), "Данные");
  EXPECT_EQ(excel_sheet_name(std::string(40, 'x')), std::string(31, 'x'));
  EXPECT_EQ(excel_sheet_name(std::string(20, 'x') + std::string("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ")),
            std::string(20, 'x') + std::string("ЖЖЖЖЖЖЖЖЖЖЖ"));
}

TEST(ExportText, ExcelLimitsAreToldBeforeWriting) {
  // The header row takes one of the sheet's 1,048,576 rows.
  EXPECT_TRUE(check_excel_limits(1'048'575, 16'384).has_value());
  auto rows = check_excel_limits(1'048'576, 1);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(), "Excel вмещает не более 1 048 575 строк данных; отберите строки фильтром или выберите CSV");
  EXPECT_FALSE(check_excel_limits(1, 16'385).has_value());
}

}  // namespace
}  // namespace dravo
