#pragma once
// Every record that crosses the command interface. Each lives with the
// subsystem that produces it; encode.h writes them.

#include "catalog/catalog_records.h"
#include "document/qvd_summary.h"
#include "export/export_records.h"
#include "query/query_records.h"
#include "qvd/cell_value.h"
