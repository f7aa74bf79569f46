/*
 * Runs work on two thread pools and ends them together. The stop flag, guarded by mutex_, covers
 * only sleepers and pollers; each pool is shut down by its own call.
 */
#include "framework/runtime.h"

namespace quarl::framework {

Runtime::Runtime(Options options)
    : options_(options),
      tasks_("quarl-task", options.max_tasks),
      blocking_("quarl-blocking", options.max_blocking) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(std::move_only_function<void()> task) { return tasks_.submit(std::move(task)); }

bool Runtime::shutting_down() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool Runtime::sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so a sleep begun after shutdown returns false at once.
  return !stop_.wait_for(lock, duration, [&] { return stopping_; });
}

bool Runtime::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  // Both pools share one deadline: if tasks take 4000 ms of a 5000 ms grace, blocking work gets
  // 1000.
  const auto deadline = std::chrono::steady_clock::now() + options_.shutdown_grace;
  bool tasks_ended = tasks_.shutdown(deadline);
  bool blocking_ended = blocking_.shutdown(deadline);
  return tasks_ended && blocking_ended;
}

}  // namespace quarl::framework
