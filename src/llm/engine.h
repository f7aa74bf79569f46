#pragma once
// The engine thread: the one place language models run. Every job reaches
// it as a message on one channel and runs there, one at a time; a loaded
// model is kept for the jobs that follow on the same file and dropped on an
// unload, after the idle limit, or when a job names another file. The
// thread goes through a Runner (llm/job.h), so the queue rules hold the
// same over the real llama.cpp runner and a test's fake one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "base/cancel_flag.h"
#include "process/guards.h"
#include "llm/channel.h"
#include "llm/generation.h"
#include "llm/hardware.h"
#include "llm/job.h"
#include "llm/report.h"

namespace quarl::llm::engine {

// How long a loaded model is kept with no message at all.
inline constexpr std::chrono::milliseconds IDLE_LIMIT{std::chrono::seconds{300}};

// Set by the engine thread to the running job's `background` while it loads
// and runs, cleared when its run returns or its load fails. Submissions read
// it to tell that a foreground job waits behind background work.
extern std::atomic<bool> background_running;

// What next_job answers: the chosen message, or why there is none.
struct Next {
  enum class Kind { job, unload, stop, timed_out, closed };
  Kind kind = Kind::closed;
  std::optional<Job> job;  // with Kind::job
};

// Takes every message already waiting into `queue`; when the queue is
// empty, waits for one, for as long as it takes with no model loaded, at
// most `idle_limit` with one. Then chooses the first Stop wherever it
// stands, else the first foreground Job, else the front; the rest keep
// their order.
Next next_job(Receiver& jobs, std::deque<Message>& queue, bool model_loaded,
              std::chrono::milliseconds idle_limit);

// Ends a job that failed or was cancelled: its reporter shows "cancelled"
// or "error" with the counters as they stand, and the reply carries the
// failure.
void fail_job(Job& job, report::Reporter& reporter, const report::RunCounters& counters,
              GenerateError failure);

struct LoopSettings {
  std::chrono::milliseconds idle_limit = IDLE_LIMIT;
  hardware::Machine machine{};  // the reports' readings, and the clock of start and load times
};

// The engine thread's whole life: serves jobs until a Stop arrives or every
// sending end is gone. A job that throws is failed with a sentence and the
// thread goes on; it never lets an exception out.
void engine_loop(Receiver& jobs, Runner& runner, const LoopSettings& settings);

// A request of a spoken command: greedy under its grammar, no progress.
struct CommandRequest {
  std::string id;
  std::string system;
  std::string prompt;
  std::string grammar;
  std::uint32_t max_tokens = 0;
  float temperature = 0;
  std::uint32_t think_budget = 0;
  bool think = false;
};

// A submitted job's reply. A submission that found background work running
// holds the process's "busy" mark until its outcome has been read, so the
// exit's wait covers the job.
class PendingReply {
 public:
  PendingReply(ReplyReceiver reply, std::optional<guards::Mark> busy)
      : reply_(std::move(reply)), busy_(std::move(busy)) {}

  // The outcome, or none when the engine stopped with the job still queued.
  std::optional<JobOutcome> wait();
  bool holds_busy_mark() const { return busy_.has_value(); }

 private:
  ReplyReceiver reply_;
  std::optional<guards::Mark> busy_;
};

using RunnerFactory = std::function<std::unique_ptr<Runner>()>;
// Starts a thread running `body`; failure: the system's reason.
using ThreadStart = std::function<std::expected<std::thread, std::string>(std::function<void()>)>;

// The build's runner: the one over llama.cpp, its model files looked at
// through `files` and its runs timed by `clock`.
RunnerFactory default_runner(files::Files& files, clock::Clock& clock);

struct Settings {
  RunnerFactory runner{};  // must be set
  std::chrono::milliseconds idle_limit = IDLE_LIMIT;
  hardware::Machine machine{};        // its files and clock must be set
  ThreadStart start_thread{};         // empty: a std::thread
  guards::Registry* marks = nullptr;  // the busy marks; none: the process's
};

// The engine the running application starts: the build's runner over
// `files` and `clock`, the machine read through them.
Settings system_settings(files::Files& files, clock::Clock& clock);

// The handle of a started engine: the sending end of its channel and its
// thread, which the shutdown takes out once under the lock.
class Engine {
 public:
  Engine(Sender jobs, std::thread thread, guards::Registry* marks);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Stops and joins a thread nobody shut down (lets it end by itself when
  // the handle goes on that very thread).
  ~Engine();

  PendingReply submit_generate(const std::filesystem::path& model_path,
                               const GenerateRequest& request, CancelFlag cancel,
                               report::ProgressSink sink);
  PendingReply submit_command(const std::filesystem::path& model_path,
                              const CommandRequest& request, CancelFlag cancel);

  // False when the thread has ended. Nothing waits for the message's effect.
  bool send(Message message) const { return !jobs_.send(std::move(message)); }

  // The join handle, once; none after that.
  std::optional<std::thread> take_thread();

 private:
  PendingReply submit(Job job);

  Sender jobs_;
  guards::Registry& marks_;
  std::mutex thread_lock_;
  std::optional<std::thread> thread_;  // guarded by thread_lock_
};

// Makes the channel and starts the thread "quarl-llm" on it.
// Failure: "the OS starts a thread".
std::expected<std::unique_ptr<Engine>, std::string> start(Settings settings);

// The cell an engine is started into once, with the settings it was made
// with: the assembly makes one for the application and a test one of its
// own, so whoever submits first gives it nothing of theirs. Concurrent first
// callers wait for the one start; a failed start leaves the cell empty so a
// later call tries again. It is never emptied after that; the engine stops
// and is joined when the cell goes, unless the exit has shut it down first.
class Cell {
 public:
  explicit Cell(Settings settings) : settings_(std::move(settings)) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  // The engine, started now when it has not started.
  std::expected<Engine*, std::string> get();
  // The engine when it was started, else none; never starts one.
  Engine* started() const { return engine_.load(std::memory_order_acquire); }

 private:
  const Settings settings_;
  std::mutex start_lock_;
  std::unique_ptr<Engine> owned_;  // guarded by start_lock_
  std::atomic<Engine*> engine_{nullptr};
};

}  // namespace quarl::llm::engine
