/*
 * Checks the cells, keys and number texts made from stored values in three ways: tables of fixed
 * expectations, reading texts back with strtod, and comparison with a second, plainer layout
 * routine. The tables pin exact texts and bit patterns. The read-back test covers round trips but
 * would accept a text longer than needed, which the comparison with the shortest digits then
 * catches. That comparison takes its digits from std::to_chars, as the longer route of the display
 * does, so it mainly tests the quick route and the placing of digits.
 */
#include "qvd/value_display.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <functional>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace dravo {
namespace {

using V = SymbolValue;
constexpr double kInf = std::numeric_limits<double>::infinity();
// The sign matters in keys but not in display: negated, this gives a key starting with fff8 yet
// still shows as "NaN".
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ValueCase {
  std::optional<SymbolValue> value;
  CellKind kind;
  // Null skips the text check, as for 5e-324, whose 326 characters are built and compared in a
  // later test.
  const char* display;
  // Empty means the cell must carry no number, which holds for NaN and infinities as well as for
  // null and plain text.
  std::optional<double> numeric;
  // Also labels the row in failure messages.
  const char* key;
};

TEST(ValueDisplay, CellsAndKeys) {
  const ValueCase cases[] = {
      {std::nullopt, CellKind::kNull, "", std::nullopt, "null"},
      {V::make_int(0), CellKind::kInteger, "0", 0.0, "int:0"},
      {V::make_int(-7), CellKind::kInteger, "-7", -7.0, "int:-7"},
      {V::make_int(INT32_MIN), CellKind::kInteger, "-2147483648", -2147483648.0, "int:-2147483648"},
      {V::make_int(INT32_MAX), CellKind::kInteger, "2147483647", 2147483647.0, "int:2147483647"},
      {V::make_double(1.5), CellKind::kNumber, "1.5", 1.5, "float:3ff8000000000000"},
      {V::make_double(1.0), CellKind::kNumber, "1", 1.0, "float:3ff0000000000000"},
      {V::make_double(-0.0), CellKind::kNumber, "-0", -0.0, "float:8000000000000000"},
      {V::make_double(kNaN), CellKind::kNumber, "NaN", std::nullopt, "float:7ff8000000000000"},
      {V::make_double(-kInf), CellKind::kNumber, "-inf", std::nullopt, "float:fff0000000000000"},
      {V::make_double(5e-324), CellKind::kNumber, nullptr, 5e-324, "float:0000000000000001"},
      {V::make_text(""), CellKind::kText, "", std::nullopt, "text:"},
      {V::make_text("1"), CellKind::kText, "1", std::nullopt, "text:1"},
      {V::make_dual_int(3, "Mar"), CellKind::kDual, "Mar", 3.0, "dual-int:3:Mar"},
      {V::make_dual_int(1, "a:b"), CellKind::kDual, "a:b", 1.0, "dual-int:1:a:b"},
      {V::make_dual_double(0.0, "zero"), CellKind::kDual, "zero", 0.0,
       "dual-float:0000000000000000:zero"},
      {V::make_dual_double(kInf, "∞"), CellKind::kDual, "∞", std::nullopt,
       "dual-float:7ff0000000000000:∞"},
      {V::make_dual_double(-kNaN, ""), CellKind::kDual, "", std::nullopt,
       "dual-float:fff8000000000000:"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.key);
    const CellValue cell = cell_from_symbol(c.value);
    EXPECT_EQ(cell.kind, c.kind);
    if (c.display != nullptr) {
      EXPECT_EQ(cell.display, c.display);
    }
    // Stops the test on a mismatch, so the dereference of the cell's number below is reached only
    // when it exists.
    ASSERT_EQ(cell.numeric.has_value(), c.numeric.has_value());
    if (c.numeric) {
      // Compares bits because -0.0 == 0.0 would let a lost sign pass.
      EXPECT_EQ(std::bit_cast<uint64_t>(*cell.numeric), std::bit_cast<uint64_t>(*c.numeric));
    }
    EXPECT_EQ(symbol_value_key(c.value), c.key);
  }
}

// These cells are default-constructed, as is the one returned for nullopt, so this pins the
// defaults of CellValue.
TEST(ValueDisplay, NullCells) {
  EXPECT_TRUE(null_cells(0).empty());
  const auto cells = null_cells(3);
  ASSERT_EQ(cells.size(), 3u);
  for (const CellValue& cell : cells) {
    EXPECT_EQ(cell.kind, CellKind::kNull);
    EXPECT_EQ(cell.display, "");
    EXPECT_FALSE(cell.numeric.has_value());
  }
}

TEST(ValueDisplay, DoublesArePositionalShortestDecimals) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {-3.0, "-3"},
      {0.1, "0.1"},
      {-0.1, "-0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {2.0 / 3.0, "0.6666666666666666"},
      {123456.789, "123456.789"},
      {-123456.789, "-123456.789"},
      {1e15, "1000000000000000"},
      {1e21, "1" + std::string(21, '0')},
      {1.5e300, "15" + std::string(299, '0')},
      {1e-7, "0.0000001"},
      {-1.25e-5, "-0.0000125"},
      {9007199254740993.0, "9007199254740992"},
      {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {2.2250738585072014e-308, "0." + std::string(307, '0') + "22250738585072014"},  // DBL_MIN
      {DBL_MAX, "17976931348623157" + std::string(292, '0')},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_double_display(c.value), c.text);
  }
  // "0." plus 323 zeros plus "5" makes 326 characters; a minus sign makes 327.
  EXPECT_EQ(format_double_display(5e-324).size(), 326u);
  // The longest text of all, with room for it.
  EXPECT_EQ(format_double_display(-5e-324).size(), 327u);
  // The writer is given no length, so this constant alone must cover the longest text.
  EXPECT_LE(327u, kNumberTextRoom);
}

