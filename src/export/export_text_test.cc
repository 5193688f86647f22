// The small text rules of the writers: CSV quoting, Excel's cell and sheet
// name limits.

#include <gtest/gtest.h>

#include "export/csv_writer.h"
#include "export/xlsx_writer.h"

namespace dravo {
namespace {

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
  EXPECT_EQ(cut_to_utf16_units("абв", 2), "аб");
  // U+1F600 takes two units: it fits whole or not at all.
  EXPECT_EQ(cut_to_utf16_units("a\xF0\x9F\x98\x80", 2), "a");
  EXPECT_EQ(cut_to_utf16_units("a\xF0\x9F\x98\x80", 3), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_to_utf16_units(std::string(40'000, 'x'), kExcelMaxCellUnits).size(), 32'767u);
}

TEST(ExportText, SheetNamesKeepToWhatExcelAccepts) {
  EXPECT_EQ(excel_sheet_name("Sales"), "Sales");
  EXPECT_EQ(excel_sheet_name("a[b]:c*d?e/f\\g"), "a_b__c_d_e_f_g");
  EXPECT_EQ(excel_sheet_name("'quoted'"), "_quoted_");
  EXPECT_EQ(excel_sheet_name(""), "Данные");
  EXPECT_EQ(excel_sheet_name("History"), "Данные");
  EXPECT_EQ(excel_sheet_name(std::string(40, 'x')), std::string(31, 'x'));
  EXPECT_EQ(excel_sheet_name(std::string(20, 'x') + std::string("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ")),
            std::string(20, 'x') + std::string("ЖЖЖЖЖЖЖЖЖЖЖ"));
}

TEST(ExportText, ExcelLimitsAreToldBeforeWriting) {
  EXPECT_TRUE(check_excel_limits(1'048'575, 16'384).has_value());
  auto rows = check_excel_limits(1'048'576, 1);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(), "Excel вмещает не более 1 048 575 строк данных; отберите строки фильтром или выберите CSV");
  EXPECT_FALSE(check_excel_limits(1, 16'385).has_value());
}

}  // namespace
}  // namespace dravo
