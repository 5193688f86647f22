#pragma once
// The application state shared by the commands: the slot of the open
// document behind the document lock.

#include <memory>
#include <mutex>

#include "document/document_lock.h"
#include "document/open_document.h"

namespace dravo {

// Empty, or the one open document.
using DocumentSlot = BreakableLock<std::unique_ptr<OpenDocument>>;

struct AppState {
  // Workers hold their own share for the length of their work.
  std::shared_ptr<DocumentSlot> document_slot = std::make_shared<DocumentSlot>();

  // The stop flag of the document in the slot, reachable without the
  // document lock, so that a close can stop the work that holds it.
  std::shared_ptr<StopFlag> current_stop() {
    std::lock_guard lock(stop_mutex_);
    return current_stop_;
  }
  void set_current_stop(std::shared_ptr<StopFlag> stop) {
    std::lock_guard lock(stop_mutex_);
    current_stop_ = std::move(stop);
  }

 private:
  std::mutex stop_mutex_;
  std::shared_ptr<StopFlag> current_stop_;
};

}  // namespace dravo
