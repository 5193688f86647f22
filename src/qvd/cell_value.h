#pragma once
// One cell as the reader displays it. Members are declared in the
// order they are written on the wire.

#include <optional>
#include <string>

namespace dravo {

// The codes are written as they are in packed pages.
enum class CellKind { kNull = 0, kInteger = 1, kNumber = 2, kText = 3, kDual = 4 };

struct CellValue {
  CellKind kind = CellKind::kNull;
  std::string display;
  std::optional<double> numeric;  // left out when absent; finite when present
  // The number as stored when `display` shows it by the field's date or
  // time format; left out otherwise.
  std::optional<std::string> stored;
};

}  // namespace dravo
