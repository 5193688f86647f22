#pragma once
// One cell as the reader displays it. Members are declared in the
// order they are written on the wire.

#include <optional>
#include <string>

namespace dravo {

enum class CellKind { kNull, kInteger, kNumber, kText, kDual };

struct CellValue {
  CellKind kind = CellKind::kNull;
  std::string display;
  std::optional<double> numeric;  // left out when absent; finite when present
  // The number as stored when `display` shows it by the field's date or
  // time format; left out otherwise.
  std::optional<std::string> stored;
};

}  // namespace dravo
