#pragma once
// The async runtime: one per process, owned by the application. It has
//  - a task pool, where asynchronous commands, downloads and web calls run;
//  - a blocking pool, for file work and model loading that a task hands off
//    and waits for;
//  - a timed sleep that shutdown cuts short.
// A task may block: it may wait on a gate, a dialog or the blocking pool,
// and the pool starts another thread rather than keep other tasks waiting.
// Shutdown goes in order: no new tasks, sleeps cut short, the running tasks
// finished (they may still use the blocking pool), then the blocking pool.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/thread_pool.h"

namespace quarl::framework {

// The answer of work handed to the blocking pool. wait() gives the work's
// value, or the failure text when it threw ("the task failed: <what>") or
// never ran because the runtime shut down ("the task was cancelled").
template <class T>
class Blocking {
 public:
  using Result = std::expected<T, std::string>;
  Result wait();

 private:
  friend class Runtime;
  struct Slot {
    std::mutex mutex;
    std::condition_variable filled;
    std::optional<Result> result;
    void fill(Result r);  // the first result stays
  };
  // The job as the pool holds it: runs the work into the slot, or, dropped
  // unrun, fills the slot with the cancellation.
  template <class F>
  struct Job {
    F work;
    std::shared_ptr<Slot> slot;
    Job(F w, std::shared_ptr<Slot> s) : work(std::move(w)), slot(std::move(s)) {}
    Job(Job&&) noexcept = default;
    ~Job();
    void operator()();
  };
  explicit Blocking(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

class Runtime {
 public:
  struct Options {
    std::size_t max_tasks = 64;      // tasks running at once; more wait in order
    std::size_t max_blocking = 512;  // blocking jobs running at once
    // How long shutdown waits for what is still running before it leaves it.
    std::chrono::milliseconds shutdown_grace{5000};
  };

  explicit Runtime(Options options);
  Runtime() : Runtime(Options{}) {}
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a "quarl-task" thread. Answers false, destroying the
  // task unrun, once shutdown has begun.
  bool spawn(std::move_only_function<void()> task);

  // Runs `work` on a "quarl-blocking" thread. The work runs to its end even
  // if nobody waits for the answer.
  template <class F>
  Blocking<std::invoke_result_t<F&>> spawn_blocking(F work);

  // Waits `duration`. Answers false when shutdown cut the wait short.
  bool sleep(std::chrono::milliseconds duration);

  // Shuts down in order (above), within the grace. Answers whether
  // everything ended in time; what did not is left running. Idempotent.
  bool shutdown();
  // Whether shutdown has begun: long work polls it and ends.
  bool shutting_down();

 private:
  Options options_;
  ThreadPool tasks_;
  ThreadPool blocking_;
  std::mutex mutex_;
  std::condition_variable stop_;  // wakes sleepers at shutdown
  bool stopping_ = false;
};

template <class T>
void Blocking<T>::Slot::fill(Result r) {
  {
    std::lock_guard lock(mutex);
    if (result) return;
    result.emplace(std::move(r));
  }
  filled.notify_all();
}

template <class T>
template <class F>
Blocking<T>::Job<F>::~Job() {
  if (slot) slot->fill(std::unexpected(std::string("the task was cancelled")));
}

template <class T>
template <class F>
void Blocking<T>::Job<F>::operator()() {
  // The failure is turned into text here, on the thread that ran the work.
  try {
    if constexpr (std::is_void_v<T>) {
      work();
      slot->fill({});
    } else {
      slot->fill(work());
    }
  } catch (const std::exception& e) {
    slot->fill(std::unexpected(std::string("the task failed: ") + e.what()));
  } catch (...) {
    slot->fill(std::unexpected(std::string("the task failed")));
  }
}

template <class T>
typename Blocking<T>::Result Blocking<T>::wait() {
  std::unique_lock lock(slot_->mutex);
  slot_->filled.wait(lock, [&] { return slot_->result.has_value(); });
  return std::move(*slot_->result);
}

template <class F>
Blocking<std::invoke_result_t<F&>> Runtime::spawn_blocking(F work) {
  using T = std::invoke_result_t<F&>;
  auto slot = std::make_shared<typename Blocking<T>::Slot>();
  blocking_.submit(typename Blocking<T>::template Job<F>(std::move(work), slot));
  return Blocking<T>(std::move(slot));
}

}  // namespace quarl::framework
