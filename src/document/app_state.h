#pragma once
// The application state shared by the commands: the slot of the open
// document behind the document lock.

#include <memory>

#include "document/document_lock.h"
#include "document/open_document.h"

namespace dravo {

// Empty, or the one open document.
using DocumentSlot = BreakableLock<std::unique_ptr<OpenDocument>>;

struct AppState {
  // Workers hold their own share for the length of their work.
  std::shared_ptr<DocumentSlot> document_slot = std::make_shared<DocumentSlot>();
};

}  // namespace dravo
