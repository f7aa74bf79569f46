/*
 * Guards the list of replaced captures with one mutex held per call.
 */
#include "speech/capture_commands/state.h"
#include "base/mutex.h"

namespace quarl::capture_commands {

void Replaced::add(std::shared_ptr<Entry> entry) {
  base::MutexLock lock(mutex_);
  entries_.push_back(std::move(entry));
}

void Replaced::remove(const std::shared_ptr<Entry>& entry) {
  base::MutexLock lock(mutex_);
  entries_.remove(entry);
}

// A copy, so callers can lock and join entries without holding the list's mutex.
std::vector<std::shared_ptr<Replaced::Entry>> Replaced::all() const {
  base::MutexLock lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

}  // namespace quarl::capture_commands
