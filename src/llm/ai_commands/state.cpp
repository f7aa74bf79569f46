/*
 * Keeps, behind one lock, a map from job id to the runs under it, each a ticket and a cancel flag.
 * Tickets come from one counter shared by all ids, so a finished run can be picked out even when
 * another run has the same id. Raising a flag leaves its entry in place; the run itself
 * unregisters when it ends.
 */
#include "llm/ai_commands/state.h"
#include "base/mutex.h"

namespace quarl::ai_commands {

AiState::~AiState() { cancel_all(); }

AiState::Ticket AiState::register_job(std::string id, CancelFlag flag) {
  base::MutexLock hold(lock_);
  Ticket t = next_++;
  jobs_[std::move(id)].emplace_back(t, std::move(flag));
  return t;
}

std::optional<AiState::Ticket> AiState::register_if_idle(std::string id, CancelFlag flag) {
  base::MutexLock hold(lock_);
  if (!jobs_.empty()) return std::nullopt;
  Ticket t = next_++;
  jobs_[std::move(id)].emplace_back(t, std::move(flag));
  return t;
}

void AiState::unregister_job(std::string_view id, Ticket ticket) {
  base::MutexLock hold(lock_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  std::erase_if(it->second, [&](const auto& run) { return run.first == ticket; });
  // An emptied id must go: register_if_idle and any_registered take an empty map to mean that
  // nothing runs, and a leftover empty list would block every later register_if_idle.
  if (it->second.empty()) jobs_.erase(it);
}

bool AiState::cancel(std::string_view id) {
  base::MutexLock hold(lock_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second.empty()) return false;
  // Runs are appended, so with tickets 3 and 7 under one id this raises 7. Until that run ends,
  // another cancel raises the same flag and answers true again.
  it->second.back().second.raise();
  return true;
}

void AiState::cancel_all() {
  base::MutexLock hold(lock_);
  for (const auto& [id, runs] : jobs_) {
    for (const auto& run : runs) run.second.raise();
  }
}

bool AiState::any_registered() const {
  base::MutexLock hold(lock_);
  return !jobs_.empty();
}

std::size_t AiState::registered() const {
  base::MutexLock hold(lock_);
  std::size_t n = 0;
  for (const auto& [id, runs] : jobs_) n += runs.size();
  return n;
}

}  // namespace quarl::ai_commands
