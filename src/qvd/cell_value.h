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
};

}  // namespace dravo
