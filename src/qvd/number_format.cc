/*
 * Turns the Type and Fmt of a QVD field into a list of tokens and literals, and uses that list to
 * print day counts as text or to build an Excel format code. DateTimeFormat::of does the parsing
 * once; format() and excel_code() then walk the same pieces. Intervals are printed as durations,
 * the other types as a calendar date and time of day. An empty optional means that no formatting
 * applies, and formatted_cell then leaves the cell as it was.
 */
#include "qvd/number_format.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "qvd/value_display.h"

namespace dravo {

namespace {

using Token = DateTimeFormat::Token;

constexpr int64_t kMillisPerDay = 86'400'000;
// Day 0 of the count is 1899-12-30, 25569 days before 1970-01-01.
constexpr int64_t kUnixEpochDay = 25'569;

// Indexed by month - 1.
constexpr std::array<std::string_view, 12> kMonthShort = {"янв", "фев", "мар", "апр", "май", "июн",
                                                          "июл", "авг", "сен", "окт", "ноя", "дек"};
constexpr std::array<std::string_view, 12> kMonthLong = {"январь", "февраль", "март",    "апрель",
                                                         "май",    "июнь",    "июль",    "август",
                                                         "сентябрь", "октябрь", "ноябрь", "декабрь"};
// From Monday.
constexpr std::array<std::string_view, 7> kWeekday = {"пн", "вт", "ср", "чт", "пт", "сб", "вс"};

// Bytes of non-ASCII UTF-8 characters are not letters here, so of() keeps them as literal text.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The token a run of `count` equal letters names, or nullopt. Month and
// minute differ only by case; the other letters are read in either case.
std::optional<Token> token_of(char letter, size_t count) {
  switch (letter) {
    // `count` is at least 1, since a run starts with its own letter; that keeps the index in
    // range.
    case 'M': {
      constexpr Token months[] = {Token::kMonth, Token::kMonth2, Token::kMonthShort, Token::kMonthLong};
      if (count <= 4) return months[count - 1];
      return std::nullopt;
    }
    case 'm':
      if (count <= 2) return count == 1 ? Token::kMinute : Token::kMinute2;
      return std::nullopt;
    default: break;
  }
  switch (lower(letter)) {
    case 'y':
      if (count == 4) return Token::kYear4;
      if (count == 2) return Token::kYear2;
      return std::nullopt;
    case 'd':
      if (count <= 2) return count == 1 ? Token::kDay : Token::kDay2;
      return std::nullopt;
    case 'w': return count == 3 ? std::optional(Token::kWeekday) : std::nullopt;
    case 'h':
      if (count <= 2) return count == 1 ? Token::kHour : Token::kHour2;
      return std::nullopt;
    case 's':
      if (count <= 2) return count == 1 ? Token::kSecond : Token::kSecond2;
      return std::nullopt;
    case 'f': return count == 3 ? std::optional(Token::kMillis) : std::nullopt;
    case 't': return count == 2 ? std::optional(Token::kAmPm) : std::nullopt;
    default: return std::nullopt;
  }
}

// Days are left out on purpose of the check in of(): a duration can count days, but has no year,
// month or weekday.
bool is_calendar(Token t) {
  switch (t) {
    case Token::kYear4:
    case Token::kYear2:
    case Token::kMonth:
    case Token::kMonth2:
    case Token::kMonthShort:
    case Token::kMonthLong:
    case Token::kWeekday: return true;
    default: return false;
  }
}

// Pads with zeros up to `width` and never cuts: 7 at width 2 gives 07, 123 stays 123. Callers pass
// values that are not negative, as a minus sign would count as a digit and end up behind the
// zeros.
void append_number(std::string& out, int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
  out += digits;
}

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// The proleptic Gregorian date `days` after 1970-01-01.
CivilDate civil_from_days(int64_t days) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last and does not
  // shift the months before it. For 1970-01-01 this gives 719,468: era 4, year 369 of the era, day
  // 306 of that year, month index 10, so 1 January.
  days += 719'468;
  // An era is 400 years, or 146,097 days. The correction for negative days makes the division
  // round down.
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const int64_t doe = days - era * 146'097;
  // Takes out the leap days gathered so far, so that dividing by 365 gives the year of the era, 0
  // to 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on have 153 days together (31, 30, 31, 30, 31), which lets integer
  // arithmetic find the month without a table.
  const int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the added 1.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// C++ division truncates toward zero; this rounds down instead, so -1 millisecond falls on day -1
// and not on day 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

// Gives nullopt for a Type outside the four known ones, for a letter run that names no token, and
// for a layout without a token. One unknown run rejects the whole layout.
std::optional<DateTimeFormat> DateTimeFormat::of(const QvdNumberFormat& format) {
  const std::string_view type = format.Type;
  const bool interval = equals_ignoring_case(type, "INTERVAL");
  if (!interval && !equals_ignoring_case(type, "DATE") && !equals_ignoring_case(type, "TIMESTAMP") &&
      !equals_ignoring_case(type, "TIME")) {
    return std::nullopt;
  }
  DateTimeFormat result;
  result.interval_ = interval;
  // Writers leave Fmt empty where the field keeps its reader's default
  // layout; ours is the one the Excel export gives such a field.
  const std::string_view fmt = !format.Fmt.empty()                     ? std::string_view(format.Fmt)
                               : interval                             ? "h:mm:ss"
                               : equals_ignoring_case(type, "DATE")   ? "YYYY-MM-DD"
                               : equals_ignoring_case(type, "TIME")   ? "hh:mm:ss"
                                                                      : "YYYY-MM-DD hh:mm:ss";
  bool any_token = false;
  for (size_t i = 0; i < fmt.size();) {
    const char c = fmt[i];
    // Neighbouring bytes gather in one literal piece, which also keeps a multi-byte character
    // together. This needs a default Piece to be a kLiteral.
    if (!is_ascii_letter(c)) {
      if (result.pieces_.empty() || result.pieces_.back().token != Token::kLiteral) result.pieces_.push_back({});
      result.pieces_.back().literal += c;
      ++i;
      continue;
    }
    // A run ends where the letter or its case changes, so "hhMM" splits into hours and months
    // without a separator.
    size_t run = 1;
    while (i + run < fmt.size() && fmt[i + run] == c) ++run;
    const auto token = token_of(c, run);
    // A duration has no calendar: its largest unit counts the whole.
    if (!token || (interval && is_calendar(*token))) return std::nullopt;
    // Holds for the whole layout: hours written before the mark turn to the twelve-hour clock too.
    if (*token == Token::kAmPm) result.twelve_hour_ = true;
    result.pieces_.push_back({*token, {}});
    any_token = true;
    i += run;
  }
  // A layout of punctuation alone would print the same text for any value.
  if (!any_token) return std::nullopt;
  return result;
}

// `days` is a day count whose fraction is the time of day, or a length in days for an interval.
std::optional<std::string> DateTimeFormat::format(double days) const {
  if (!std::isfinite(days)) return std::nullopt;
  // Rounding comes before the split into units, so they share one whole number: 59.9996 seconds
  // carry into the next minute instead of printing as 60.
  const double millis_real = std::round(days * static_cast<double>(kMillisPerDay));
  // Years 1 to 9999 lie well inside this.
  if (std::fabs(millis_real) > 1e15) return std::nullopt;
  // The two checks above keep this cast defined; NaN or a value beyond int64_t would not be.
  int64_t millis = static_cast<int64_t>(millis_real);
  std::string out;
  if (interval_) {
    // The sign goes before the first piece and the units work on the magnitude: -0.5 days as
    // "h:mm" gives "-12:00".
    if (millis < 0) {
      out += '-';
      millis = -millis;
    }
    // The largest unit shown takes what the units above it would hold.
    int rank = 4;  // 0 days, 1 hours, 2 minutes, 3 seconds, 4 none
    // A pass of its own, because the largest unit may stand anywhere in the layout and must be
    // known before the first one is printed.
    for (const Piece& p : pieces_) {
      switch (p.token) {
        case Token::kDay:
        case Token::kDay2: rank = 0; break;
        case Token::kHour:
        case Token::kHour2: rank = std::min(rank, 1); break;
        case Token::kMinute:
        case Token::kMinute2: rank = std::min(rank, 2); break;
        case Token::kSecond:
        case Token::kSecond2: rank = std::min(rank, 3); break;
        default: break;
      }
    }
    // 1.5 days are 129,600 seconds. With "h:mm:ss" hours are the largest unit and the text is
    // "36:00:00"; with "D hh:mm" the day takes 24 of them, giving "1 12:00".
    const int64_t whole_seconds = millis / 1000;
    const int64_t day = whole_seconds / 86'400;
    const int64_t hour = rank < 1 ? whole_seconds / 3600 % 24 : whole_seconds / 3600;
    const int64_t minute = rank < 2 ? whole_seconds / 60 % 60 : whole_seconds / 60;
    const int64_t second = rank < 3 ? whole_seconds % 60 : whole_seconds;
    for (const Piece& p : pieces_) {
      switch (p.token) {
        case Token::kLiteral: out += p.literal; break;
        case Token::kDay: append_number(out, day, 1); break;
        case Token::kDay2: append_number(out, day, 2); break;
        case Token::kHour: append_number(out, hour, 1); break;
        case Token::kHour2: append_number(out, hour, 2); break;
        case Token::kMinute: append_number(out, minute, 1); break;
        case Token::kMinute2: append_number(out, minute, 2); break;
        case Token::kSecond: append_number(out, second, 1); break;
        case Token::kSecond2: append_number(out, second, 2); break;
        case Token::kMillis: append_number(out, millis % 1000, 3); break;
        case Token::kAmPm: out += (whole_seconds / 3600 % 24) < 12 ? "AM" : "PM"; break;
        // Calendar tokens cannot occur here, as of() refuses them for intervals.
        default: break;
      }
    }
    return out;
  }

  // Rounding down keeps the time of day between 0 and a day for negative counts as well: -0.25 is
  // day -1 at 18:00, that is 1899-12-29 18:00.
  const int64_t day_number = floor_div(millis, kMillisPerDay);
  const int64_t of_day = millis - day_number * kMillisPerDay;
  // Day 45,292 is 19,723 days after 1970-01-01, which is 2024-01-01.
  const CivilDate date = civil_from_days(day_number - kUnixEpochDay);
  // Keeps the four-digit year at four digits and free of a sign.
  if (date.year < 1 || date.year > 9999) return std::nullopt;
  // The remainder can be negative for days before 1970, so 7 is added first; 3 is Thursday's index
  // from Monday. For 19,723 the remainder is 4, and (4 + 7 + 3) % 7 is 0, a Monday.
  const int64_t weekday = ((day_number - kUnixEpochDay) % 7 + 7 + 3) % 7;  // 1970-01-01 was a Thursday
  const int64_t hour24 = of_day / 3'600'000;
  // Midnight and noon both show 12, and 13 shows 1; the AM or PM mark is taken from `hour24`.
  const int64_t hour = twelve_hour_ ? (hour24 % 12 == 0 ? 12 : hour24 % 12) : hour24;
  const int64_t minute = of_day / 60'000 % 60;
  const int64_t second = of_day / 1000 % 60;
  for (const Piece& p : pieces_) {
    switch (p.token) {
      case Token::kLiteral: out += p.literal; break;
      case Token::kYear4: append_number(out, date.year, 4); break;
      case Token::kYear2: append_number(out, date.year % 100, 2); break;
      case Token::kMonth: append_number(out, date.month, 1); break;
      case Token::kMonth2: append_number(out, date.month, 2); break;
      case Token::kMonthShort: out += kMonthShort[static_cast<size_t>(date.month - 1)]; break;
      case Token::kMonthLong: out += kMonthLong[static_cast<size_t>(date.month - 1)]; break;
      case Token::kDay: append_number(out, date.day, 1); break;
      case Token::kDay2: append_number(out, date.day, 2); break;
      case Token::kWeekday: out += kWeekday[static_cast<size_t>(weekday)]; break;
      case Token::kHour: append_number(out, hour, 1); break;
      case Token::kHour2: append_number(out, hour, 2); break;
      case Token::kMinute: append_number(out, minute, 1); break;
      case Token::kMinute2: append_number(out, minute, 2); break;
      case Token::kSecond: append_number(out, second, 1); break;
      case Token::kSecond2: append_number(out, second, 2); break;
      case Token::kMillis: append_number(out, of_day % 1000, 3); break;
      case Token::kAmPm: out += hour24 < 12 ? "AM" : "PM"; break;
    }
  }
  return out;
}

// Translates the pieces in order; the interval layout "h:mm:ss" becomes "[h]:mm:ss".
std::string DateTimeFormat::excel_code() const {
  std::string out;
  // Set by the first unit in written order, days included, so the hours after a day count stay
  // without brackets.
  bool largest_done = false;
  auto unit = [&](const char* plain, const char* bracketed) {
    // A duration's largest unit runs past its cycle, as [h] does in Excel.
    out += interval_ && !largest_done ? bracketed : plain;
    largest_done = true;
  };
  for (const Piece& p : pieces_) {
    switch (p.token) {
      case Token::kLiteral:
        // Excel shows these as they are; any other ASCII character is
        // escaped so that none reads as a code.
        for (char c : p.literal) {
          // Bytes from 0x80 up pass unescaped, as a backslash between them would split a UTF-8
          // character. The cast matters where char is signed: those bytes would be negative and
          // pass for ASCII.
          if (static_cast<unsigned char>(c) < 0x80 && std::string_view(" -/:.,()").find(c) == std::string_view::npos) {
            out += '\\';
          }
          out += c;
        }
        break;
      case Token::kYear4: out += "yyyy"; break;
      case Token::kYear2: out += "yy"; break;
      // Excel uses the same letter for months and minutes and reads it as minutes next to hours or
      // seconds, so both tokens may give the same code.
      case Token::kMonth: out += "m"; break;
      case Token::kMonth2: out += "mm"; break;
      case Token::kMonthShort: out += "mmm"; break;
      case Token::kMonthLong: out += "mmmm"; break;
      case Token::kDay: unit("d", "d"); break;
      case Token::kDay2: unit("dd", "dd"); break;
      case Token::kWeekday: out += "ddd"; break;
      case Token::kHour: unit("h", "[h]"); break;
      case Token::kHour2: unit("hh", "[hh]"); break;
      case Token::kMinute: unit("m", "[m]"); break;
      case Token::kMinute2: unit("mm", "[mm]"); break;
      case Token::kSecond: unit("s", "[s]"); break;
      case Token::kSecond2: unit("ss", "[ss]"); break;
      case Token::kMillis:
        // Excel shows fractions of a second only right after the seconds.
        if (!out.empty() && out.back() == '.') out.pop_back();
        // Brings its own dot, so "ss.fff" gives "ss.000" with one dot.
        out += ".000";
        break;
      // In Excel this code itself switches the hours to the twelve-hour clock, as `twelve_hour_`
      // does in format().
      case Token::kAmPm: out += "AM/PM"; break;
    }
  }
  return out;
}

// Whole and fractional numbers take the same path, a whole one being midnight of its day. Other
// kinds of symbol give nullopt, as does a null `format`.
std::optional<std::string> formatted_number(const DateTimeFormat* format, const SymbolValue& value) {
  if (format == nullptr) return std::nullopt;
  switch (value.kind) {
    case SymbolKind::Int: return format->format(static_cast<double>(value.integer));
    case SymbolKind::Double: return format->format(value.number);
    default: return std::nullopt;
  }
}

// Starts from the plain cell and replaces its text only if formatting succeeds, so a value out of
// range still shows as it would without a format.
CellValue formatted_cell(const DateTimeFormat* format, const std::optional<SymbolValue>& value) {
  CellValue cell = cell_from_symbol(value);
  if (!value) return cell;
  if (auto text = formatted_number(format, *value)) {
    // The plain text must move to `stored` before `display` is overwritten, or it would be lost.
    cell.stored = std::move(cell.display);
    cell.display = std::move(*text);
  }
  return cell;
}

}  // namespace dravo
