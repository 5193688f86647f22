/*
 * Answers each save with an error, reading and writing no file.
 */
#include "save/save_document.h"

namespace dravo {

Result<std::unique_ptr<OpenDocument>> save_document(FileSystem&, const SaveSnapshot&, const Path&, std::string_view) {
  return fail("Сохранение ещё не реализовано");
}

}  // namespace dravo
