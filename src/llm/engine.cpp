#include "llm/engine.h"

#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "base/diag.h"
#include "framework/thread_name.h"
#include "llm/elapsed.h"
#include "llm/threads.h"

namespace quarl::llm::engine {

std::atomic<bool> background_running{false};

// ---- choosing the next message ----

Next next_job(Receiver& jobs, std::deque<Message>& queue, bool model_loaded,
              std::chrono::milliseconds idle_limit) {
  jobs.drain(queue);
  if (queue.empty()) {
    auto limit = model_loaded ? std::optional{idle_limit} : std::nullopt;
    switch (jobs.wait(queue, limit)) {
      case Receiver::Wait::arrived: break;
      case Receiver::Wait::timed_out: return {.kind = Next::Kind::timed_out, .job = std::nullopt};
      case Receiver::Wait::closed: return {.kind = Next::Kind::closed, .job = std::nullopt};
    }
  }

  auto chosen = queue.end();
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (std::holds_alternative<Stop>(*it)) {
      chosen = it;
      break;
    }
  }
  if (chosen == queue.end()) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (const Job* j = std::get_if<Job>(&*it); j != nullptr && !j->background) {
        chosen = it;
        break;
      }
    }
  }
  if (chosen == queue.end()) chosen = queue.begin();

  Message message = std::move(*chosen);
  queue.erase(chosen);
  if (auto* job = std::get_if<Job>(&message))
    return {.kind = Next::Kind::job, .job = std::move(*job)};
  if (std::holds_alternative<Stop>(message)) return {.kind = Next::Kind::stop, .job = std::nullopt};
  return {.kind = Next::Kind::unload, .job = std::nullopt};
}

// ---- the engine thread ----

void fail_job(Job& job, report::Reporter& reporter, const report::RunCounters& counters,
              GenerateError failure) {
  reporter.message = failure.message();
  reporter.send(job.sink, failure.cancelled() ? GenerationPhase::cancelled : GenerationPhase::error,
                counters, std::string_view{});
  (void)job.reply.send(std::unexpected(std::move(failure)));
}

