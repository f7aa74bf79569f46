#pragma once
// A runner for the engine thread that touches no model: it records what the
// engine asks of it, fails or throws where a test says, and holds a run at
// its gate until the test opens it or the job's flag is raised, so a test
// orders events without sleeping.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "llm/engine.h"
#include "framework/testing/waits.h"
#include "support/fake_clock.h"

namespace quarl::testing {

class FakeRunnerScript {
 public:
  enum class Throw { none, bad_alloc, runtime_error, other };

  // Set before the engine starts.
  std::set<std::filesystem::path> missing;  // loads of these fail
  std::string backend_error;                // non-empty: the backend fails
  std::map<std::string, Throw> throws;      // runs of these job ids throw
  std::set<std::string> gated;              // runs of these ids wait at the gate
  std::shared_ptr<FakeClock> clock;         // moved on by each load, when set
  std::chrono::milliseconds load_takes{1500};
  std::chrono::milliseconds stop_delay{0};  // a cancelled run's time to give up
  // Settlings are recorded as "settle <id of the run before>", and one
  // named in `gated` waits there until opened; one that waited in vain
  // records "<name> not opened".
  bool record_settles = false;

  // What the engine asked for, in order: "backend", "load <path>",
  // "run <id>", "unload", and "returned <id>" once a run gives its answer.
  std::vector<std::string> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  // The threads of each run, in order.
  std::vector<std::uint32_t> threads() const {
    std::lock_guard guard(lock_);
    return threads_;
  }
  void record_threads(std::uint32_t n) {
    std::lock_guard guard(lock_);
    threads_.push_back(n);
  }
  // Waits until `event` has been recorded `times` times; false after a
  // generous bound, so a broken engine fails the test rather than hang it.
  bool wait_for(const std::string& event, int times = 1) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, framework::testing::TEST_WAIT, [&] {
      int n = 0;
      for (const auto& e : events_) n += e == event;
      return n >= times;
    });
  }
  // Lets the gated run of `id` go on.
  void open(const std::string& id) {
    {
      std::lock_guard guard(lock_);
      opened_.insert(id);
    }
    changed_.notify_all();
  }

  void record(std::string event) {
    {
      std::lock_guard guard(lock_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  // Waits while `name` is gated and not opened; false when the generous
  // bound ran out first.
  bool hold(const std::string& name) {
    std::unique_lock guard(lock_);
    if (!gated.contains(name)) return true;
    return changed_.wait_for(guard, framework::testing::TEST_WAIT,
                             [&] { return opened_.contains(name); });
  }
  // Waits at the gate of `job` while it is gated, not opened and not
  // cancelled. The flag is looked at often: nothing wakes the gate when it
  // is raised from elsewhere.
  void gate(const llm::engine::Job& job) {
    std::unique_lock guard(lock_);
    if (!gated.contains(job.id)) return;
    while (!opened_.contains(job.id) && !job.cancel.raised())
      changed_.wait_for(guard, std::chrono::milliseconds(5));
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::uint32_t> threads_;
  std::set<std::string> opened_;
};

class FakeRunner final : public llm::engine::Runner {
 public:
  explicit FakeRunner(std::shared_ptr<FakeRunnerScript> script) : script_(std::move(script)) {}

  std::expected<void, std::string> backend() override {
    script_->record("backend");
    if (!script_->backend_error.empty()) return std::unexpected(script_->backend_error);
    return {};
  }
  std::expected<void, std::string> load(const std::filesystem::path& path) override {
    script_->record("load " + path.string());
    if (script_->clock) script_->clock->advance(script_->load_takes);
    if (script_->missing.contains(path)) return std::unexpected(std::string{"no such file"});
    return {};
  }
  void unload() override { script_->record("unload"); }
  void settle() override {
    if (!script_->record_settles) return;
    const std::string name = "settle " + last_run_;
    script_->record(name);
    if (!script_->hold(name)) script_->record(name + " not opened");
  }
  llm::JobOutcome run(const llm::engine::Job& job, llm::report::Reporter&,
                      llm::report::RunCounters& counters, std::chrono::steady_clock::time_point,
                      std::uint64_t load_ms) override {
    last_run_ = job.id;
    script_->record_threads(job.threads);
    script_->record("run " + job.id);
    script_->gate(job);
    if (auto t = script_->throws.find(job.id); t != script_->throws.end()) {
      switch (t->second) {
        case FakeRunnerScript::Throw::bad_alloc: throw std::bad_alloc();
        case FakeRunnerScript::Throw::runtime_error: throw std::runtime_error("the library threw");
        case FakeRunnerScript::Throw::other: throw 42;
        case FakeRunnerScript::Throw::none: break;
      }
    }
    if (job.cancel.raised()) {
      std::this_thread::sleep_for(script_->stop_delay);
      script_->record("returned " + job.id);
      return std::unexpected(llm::GenerateError::cancellation());
    }
    counters.prompt_tokens = 7;
    counters.output_tokens = 2;
    llm::Output out;
    out.text = "text of " + job.id;
    out.prompt_tokens = 7;
    out.output_tokens = 2;
    out.load_ms = load_ms;
    script_->record("returned " + job.id);
    return out;
  }

 private:
  std::shared_ptr<FakeRunnerScript> script_;
  std::string last_run_;
};

inline llm::engine::RunnerFactory fake_runner(std::shared_ptr<FakeRunnerScript> script) {
  return [script] { return std::make_unique<FakeRunner>(script); };
}

// The threads of this process named `name`. A thread just joined can stay
// listed for a moment while the kernel ends it, so a count above 0 is read
// again for up to 50 ms.
inline int threads_named(const std::string& name) {
  auto listed = [&] {
    int found = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string line;
      if (std::getline(comm, line) && line == name) ++found;
    }
    return found;
  };
  int found = listed();
  for (int i = 0; found > 0 && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    found = listed();
  }
  return found;
}

}  // namespace quarl::testing
