/*
 * Fails every call with one fixed message, reading no folder and sending no progress.
 */
#include "catalog/catalog.h"

namespace dravo {

Result<CatalogResult> scan_catalog(FileSystem&, const Path&, const std::string&, const ProgressSink&) {
  return fail("Команда scan_qvd_folder ещё не реализована");
}

}  // namespace dravo
