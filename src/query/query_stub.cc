/*
 * Answers each of these query operations with a failure that names its command, touching neither
 * the file system nor the document slot, so callers receive an error instead of data.
 */
#include "query/query.h"

namespace dravo {

Result<QueryStatus> configure_query(FileSystem&, DocumentSlot&, const QueryRequest&) {
  return fail("Команда configure_query ещё не реализована");
}

Result<RowsPage> get_rows(FileSystem&, DocumentSlot&, uint64_t, uint64_t, const std::vector<uint64_t>&) {
  return fail("Команда get_rows ещё не реализована");
}

Result<FieldValuesPage> get_field_values(FileSystem&, DocumentSlot&, uint64_t, std::string_view, uint64_t) {
  return fail("Команда get_field_values ещё не реализована");
}

}  // namespace dravo
