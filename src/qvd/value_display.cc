#include "qvd/value_display.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdint>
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

// Values with at most six decimals and under 2^50 in their last digit, as
// amounts and prices mostly are: value == n / 10^k for the smallest such k,
// which is then exactly the shortest text that reads back as the value
// (the gap between two doubles there is far below 10^-k, so no other text
// of k decimals or fewer reads back as it), appended to `out`. False, with
// nothing appended, when the value is not of that kind.
bool append_few_decimals(std::string& out, double value) {
  static constexpr double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  constexpr double kLimit = 1125899906842624.0;  // 2^50
  const double magnitude = std::fabs(value);
  // One look first: a value of six decimals or fewer times 10^6 lies within
  // a few units in the last place of a whole number. Most other values fail
  // here and cost no more than this.
  const double millionths = magnitude * kPowers[6];
  if (!(millionths < kLimit) || std::fabs(millionths - std::nearbyint(millionths)) > millionths * 0x1p-50) {
    return false;
  }
  // The fewest decimals: the millionths without their trailing zeros. A
  // smaller count of decimals that reads back would end the millionths in
  // zeros, and one with more would read back at this count too (the same
  // quotient, the same rounding).
  auto scaled = static_cast<uint64_t>(std::nearbyint(millionths));
  int k = 6;
  while (k > 0 && scaled % 10 == 0) {
    scaled /= 10;
    --k;
  }
  if (static_cast<double>(scaled) / kPowers[k] != magnitude) return false;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, scaled).ptr;
  const auto count = static_cast<int>(end - digits);
  out.reserve(out.size() + static_cast<size_t>(std::max(count, k + 1) + 2));
  if (std::signbit(value)) out += '-';
  if (k == 0) {
    out.append(digits, end);
  } else if (count <= k) {
    out.append("0.").append(static_cast<size_t>(k - count), '0').append(digits, end);
  } else {
    out.append(digits, end - k).append(1, '.').append(end - k, end);
  }
  return true;
}

// Appends the display text of `value` to `out`.
void append_double_display(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (append_few_decimals(out, value)) return;

  // Shortest round-trip digits in scientific form, "-d.ddde-xx" at most 24
  // characters; laid out positionally below. Built on the stack and copied
  // once: a page formats thousands of numbers.
  char sci[32];
  const auto [sci_end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (ec != std::errc()) {  // cannot happen: the buffer holds any double
    out += "NaN";
    return;
  }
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

  const std::string_view shown(digits, static_cast<size_t>(count));
  // The exact length, so that a short text stays in the string itself.
  const int length = (negative ? 1 : 0) + (exponent < 0                ? 1 - exponent + count
                                           : exponent >= count - 1 ? exponent + 1
                                                                   : count + 1);
  out.reserve(out.size() + static_cast<size_t>(length));
  if (negative) out += '-';
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += shown;
  } else if (exponent >= count - 1) {
    out += shown;
    out.append(static_cast<size_t>(exponent - (count - 1)), '0');
  } else {
    const auto point = static_cast<size_t>(exponent + 1);
    out.append(shown.substr(0, point)).append(1, '.').append(shown.substr(point));
  }
}

}  // namespace

std::string format_double_display(double value) {
  std::string out;
  append_double_display(out, value);
  return out;
}

CellKind describe_cell(const SymbolValue& v, std::string& scratch, std::string_view& display,
                       std::optional<double>& numeric) {
  switch (v.kind) {
    case SymbolKind::Int: {
      // At most 11 characters: the text stays inside the string.
      char digits[12];
      scratch.assign(digits, std::to_chars(digits, digits + sizeof digits, v.integer).ptr);
      display = scratch;
      numeric = static_cast<double>(v.integer);
      return CellKind::kInteger;
    }
    case SymbolKind::Double:
      scratch.clear();
      append_double_display(scratch, v.number);
      display = scratch;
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
  std::string_view display;
  // A number is written straight into the cell's own text.
  cell.kind = describe_cell(v, cell.display, display, cell.numeric);
  if (display.data() != cell.display.data()) cell.display.assign(display);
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
