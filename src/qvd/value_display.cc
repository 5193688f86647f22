#include "qvd/value_display.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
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

std::string format_double_display(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits in scientific form, "-d.ddde-xx" at most 24
  // characters; laid out positionally below.
  char sci[32];
  const auto [sci_end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";  // cannot happen: the buffer holds any double
  std::string_view text(sci, static_cast<size_t>(sci_end - sci));

  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t e_at = text.find('e');
  std::string digits;
  digits.reserve(17);
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;  // the value is d.ddd × 10^exponent
  const std::string_view exp_text = text.substr(e_at + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exponent);

  const auto count = static_cast<int>(digits.size());
  std::string out;
  out.reserve(static_cast<size_t>(std::abs(exponent)) + digits.size() + 3);
  if (negative) out += '-';
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent >= count - 1) {
    out += digits;
    out.append(static_cast<size_t>(exponent - (count - 1)), '0');
  } else {
    const auto point = static_cast<size_t>(exponent + 1);
    out.append(digits, 0, point).append(".").append(digits, point);
  }
  return out;
}

CellValue cell_from_symbol(const std::optional<SymbolValue>& value) {
  if (!value) return CellValue{CellKind::kNull, {}, std::nullopt, std::nullopt};
  const SymbolValue& v = *value;
  switch (v.kind) {
    case SymbolKind::Int:
      return CellValue{CellKind::kInteger, std::to_string(v.integer), static_cast<double>(v.integer), std::nullopt};
    case SymbolKind::Double:
      return CellValue{CellKind::kNumber, format_double_display(v.number), finite_or_absent(v.number), std::nullopt};
    case SymbolKind::Text: return CellValue{CellKind::kText, std::string(v.text), std::nullopt, std::nullopt};
    case SymbolKind::DualInt:
      return CellValue{CellKind::kDual, std::string(v.text), static_cast<double>(v.integer), std::nullopt};
    case SymbolKind::DualDouble:
      return CellValue{CellKind::kDual, std::string(v.text), finite_or_absent(v.number), std::nullopt};
  }
  return CellValue{};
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
