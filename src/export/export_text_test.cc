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

TEST(ExportText, SheetNamesKeepToWhatExcelAccepts) {
  EXPECT_EQ(excel_sheet_name("Sales"), "Sales");
  // Each of the seven forbidden characters becomes its own underscore, hence two for "]:".
  EXPECT_EQ(excel_sheet_name("a[b]:c*d?e/f\\g"), "a_b__c_d_e_f_g");
  EXPECT_EQ(excel_sheet_name("'quoted'"), "_quoted_");
  EXPECT_EQ(excel_sheet_name(""), "Данные");
  EXPECT_EQ(excel_sheet_name("History"), "Данные");
  EXPECT_EQ(excel_sheet_name(std::string(40, 'x')), std::string(31, 'x'));
  // The limit of 31 counts units, not bytes: 20 + 11 letters stay, 42 bytes in all.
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
