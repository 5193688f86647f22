/*
 * Turns day counts into text and Excel codes through DateTimeFormat and compares the results with
 * tables of expected strings. A case names a format type and a Fmt, which number_format packs into
 * a QvdNumberFormat for DateTimeFormat::of; the result then gives the text of a number or the
 * Excel layout. The middle test works one level up, on formatted_cell, and looks at the cell's
 * display, stored text, kind and number.
 */
#include "qvd/number_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace dravo {
namespace {

QvdNumberFormat number_format(const char* type, const char* fmt) {
  QvdNumberFormat f;
  f.Type = type;
  f.Fmt = fmt;
  return f;
}

// Folds two outcomes into one nullopt: a format that of() refuses and a number that format()
// cannot show. A case expecting nullopt does not tell which of them happened.
std::optional<std::string> shown(const char* type, const char* fmt, double days) {
  const auto format = DateTimeFormat::of(number_format(type, fmt));
  if (!format) return std::nullopt;
  return format->format(days);
}

struct FormatCase {
  const char* type;
  const char* fmt;
  double days;
  std::optional<std::string> text;  // nullopt: shown as stored
};

TEST(DateTimeFormat, EveryTokenAndEdge) {
  // One millisecond as a part of a day. Near 45047 a double steps by less than a thousandth of
  // that, so 1999.4 ms still rounds down to 01.999; the extra quarter in the next case keeps
  // 1999.5 clear of the tie, and it rounds up to 02.000.
  const double ms = 1.0 / 86'400'000;
  // The lengths of January to August added to 44927 (2023-01-01) give 1 September. In an interval
  // the largest unit present takes the whole amount: 1.375 days is 33 hours, but with D it is 1
  // day and 09 hours, and -1/24 day under mm:ss is -60 minutes.
  const FormatCase cases[] = {
      {"DATE", "YYYY-MM-DD", 45047, "2023-05-01"},
      {"DATE", "YYYY-MM-DD", 0, "1899-12-30"},
      {"DATE", "YYYY-MM-DD", -1, "1899-12-29"},
      {"DATE", "DD.MM.YY", 44927, "01.01.23"},
      {"DATE", "D/M/YYYY", 45047, "1/5/2023"},
      {"DATE", "DD MMM YYYY WWW", 45047, "01 май 2023 пн"},
      {"DATE", "MMMM", 44927 + 31 + 28 + 31 + 30 + 31 + 30 + 31 + 31, "сентябрь"},
      {"DATE", "WWW", 0, "сб"},
      {"DATE", "WWW", 44927, "вс"},
      {"date", "yyyy-mm-dd", 45047.5, "2023-00-01"},  // lower-case m is the minute, as in hh:mm
      {"TIMESTAMP", "DD.MM.YYYY hh:mm:ss", 45047.75, "01.05.2023 18:00:00"},
      {"TIMESTAMP", "YYYY-MM-DD h:m:s", 45047 + (3600 + 2 * 60 + 3) / 86400.0, "2023-05-01 1:2:3"},
      {"TIMESTAMP", "hh:mm:ss.fff", 45047 + 1999.4 * ms, "00:00:01.999"},
      {"TIMESTAMP", "hh:mm:ss.fff", 45047 + 1999.5 * ms + ms / 4, "00:00:02.000"},
      {"TIMESTAMP", "YYYY-MM-DD hh:mm:ss", 45047 + 1999.4 * ms, "2023-05-01 00:00:01"},
      {"TIMESTAMP", "YYYY-MM-DD hh:mm:ss.fff", 45048 - 0.4 * ms, "2023-05-02 00:00:00.000"},
      {"TIMESTAMP", "YYYY-MM-DD hh:mm", -0.25, "1899-12-29 18:00"},
      {"TIME", "h:mm TT", 0.75, "6:00 PM"},
      {"TIME", "hh TT", 45047, "12 AM"},
      {"TIME", "hh:mm", 45047.5, "12:00"},
      {"INTERVAL", "hh:mm:ss", 1.375, "33:00:00"},
      {"INTERVAL", "D hh:mm", 1.375, "1 09:00"},
      {"INTERVAL", "mm:ss", -1.0 / 24, "-60:00"},
      {"INTERVAL", "YYYY hh", 1, std::nullopt},
      {"DATE", "YYYY-MM-DD", -693593, "0001-01-01"},
      {"DATE", "YYYY-MM-DD", -693594, std::nullopt},
      {"DATE", "YYYY-MM-DD", 2958465, "9999-12-31"},
      {"DATE", "YYYY-MM-DD", 2958466, std::nullopt},
      {"DATE", "YYYY-MM-DD", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {"DATE", "YYYY-MM-DD", std::numeric_limits<double>::infinity(), std::nullopt},
      {"DATE", "YYYY-MM-DD Q", 45047, std::nullopt},
      {"DATE", "YYYYY", 45047, std::nullopt},
      {"DATE", "WWWW", 45047, std::nullopt},
      {"DATE", "", 45047, "2023-05-01"},
      {"TIMESTAMP", "", 45047.75, "2023-05-01 18:00:00"},
      {"TIME", "", 0.75, "18:00:00"},
      {"INTERVAL", "", 1.375, "33:00:00"},
      {"DATE", "--", 45047, std::nullopt},
      {"DATE", "DD. MMMM YYYY г.", 45047, "01. май 2023 г."},
      {"NUMBER", "YYYY-MM-DD", 45047, std::nullopt},
      {"UNKNOWN", "YYYY-MM-DD", 45047, std::nullopt},
  };
  for (const FormatCase& c : cases) {
    // EXPECT, so that one wrong case does not hide those after it.
    EXPECT_EQ(shown(c.type, c.fmt, c.days), c.text) << c.type << " " << c.fmt << " " << c.days;
  }
}

TEST(DateTimeFormat, OnlyPlainNumbersAreFormatted) {
  const auto format = DateTimeFormat::of(number_format("DATE", "DD.MM.YYYY"));
  ASSERT_TRUE(format);
  const CellValue integer = formatted_cell(&*format, SymbolValue::make_int(45047));
  EXPECT_EQ(integer.kind, CellKind::kInteger);
  EXPECT_EQ(integer.display, "01.05.2023");
  EXPECT_EQ(integer.stored, "45047");
  EXPECT_EQ(integer.numeric, 45047.0);
  // The layout has no time token, so the half day is missing from the display and survives in the
  // stored text.
  const CellValue number = formatted_cell(&*format, SymbolValue::make_double(45047.5));
  EXPECT_EQ(number.display, "01.05.2023");
  EXPECT_EQ(number.stored, "45047.5");

  const CellValue dual = formatted_cell(&*format, SymbolValue::make_dual_int(45047, "1 мая"));
  EXPECT_EQ(dual.display, "1 мая");
  EXPECT_FALSE(dual.stored);
  EXPECT_EQ(formatted_cell(&*format, SymbolValue::make_text("45047")).display, "45047");
  EXPECT_EQ(formatted_cell(&*format, std::nullopt).kind, CellKind::kNull);
  // A finite number whose date lies far beyond year 9999 gets no formatted text, so the cell has
  // nothing to move to `stored`.
  const CellValue far = formatted_cell(&*format, SymbolValue::make_double(1e300));
  EXPECT_FALSE(far.stored);
  // A null format pointer stands for a field without a date layout.
  EXPECT_EQ(formatted_cell(nullptr, SymbolValue::make_int(45047)).display, "45047");
}

// An interval without days has its leading hours in brackets, which lets Excel count past 24.
// Quotes and # get a backslash because they have a meaning of their own in Excel codes.
TEST(DateTimeFormat, ExcelCodes) {
  const struct {
    const char* type;
    const char* fmt;
    const char* code;
  } cases[] = {
      {"DATE", "DD.MM.YYYY", "dd.mm.yyyy"},
      {"TIMESTAMP", "YYYY-MM-DD hh:mm:ss.fff", "yyyy-mm-dd hh:mm:ss.000"},
      {"DATE", "D MMMM YY WWW \"#\"", "d mmmm yy ddd \\\"\\#\\\""},
      {"TIME", "h:mm TT", "h:mm AM/PM"},
      {"INTERVAL", "hh:mm:ss", "[hh]:mm:ss"},
      {"INTERVAL", "D hh:mm", "d hh:mm"},
      // An empty Fmt: the codes the export gave such fields before the grid
      // showed them as dates.
      {"DATE", "", "yyyy-mm-dd"},
      {"TIMESTAMP", "", "yyyy-mm-dd hh:mm:ss"},
      {"TIME", "", "hh:mm:ss"},
      {"INTERVAL", "", "[h]:mm:ss"},
  };
  for (const auto& c : cases) {
    const auto format = DateTimeFormat::of(number_format(c.type, c.fmt));
    // ASSERT, because the next line dereferences the format.
    ASSERT_TRUE(format) << c.fmt;
    EXPECT_EQ(format->excel_code(), c.code) << c.fmt;
  }
}

}  // namespace
}  // namespace dravo
