/*
 * Parses decimal integers from header text and turns failures into messages for the user. One
 * template does the parsing for the three integer types; the store overloads call it through the
 * public parsers and add the element name and the raw text to the bare reason.
 */
#include "qvd/header_number.h"

#include <limits>
#include <type_traits>

#include "base/text.h"

namespace dravo {

namespace {

// The tests compare these texts word for word.
constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

// Digits are taken from the left and the first problem decides the
// reason: "99999999999x" overflows before it meets the 'x'.
template <class T>
Result<T> parse_integer(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  if (s.empty()) return fail(std::string(kEmpty));
  bool negative = false;
  // At most one sign is taken; a second one fails as a digit in the loop. For unsigned types '-'
  // is not taken at all, so even "-0" is an invalid digit.
  if (s.front() == '+') {
    s.remove_prefix(1);
  } else if (std::is_signed_v<T> && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  // A sign alone counts as an invalid digit, not as an empty string.
  if (s.empty()) return fail(std::string(kInvalidDigit));
  // For int32_t "-2147483648" the value reaches -214748364, then -2147483640, and subtracting 8
  // lands exactly on the minimum.
  T value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fail(std::string(kInvalidDigit));
    const T digit = static_cast<T>(c - '0');
    // Negative numbers are gathered below zero so that the type's minimum,
    // whose magnitude exceeds its maximum, still fits.
    if (__builtin_mul_overflow(value, T{10}, &value) ||
        (negative ? __builtin_sub_overflow(value, digit, &value)
                  : __builtin_add_overflow(value, digit, &value))) {
      return fail(std::string(negative ? kTooSmall : kTooLarge));
    }
  }
  return value;
}

}  // namespace

Result<uint64_t> parse_header_u64(std::string_view text) { return parse_integer<uint64_t>(text); }
Result<uint32_t> parse_header_u32(std::string_view text) { return parse_integer<uint32_t>(text); }
Result<int32_t> parse_header_i32(std::string_view text) { return parse_integer<int32_t>(text); }

std::string bad_header_number(std::string_view element, std::string_view text,
                              std::string_view reason) {
  std::string m = "Некорректное значение ";
  m.append(element).append("=").append(text).append(": ").append(reason);
  return m;
}

namespace {

// T is deduced from both `out` and `parse`, so a parser of another type does not compile. On
// failure `out` keeps its former value.
template <class T>
Status store(std::string_view element, std::string_view text, T& out, Result<T> (*parse)(std::string_view)) {
  auto v = parse(text);
  if (!v) return fail(bad_header_number(element, text, v.error()));
  out = *v;
  return {};
}

}  // namespace

Status store_header_number(std::string_view element, std::string_view text, uint64_t& out) {
  return store(element, text, out, parse_header_u64);
}

Status store_header_number(std::string_view element, std::string_view text, uint32_t& out) {
  return store(element, text, out, parse_header_u32);
}

Status store_header_number(std::string_view element, std::string_view text, int32_t& out) {
  return store(element, text, out, parse_header_i32);
}

}  // namespace dravo
