#pragma once
// Every record that crosses the command interface. Each lives with the
// subsystem that produces it; encode.h writes them.

#include "catalog/catalog_records.h"
#include "document/qvd_summary.h"
#include "export/export_records.h"
#include "query/query_records.h"
#include "qvd/cell_value.h"

namespace dravo {

// A page written with every cell as an array, [kind code, display, numeric,
// stored], the last two only as far as needed (null for a missing number
// before a stored text): a third of the object form's size, which the
// window carries to the page and parses sooner. Codes follow CellKind.
struct PackedRowsPage {
  RowsPage page;
};

}  // namespace dravo