TEST(ValueDisplay, DoubleTextsReadBackExactlyAndNeverUseAnExponent) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> everyday(-1e6, 1e6);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns cover every magnitude; everyday values the
    // fractions people see.
    const double value = i % 2 == 0 ? std::bit_cast<double>(rng()) : everyday(rng);
    // Random bits with all exponent bits set are NaN or infinite, and a NaN need not come back
    // with the same bits.
    if (!std::isfinite(value)) continue;
    const std::string text = format_double_display(value);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    const double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(value)) << text;
  }
}


// The plain way to the same text: the shortest digits in scientific form,
// laid out positionally. The display takes a quicker way for most values.
std::string reference_display(double value) {
  char sci[32];
  const auto end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  std::string_view text(sci, static_cast<size_t>(end - sci));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  // Needs a finite value, since "inf" and "nan" have no exponent part; the callers below pass only
  // finite ones.
  const size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  // atoi takes the sign and leading zeros as they come: "-05" gives -5, "+21" gives 21.
  const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());
  const auto count = static_cast<int>(digits.size());
  if (exponent < 0) {
    // 1.25e-05 has digits 125 and exponent -5, so four zeros follow the point: 0.0000125.
    out.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(digits);
  } else if (exponent >= count - 1) {
    // 1.5e+300 has two digits, so 299 zeros fill it up to the units place.
    out.append(digits).append(static_cast<size_t>(exponent - (count - 1)), '0');
  } else {
    // 123456.789 has exponent 5, so six digits stand before the point.
    out.append(digits, 0, static_cast<size_t>(exponent + 1)).append(".").append(digits, static_cast<size_t>(exponent + 1));
  }
  return out;
}

TEST(ValueDisplay, DoubleTextsMatchThePlainLayoutOfTheShortestDigits) {
  std::mt19937_64 rng(5);
  auto decimals = [&](int k) { return std::pow(10.0, k); };
  // Each kind of value a few thousand times, around the quick way's limits:
  // few decimals, their neighbouring doubles, and sizes up to 2^51.
  const std::function<double()> kinds[] = {
      [&] { return std::bit_cast<double>(rng()); },
      [&] { return static_cast<double>(static_cast<int64_t>(rng() % 100'000'000'000)) / decimals(rng() % 8); },
      [&] {
        const double cents = static_cast<double>(rng() % 100'000) / 100.0;
        // Moves up to two doubles either way. The neighbour of 0.3 is 0.30000000000000004, which
        // the quick route must turn down. From zero, a step down wraps to a NaN pattern, which the
        // loop below skips.
        return std::bit_cast<double>(std::bit_cast<uint64_t>(cents) + rng() % 5 - 2);
      },
      [&] { return -static_cast<double>(rng() % (uint64_t{1} << 51)) / decimals(rng() % 7); },
      [&] { return static_cast<double>(rng() >> (rng() % 64)); },
  };
  for (const auto& next : kinds) {
    for (int i = 0; i < 40'000; ++i) {
      const double value = next();
      if (!std::isfinite(value)) continue;
      ASSERT_EQ(format_double_display(value), reference_display(value));
    }
  }
  // Whole parts at the ends of each way of writing them.
  for (double value : {0.0, -0.0, 1e-7, 0.001, 9.5, 10.0, 99.125, 100.0, -100.5, 999.75, 1000.0, 9999.5, 10000.0,
                       10000.25, 1125899906842623.0, 1125899906842624.0, 112589990684262.5}) {
    // The whole part changes its way of writing at 10, 100 and 10,000. The three largest values
    // pass 2^50 once multiplied by a million, so they take the longer route.
    EXPECT_EQ(format_double_display(value), reference_display(value));
  }
}

}  // namespace
}  // namespace dravo