namespace {

std::string what_of(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

// background_running for as long as one job loads and runs.
class BackgroundMark {
 public:
  explicit BackgroundMark(bool background) { background_running.exchange(background); }
  ~BackgroundMark() { background_running.exchange(false); }
  BackgroundMark(const BackgroundMark&) = delete;
  BackgroundMark& operator=(const BackgroundMark&) = delete;
};

// A step of the runner that throws is a step that failed.
template <typename Step>
std::expected<void, std::string> attempt(Step step) {
  try {
    return step();
  } catch (...) {
    return std::unexpected(what_of(std::current_exception()));
  }
}

// One job from its start to its reply; whatever it throws fails the job.
class Serving {
 public:
  Serving(Runner& runner, const LoopSettings& settings) : runner_(runner), settings_(settings) {}

  // Loads the job's model and runs it. Answers whether the model is loaded.
  bool load_and_run(Job job) {
    job.threads = threads();
    const auto start = settings_.machine.time().monotonic();
    report::Reporter reporter(job.id, start, settings_.machine);
    report::RunCounters counters;
    BackgroundMark background(job.background);
    bool loaded = false;
    guarded(job, reporter, counters, [&] {
      reporter.send(job.sink, GenerationPhase::loading, counters, std::string_view{});
      if (auto ready = attempt([&] { return runner_.backend(); }); !ready) {
        fail_job(job, reporter, counters,
                 GenerateError::failure("cannot start llama.cpp: " + ready.error()));
        return;
      }
      if (auto load = attempt([&] { return runner_.load(job.model_path); }); !load) {
        fail_job(job, reporter, counters,
                 GenerateError::failure("cannot load the model at " + job.model_path.string() +
                                        ": " + load.error()));
        return;
      }
      loaded = true;
      const auto load_ms = whole_ms_since(start, settings_.machine.time().monotonic());
      run(job, reporter, counters, start, load_ms);
    });
    return loaded;
  }

  // Runs a job on the model already loaded for its path.
  void run_loaded(Job job) {
    job.threads = threads();
    const auto start = settings_.machine.time().monotonic();
    report::Reporter reporter(job.id, start, settings_.machine);
    report::RunCounters counters;
    BackgroundMark background(job.background);
    guarded(job, reporter, counters, [&] { run(job, reporter, counters, start, 0); });
  }

 private:
  // The machine's, so the threads a job runs on are the ones its progress
  // reports.
  std::uint32_t threads() const { return thread_count(settings_.machine.cores()); }

  void run(Job& job, report::Reporter& reporter, report::RunCounters& counters,
           std::chrono::steady_clock::time_point start, std::uint64_t load_ms) {
    JobOutcome outcome = runner_.run(job, reporter, counters, start, load_ms);
    background_running.exchange(false);
    if (!outcome) {
      fail_job(job, reporter, counters, std::move(outcome.error()));
    } else {
      reporter.send(job.sink, GenerationPhase::done, counters, std::string_view{outcome->text});
      (void)job.reply.send(std::move(outcome));
    }
    // The caller has its answer: what the run left for later is done now,
    // before the next message is taken.
    runner_.settle();
  }

  // Runs `step`; a throw fails the job unless its reply went already.
  template <typename Step>
  void guarded(Job& job, report::Reporter& reporter, report::RunCounters& counters, Step step) {
    try {
      step();
    } catch (...) {
      const auto what = what_of(std::current_exception());
      diag("the language-model job " + job.id + " threw: " + what);
      auto failure = GenerateError::failure("the model run failed: " + what);
      try {
        fail_job(job, reporter, counters, failure);
      } catch (...) {
        // The sink threw again: the reply still has to go.
        (void)job.reply.send(std::unexpected(std::move(failure)));
      }
    }
  }

  Runner& runner_;
  const LoopSettings& settings_;
};

}  // namespace

void engine_loop(Receiver& jobs, Runner& runner, const LoopSettings& settings) {
  Serving serving(runner, settings);
  std::deque<Message> queue;
  std::optional<std::filesystem::path> loaded;  // the path the model was loaded from
  std::optional<Job> begin;                     // a job to load a model for

  auto drop_model = [&] {
    if (!loaded) return;
    loaded.reset();
    try {
      runner.unload();
    } catch (...) {
      diag("the language model did not unload cleanly: " + what_of(std::current_exception()));
    }
  };

  while (true) {
    try {
      if (!begin) {
        Next next = next_job(jobs, queue, loaded.has_value(), settings.idle_limit);
        if (next.kind == Next::Kind::stop || next.kind == Next::Kind::closed) break;
        if (next.kind == Next::Kind::unload || next.kind == Next::Kind::timed_out) {
          drop_model();
          continue;
        }
        if (loaded && next.job->model_path == *loaded) {
          serving.run_loaded(std::move(*next.job));
          continue;
        }
        drop_model();
        begin = std::move(next.job);
      }
      Job job = std::move(*begin);
      begin.reset();
      std::filesystem::path path = job.model_path;
      if (serving.load_and_run(std::move(job))) loaded = std::move(path);
    } catch (...) {
      // Only the queue's own bookkeeping gets here (a job's throws are
      // failed where it runs); the thread goes on serving.
      begin.reset();
      diag("the language-model engine: " + what_of(std::current_exception()));
    }
  }
  drop_model();
  // Queued jobs dropped here get no reply: their channels close.
  queue.clear();
}

// ---- submissions ----

std::optional<JobOutcome> PendingReply::wait() {
  auto outcome = reply_.wait();
  if (busy_) busy_->end();
  return outcome;
}

Engine::Engine(Sender jobs, std::thread thread, guards::Registry* marks)
    : jobs_(std::move(jobs)),
      marks_(marks != nullptr ? *marks : guards::registry()),
      thread_(std::move(thread)) {}

Engine::~Engine() {
  (void)send(Stop{});
  auto thread = take_thread();
  if (!thread || !thread->joinable()) return;
  // The application can end on the engine thread itself, when a progress
  // report held its last handle: that thread ends at the stop just sent.
  if (thread->get_id() == std::this_thread::get_id()) {
    thread->detach();
  } else {
    thread->join();
  }
}

std::optional<std::thread> Engine::take_thread() {
  std::lock_guard guard(thread_lock_);
  std::optional<std::thread> taken = std::move(thread_);
  thread_.reset();
  return taken;
}

PendingReply Engine::submit(Job job) {
  std::optional<guards::Mark> busy;
  if (!job.background && background_running.load()) busy.emplace(marks_.enter("busy"));
  auto [sender, receiver] = reply_channel();
  job.reply = std::move(sender);
  if (auto refused = jobs_.send(std::move(job))) {
    Job& back = std::get<Job>(*refused);
    (void)back.reply.send(
        std::unexpected(GenerateError::failure("the formatting engine has stopped")));
  }
  return PendingReply(std::move(receiver), std::move(busy));
}

PendingReply Engine::submit_generate(const std::filesystem::path& model_path,
                                     const GenerateRequest& request, CancelFlag cancel,
                                     report::ProgressSink sink) {
  Job job;
  job.model_path = model_path;
  job.id = request.id;
  job.system = request.system;
  job.prompt = request.prompt;
  job.context = request.context;
  job.max_tokens = request.max_tokens;
  job.temperature = request.temperature;
  job.think_budget = request.think_budget;
  job.think = request.think;
  job.background = request.background;
  job.cancel = std::move(cancel);
  job.sink = std::move(sink);
  return submit(std::move(job));
}

PendingReply Engine::submit_command(const std::filesystem::path& model_path,
                                    const CommandRequest& request, CancelFlag cancel) {
  Job job;
  job.model_path = model_path;
  job.id = request.id;
  job.system = request.system;
  job.prompt = request.prompt;
  job.grammar = request.grammar;
  job.max_tokens = request.max_tokens;
  job.temperature = request.temperature;
  job.think_budget = request.think_budget;
  job.think = request.think;
  job.cancel = std::move(cancel);
  job.sink = [](const GenerationProgress&) {};
  return submit(std::move(job));
}

// ---- starting ----

namespace {

std::expected<std::thread, std::string> os_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::unexpected(std::string{"the OS starts a thread"});
  }
}

}  // namespace

