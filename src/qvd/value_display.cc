#include "qvd/value_display.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

namespace dravo {

namespace {

std::optional<double> finite_or_absent(double d) {
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

void append_bits_hex(std::string& out, double d) {
  char digits[16];
  uint64_t bits = std::bit_cast<uint64_t>(d);
  for (int i = 15; i >= 0; --i, bits >>= 4) digits[i] = "0123456789abcdef"[bits & 0xF];
  out.append(digits, sizeof digits);
}

}  // namespace

namespace {

// Writes `count` copies of `c` at `out`; returns the end.
char* fill_chars(char* out, size_t count, char c) {
  std::memset(out, c, count);
  return out + count;
}

char* copy_chars(char* out, const char* begin, const char* end) {
  const auto count = static_cast<size_t>(end - begin);
  std::memcpy(out, begin, count);
  return out + count;
}

// Values with at most six decimals and under 2^50 in their last digit, as
// amounts and prices mostly are: value == n / 10^k for the smallest such k,
// which is then exactly the shortest text that reads back as the value
// (the gap between two doubles there is far below 10^-k, so no other text
// of k decimals or fewer reads back as it), written at `out`; returns the
// end. Null, with nothing written, when the value is not of that kind.
char* write_few_decimals(char* out, double value) {
  static constexpr double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  constexpr double kLimit = 1125899906842624.0;  // 2^50
  const double magnitude = std::fabs(value);
  // One look first: a value of six decimals or fewer times 10^6 lies within
  // a few units in the last place of a whole number. Most other values fail
  // here and cost no more than this.
  const double millionths = magnitude * kPowers[6];
  if (!(millionths < kLimit)) return nullptr;
  // The nearest whole number, halves to even: below 2^50 adding a half is
  // exact.
  // Signed: below 2^50 the machine converts either way in one step.
  auto scaled = static_cast<int64_t>(millionths + 0.5);
  if ((scaled & 1) != 0 && static_cast<double>(scaled) - millionths == 0.5) --scaled;
  if (std::fabs(millionths - static_cast<double>(scaled)) > millionths * 0x1p-50) return nullptr;
  // The fewest decimals are the millionths without their trailing zeros.
  // n / 10^k and the same number with zeros added are one rational, which
  // the division rounds alike, so the millionths tell whether it reads back.
  if (static_cast<double>(scaled) / kPowers[6] != magnitude) return nullptr;
  if (std::signbit(value)) *out++ = '-';
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  const auto whole = static_cast<uint64_t>(scaled) / 1'000'000;
  const auto fraction = static_cast<uint32_t>(static_cast<uint64_t>(scaled) % 1'000'000);
  if (whole < 10) {
    *out++ = static_cast<char>('0' + whole);
  } else if (whole < 100) {
    std::memcpy(out, kPairs + 2 * whole, 2);
    out += 2;
  } else if (whole < 10'000) {
    // Two pairs, the first of them less its leading zero below 1000.
    const auto high = static_cast<uint32_t>(whole / 100);
    const auto low = static_cast<uint32_t>(whole % 100);
    const size_t skip = high < 10 ? 1 : 0;
    std::memcpy(out, kPairs + 2 * high + skip, 2);
    out += 2 - skip;
    std::memcpy(out, kPairs + 2 * low, 2);
    out += 2;
  } else {
    out = std::to_chars(out, out + 16, whole).ptr;
  }
  if (fraction == 0) return out;
  // The six digits as three pairs; the last pair that is not 00 ends the
  // text, less its own zero at the end if it has one.
  const uint32_t high = fraction / 10'000;
  const uint32_t rest = fraction % 10'000;
  const uint32_t middle = rest / 100;
  const uint32_t low = rest % 100;
  *out++ = '.';
  std::memcpy(out, kPairs + 2 * high, 2);
  std::memcpy(out + 2, kPairs + 2 * middle, 2);
  std::memcpy(out + 4, kPairs + 2 * low, 2);
  const uint32_t last = low != 0 ? low : middle != 0 ? middle : high;
  const size_t digits = (low != 0 ? 6 : middle != 0 ? 4 : 2) - (last % 10 == 0 ? 1 : 0);
  return out + digits;
}

char* write_text(char* out, std::string_view text) { return copy_chars(out, text.data(), text.data() + text.size()); }

}  // namespace

char* write_double_display(char* out, double value) {
  if (std::isnan(value)) return write_text(out, "NaN");
  if (std::isinf(value)) return write_text(out, value < 0 ? "-inf" : "inf");
  if (char* end = write_few_decimals(out, value)) return end;

  // Shortest round-trip digits in scientific form, "-d.ddde-xx" at most 24
  // characters; laid out positionally below.
  char sci[32];
  const auto [sci_end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (ec != std::errc()) return write_text(out, "NaN");  // cannot happen: the buffer holds any double
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // past 'e'
  const bool exponent_negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int exponent = 0;  // the value is d.ddd × 10^exponent
  std::from_chars(p, sci_end, exponent);
  if (exponent_negative) exponent = -exponent;

  if (negative) *out++ = '-';
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    out = fill_chars(out, static_cast<size_t>(-exponent - 1), '0');
    return copy_chars(out, digits, digits + count);
  }
  if (exponent >= count - 1) {
    out = copy_chars(out, digits, digits + count);
    return fill_chars(out, static_cast<size_t>(exponent - (count - 1)), '0');
  }
  const auto point = static_cast<ptrdiff_t>(exponent + 1);
  out = copy_chars(out, digits, digits + point);
  *out++ = '.';
  return copy_chars(out, digits + point, digits + count);
}

std::string format_double_display(double value) {
  char text[kNumberTextRoom];
  return std::string(text, write_double_display(text, value));
}

CellKind describe_cell(const SymbolValue& v, NumberText& scratch, std::string_view& display,
                       std::optional<double>& numeric) {
  char* const text = scratch.data();
  switch (v.kind) {
    case SymbolKind::Int:
      display = {text, std::to_chars(text, text + scratch.size(), v.integer).ptr};
      numeric = static_cast<double>(v.integer);
      return CellKind::kInteger;
    case SymbolKind::Double:
      display = {text, write_double_display(text, v.number)};
      numeric = finite_or_absent(v.number);
      return CellKind::kNumber;
    case SymbolKind::Text:
      display = v.text;
      numeric.reset();
      return CellKind::kText;
    case SymbolKind::DualInt:
      display = v.text;
      numeric = static_cast<double>(v.integer);
      return CellKind::kDual;
    case SymbolKind::DualDouble:
      display = v.text;
      numeric = finite_or_absent(v.number);
      return CellKind::kDual;
  }
  display = {};
  numeric.reset();
  return CellKind::kNull;
}

void fill_cell(CellValue& cell, const SymbolValue& v) {
  NumberText scratch;
  std::string_view display;
  cell.kind = describe_cell(v, scratch, display, cell.numeric);
  cell.display.assign(display);
  cell.stored.reset();
}

CellValue cell_from_symbol(const std::optional<SymbolValue>& value) {
  CellValue cell;
  if (value) fill_cell(cell, *value);
  return cell;
}

std::vector<CellValue> null_cells(size_t count) { return std::vector<CellValue>(count); }

std::string symbol_value_key(const std::optional<SymbolValue>& value) {
  if (!value) return "null";
  const SymbolValue& v = *value;
  std::string key;
  switch (v.kind) {
    case SymbolKind::Int: return "int:" + std::to_string(v.integer);
    case SymbolKind::Double:
      key = "float:";
      append_bits_hex(key, v.number);
      return key;
    case SymbolKind::Text: return key.append("text:").append(v.text);
    case SymbolKind::DualInt:
      return key.append("dual-int:").append(std::to_string(v.integer)).append(":").append(v.text);
    case SymbolKind::DualDouble:
      key = "dual-float:";
      append_bits_hex(key, v.number);
      return key.append(":").append(v.text);
  }
  return key;
}

}  // namespace dravo
