/*
 * Checks the three header number parsers with one table of inputs, each paired with a value or an
 * exact failure reason. A helper turns the differently typed results into strings, so a single
 * loop can compare them.
 */
#include "qvd/header_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

namespace dravo {
namespace {

// Repeated here because the parser's own constants are local to its source file; a change of
// wording there fails these tests.
constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalid = "invalid digit found in string";
constexpr const char* kLarge = "number too large to fit in target type";
constexpr const char* kSmall = "number too small to fit in target type";

enum class Kind { u64, u32, i32 };

// Expected values name their type, int64_t or uint64_t, so that the variant picks the intended
// alternative.
struct NumberCase {
  Kind kind;
  const char* text;
  std::variant<int64_t, uint64_t, const char*> expected;  // a value or the reason
};

// Success becomes decimal text and failure passes its reason through unchanged.
Result<std::string> parse(Kind kind, std::string_view text) {
  auto show = [](auto r) -> Result<std::string> {
    if (!r) return fail(r.error());
    return std::to_string(*r);
  };
  switch (kind) {
    case Kind::u64: return show(parse_header_u64(text));
    case Kind::u32: return show(parse_header_u32(text));
    case Kind::i32: return show(parse_header_i32(text));
  }
  return fail("unreachable");
}

TEST(HeaderNumber, ParsesOrGivesTheReason) {
  using K = Kind;
  // The u64 maximum has 20 digits. "18446744073709551616" overflows when its last 6 is added,
  // while "184467440737095516150" equals the maximum after 20 digits and overflows in the next
  // multiplication by ten.
  const NumberCase cases[] = {
      {K::u64, "0", uint64_t{0}},
      {K::u64, "007", uint64_t{7}},
      {K::u64, "+42", uint64_t{42}},
      {K::u64, " \t42\r\n", uint64_t{42}},
      {K::u64, "\u00A0\u300042\u2028", uint64_t{42}},  // Unicode white space is trimmed too
      {K::u64, "18446744073709551615", uint64_t{18446744073709551615u}},
      {K::u64, "18446744073709551616", kLarge},
      {K::u64, "184467440737095516150", kLarge},
      {K::u64, "99999999999999999999x", kLarge},  // too large before the stray character
      {K::u64, "18446744073709551615x", kInvalid},  // still in range when 'x' comes
      {K::u64, "", kEmpty},
      {K::u64, " \u2003 ", kEmpty},
      {K::u64, "4 2", kInvalid},
      {K::u64, "-1", kInvalid},
      {K::u64, "-0", kInvalid},
      {K::u64, "+", kInvalid},
      {K::u64, "++1", kInvalid},
      {K::u64, "1e3", kInvalid},
      {K::u64, "0x10", kInvalid},
      {K::u64, "1,000", kInvalid},
      {K::u64, "1.0", kInvalid},
      {K::u64, "\u0663", kInvalid},  // a digit, but not an ASCII one
      {K::u64, "\uFEFF1", kInvalid},  // not white space
      {K::u32, "4294967295", uint64_t{4294967295u}},
      {K::u32, "4294967296", kLarge},
      {K::u32, "-1", kInvalid},
      {K::i32, "-2", int64_t{-2}},
      {K::i32, "+2", int64_t{2}},
      {K::i32, "-0", int64_t{0}},
      {K::i32, "2147483647", int64_t{2147483647}},
      {K::i32, "2147483648", kLarge},
      {K::i32, "-2147483648", int64_t{-2147483648LL}},
      {K::i32, "-2147483649", kSmall},
      {K::i32, "-99999999999x", kSmall},
      {K::i32, "-", kInvalid},
      {K::i32, "+", kInvalid},
      {K::i32, "+-1", kInvalid},
      {K::i32, "--1", kInvalid},
      {K::i32, "- 1", kInvalid},
      {K::i32, "", kEmpty},
  };
  for (const NumberCase& c : cases) {
    // The kind appears as its enumerator's number: 0 for u64, 1 for u32, 2 for i32.
    SCOPED_TRACE(std::string("\"") + c.text + "\" as " + std::to_string(static_cast<int>(c.kind)));
    auto got = parse(c.kind, c.text);
    // get_if gives null when a number is expected, which leads to the success branch.
    if (const char* const* reason = std::get_if<const char*>(&c.expected)) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error(), *reason);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      // visit compiles the lambda for each alternative, and to_string takes no const char*; the
      // first branch is there for that type, though a reason never gets this far.
      EXPECT_EQ(*got, std::visit([](auto v) -> std::string {
                  if constexpr (std::is_same_v<decltype(v), const char*>) return v;
                  else return std::to_string(v);
                }, c.expected));
    }
  }
}

}  // namespace
}  // namespace dravo