std::expected<std::unique_ptr<Engine>, std::string> start(Settings settings) {
  std::unique_ptr<Runner> runner = settings.runner();
  auto [sender, receiver] = channel();
  auto shared_receiver = std::make_shared<Receiver>(std::move(receiver));
  LoopSettings loop{.idle_limit = settings.idle_limit, .machine = settings.machine};
  auto body = [shared_receiver, runner = std::shared_ptr<Runner>(std::move(runner)),
               loop = std::move(loop)]() mutable {
    framework::name_this_thread("quarl-llm");
    try {
      engine_loop(*shared_receiver, *runner, loop);
    } catch (...) {
      diag("the language-model engine ended: " + what_of(std::current_exception()));
    }
    // The runner, and with it every model, goes on this thread, and the
    // channel closes to later submissions.
    runner.reset();
    shared_receiver.reset();
  };
  auto started =
      settings.start_thread ? settings.start_thread(std::move(body)) : os_thread(std::move(body));
  // A start that fails does so before the body runs; the start's own
  // words are not the sentence the callers are promised.
  if (!started) return std::unexpected(std::string{"the OS starts a thread"});
  return std::make_unique<Engine>(std::move(sender), std::move(*started), settings.marks);
}

std::expected<Engine*, std::string> Cell::get() {
  if (Engine* e = started()) return e;
  std::lock_guard guard(start_lock_);
  if (Engine* e = started()) return e;
  auto made = start(settings_);
  if (!made) return std::unexpected(made.error());
  owned_ = std::move(*made);
  engine_.store(owned_.get(), std::memory_order_release);
  return owned_.get();
}

}  // namespace quarl::llm::engine
