#pragma once
// The language-model state: the cancel flag of every registered job and the
// download gate of the model files.
//
// Ids are chosen by the page, so two runs may share one. Each run keeps its
// own entry under the id until that run ends: cancel() of the id reaches the
// newest run, cancel_all() reaches every run still registered, and a run's
// end removes only its own entry.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/cancel_flag.h"
#include "framework/gate.h"

namespace quarl::ai_commands {

class AiState {
 public:
  // One run's place in the registry; the run's end hands it back.
  using Ticket = std::uint64_t;

  AiState() = default;
  AiState(const AiState&) = delete;
  AiState& operator=(const AiState&) = delete;
  // Raises every flag still registered: no job outlives the state unasked.
  ~AiState();

  // Registers a run's flag under `id`, as that id's newest run.
  Ticket register_job(std::string id, CancelFlag flag);
  // Registers a run's flag under `id` only when no run at all is
  // registered, in one hold of the lock; none when another run is there.
  std::optional<Ticket> register_if_idle(std::string id, CancelFlag flag);
  // Removes the run of `ticket` under `id`, and only that one.
  void unregister_job(std::string_view id, Ticket ticket);

  // Raises the flag of the newest run under `id`; false when there is none.
  bool cancel(std::string_view id);
  // Raises the flag of every registered run.
  void cancel_all();

  // Whether any run (a generation or a command inference) is registered.
  bool any_registered() const;
  // How many runs are registered, every run under a shared id counted.
  std::size_t registered() const;

  // The download gate of ai_fetch_model: one model file at a time.
  framework::Gate fetching;

 private:
  mutable base::Mutex lock_;
  Ticket next_ GUARDED_BY(lock_) = 0;
  std::map<std::string, std::vector<std::pair<Ticket, CancelFlag>>, std::less<>> jobs_
      GUARDED_BY(lock_);  // oldest first
};

// A run's registration, ended when it goes (whatever the run's outcome).
class JobRegistration {
 public:
  JobRegistration(AiState& state, std::string id, CancelFlag flag)
      : state_(&state), id_(id), ticket_(state.register_job(std::move(id), std::move(flag))) {}
  // A registration made only when no run was registered (see
  // AiState::register_if_idle); none otherwise.
  static std::optional<JobRegistration> if_idle(AiState& state, std::string id, CancelFlag flag) {
    auto ticket = state.register_if_idle(id, std::move(flag));
    if (!ticket) return std::nullopt;
    return JobRegistration(state, std::move(id), *ticket);
  }
  JobRegistration(JobRegistration&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)),
        id_(std::move(other.id_)),
        ticket_(other.ticket_) {}
  JobRegistration& operator=(JobRegistration&&) = delete;
  ~JobRegistration() { end(); }

  // Removes the run's entry now; later calls do nothing.
  void end() {
    if (state_) std::exchange(state_, nullptr)->unregister_job(id_, ticket_);
  }

 private:
  JobRegistration(AiState& state, std::string id, AiState::Ticket ticket)
      : state_(&state), id_(std::move(id)), ticket_(ticket) {}

  AiState* state_;
  std::string id_;
  AiState::Ticket ticket_;
};

}  // namespace quarl::ai_commands
