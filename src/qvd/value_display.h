#pragma once
// How stored values reach the user interface: as display cells, and as
// value keys, the texts that name one stored value in listings and filters.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvd/cell_value.h"
#include "qvd/symbol_list.h"

namespace dravo {

// The cell of a value, or the null cell for nullopt.
CellValue cell_from_symbol(const std::optional<SymbolValue>& value);

// Room for the display text of any number: the longest, of 5e-324 written
// out without an exponent, takes 327 characters with its sign.
inline constexpr size_t kNumberTextRoom = 336;
using NumberText = std::array<char, kNumberTextRoom>;

// The kind, display text and number of the cell of `value`, without a copy
// of its text: `display` views the value's own text, or `scratch` where a
// number is written out. A page copies the text once, where it keeps it.
CellKind describe_cell(const SymbolValue& value, NumberText& scratch, std::string_view& display,
                       std::optional<double>& numeric);

// Makes `cell` the cell of `value` in place, reusing the room its text
// already has.
void fill_cell(CellValue& cell, const SymbolValue& value);

// `count` null cells.
std::vector<CellValue> null_cells(size_t count);

// "null", "int:-7", "float:3ff8000000000000", "text:abc",
// "dual-int:3:Mar" or "dual-float:0000000000000000:zero". Doubles are keyed
// by their bit pattern, so a key never depends on number formatting and
// 0.0 and -0.0 stay apart.
std::string symbol_value_key(const std::optional<SymbolValue>& value);

// The shortest decimal digits that read back as exactly `value`, written
// positionally, never with an exponent: 1e21 is "1" and 21 zeros, 1e-7 is
// "0.0000001", 3.0 is "3", -0.0 is "-0". NaN is "NaN", infinities "inf"
// and "-inf".
std::string format_double_display(double value);
// The same text written at `out`, which has room for kNumberTextRoom
// characters; returns its end.
char* write_double_display(char* out, double value);

}  // namespace dravo
