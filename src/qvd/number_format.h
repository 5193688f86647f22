#pragma once
// Numbers shown as the dates, times and intervals a field's number format
// describes. Days are counted as Qlik counts them: day 0 is 1899-12-30 and
// the fraction is the time of day.

#include <optional>
#include <string>
#include <vector>

#include "qvd/cell_value.h"
#include "qvd/qvd_header.h"
#include "qvd/symbol_list.h"

namespace dravo {

class DateTimeFormat {
 public:
  enum class Token {
    kLiteral, kYear4, kYear2, kMonth, kMonth2, kMonthShort, kMonthLong, kDay, kDay2, kWeekday,
    kHour, kHour2, kMinute, kMinute2, kSecond, kSecond2, kMillis, kAmPm,
  };
  struct Piece {
    Token token = Token::kLiteral;
    std::string literal;
  };

  // The layout of a DATE, TIMESTAMP, TIME or INTERVAL format whose Fmt is
  // made of YYYY, YY, M, MM, MMM, MMMM, D, DD, WWW, h, hh, m, mm, s, ss,
  // fff and TT between other characters; an empty Fmt takes the type's
  // own (YYYY-MM-DD, YYYY-MM-DD hh:mm:ss, hh:mm:ss, h:mm:ss). nullopt for
  // any other type, or a Fmt without those tokens or with another letter,
  // so that the number shows as stored.
  static std::optional<DateTimeFormat> of(const QvdNumberFormat& format);

  // The text of `days`, or nullopt when it is not finite or its date lies
  // outside years 1 to 9999. Milliseconds are rounded; without fff the
  // seconds are cut, as a clock shows them.
  std::optional<std::string> format(double days) const;

  // The same layout in Excel's number format codes.
  std::string excel_code() const;

 private:
  std::vector<Piece> pieces_;
  bool interval_ = false;
  bool twelve_hour_ = false;
};

// The formatted text of a plain number (not a dual, which has its own
// text) under `format`; nullopt where it shows as stored.
std::optional<std::string> formatted_number(const DateTimeFormat* format, const SymbolValue& value);

// The cell of a value as `format` shows it: a formatted number keeps its
// kind and numeric part, and its stored text moves to `stored`.
CellValue formatted_cell(const DateTimeFormat* format, const std::optional<SymbolValue>& value);

}  // namespace dravo
