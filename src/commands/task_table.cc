/*
 * Keeps a stop flag for each running call: enter adds it, cancel requests those under an id, and
 * destroying the Running removes it.
 */
#include "commands/task_table.h"

namespace dravo {

TaskTable::Running::~Running() {
  std::lock_guard lock(table_.mutex_);
  table_.entries_.erase(entry_);
}

std::unique_ptr<TaskTable::Running> TaskTable::enter(std::string id) {
  auto flag = std::make_shared<StopFlag>();
  std::lock_guard lock(mutex_);
  return std::make_unique<Running>(*this, entries_.emplace(std::move(id), std::move(flag)));
}

void TaskTable::cancel(std::string_view id) {
  // Held through the loop, so no ending call can erase an entry being visited.
  std::lock_guard lock(mutex_);
  auto [first, last] = entries_.equal_range(id);
  for (auto it = first; it != last; ++it) it->second->request();
}

size_t TaskTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace dravo
