#pragma once
// How every query operation begins: the document lock, an open document,
// and the check that its file is still the one it describes.

#include "base/file_system.h"
#include "base/result.h"
#include "document/app_state.h"

namespace dravo {

struct DocumentAccess {
  DocumentSlot::Guard guard;
  OpenDocument& document;
};

inline Result<DocumentAccess> access_document(FileSystem& fs, DocumentSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (!**guard) return fail(kNoDocumentMessage);
  OpenDocument& doc = ***guard;
  if (Status unchanged = check_document_unchanged(fs, doc); !unchanged) return std::unexpected(std::move(unchanged.error()));
  return DocumentAccess{std::move(*guard), doc};
}

}  // namespace dravo
