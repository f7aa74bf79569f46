#pragma once
// A language-model job as the engine thread takes it, its one reply, and
// the seam the engine loads models and runs jobs through. Nothing here
// touches llama.cpp: the queue rules are tested with a fake runner.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/cancel_flag.h"
#include "llm/generation.h"
#include "llm/report.h"

namespace quarl::llm {

// How a run fails: the cancellation, or one sentence.
class GenerateError {
 public:
  static GenerateError cancellation() { return GenerateError{std::nullopt}; }
  static GenerateError failure(std::string sentence) {
    return GenerateError{std::optional<std::string>{std::move(sentence)}};
  }

  bool cancelled() const { return !sentence_; }
  // "cancelled" for the cancellation, else the sentence: what the reports
  // show as their message.
  std::string message() const { return sentence_ ? *sentence_ : std::string{"cancelled"}; }

  friend bool operator==(const GenerateError&, const GenerateError&) = default;

 private:
  explicit GenerateError(std::optional<std::string> sentence) : sentence_(std::move(sentence)) {}
  std::optional<std::string> sentence_;
};

using JobOutcome = std::expected<Output, GenerateError>;

}  // namespace quarl::llm

namespace quarl::llm::engine {

namespace detail {
struct ReplySlot {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<JobOutcome> outcome;
  bool sender_gone = false;
};
}  // namespace detail

// The sending end of a job's reply: it carries at most one outcome. When it
// is destroyed without having sent, the receiver learns that the sender
// went away.
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { close(); }

  // False when an outcome went already or the receiver is gone; the outcome
  // is then dropped, which is no error.
  bool send(JobOutcome outcome) {
    if (!slot_) return false;
    bool taken = false;
    {
      std::lock_guard guard(slot_->lock);
      if (!slot_->outcome && slot_.use_count() > 1) {
        slot_->outcome = std::move(outcome);
        taken = true;
      }
      slot_->sender_gone = true;
    }
    slot_->changed.notify_all();
    slot_.reset();
    return taken;
  }

 private:
  void close() {
    if (!slot_) return;
    {
      std::lock_guard guard(slot_->lock);
      slot_->sender_gone = true;
    }
    slot_->changed.notify_all();
    slot_.reset();
  }
  std::shared_ptr<detail::ReplySlot> slot_;
};

// The receiving end: the submitting command waits here for the outcome.
class ReplyReceiver {
 public:
  ReplyReceiver() = default;
  explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}

  // The job's outcome, or none when the sender went away without one (the
  // engine stopped with the job still queued).
  std::optional<JobOutcome> wait() {
    if (!slot_) return std::nullopt;
    std::unique_lock guard(slot_->lock);
    slot_->changed.wait(guard, [&] { return slot_->outcome || slot_->sender_gone; });
    return std::move(slot_->outcome);
  }

 private:
  std::shared_ptr<detail::ReplySlot> slot_;
};

inline std::pair<ReplySender, ReplyReceiver> reply_channel() {
  auto slot = std::make_shared<detail::ReplySlot>();
  return {ReplySender{slot}, ReplyReceiver{slot}};
}

// One job, owned by its message and then by the engine thread.
struct Job {
  ReplySender reply;
  std::filesystem::path model_path;  // the engine keys its loaded model by it
  std::string id;                    // carried by every progress report
  std::string system;
  std::string prompt;  // the note
  std::optional<std::string> context;
  std::optional<std::string> grammar;  // GBNF, root rule "root"; only spoken commands carry one
  std::uint32_t max_tokens = 0;
  float temperature = 0.3f;
  std::uint32_t think_budget = 0;
  bool think = false;
  bool background = false;  // gives way to foreground jobs in the queue
  CancelFlag cancel;
  report::ProgressSink sink;
  std::uint32_t threads = 1;
};

// What the engine thread loads models and runs jobs through. The real one
// drives llama.cpp; it owns the loaded model, the kept context and the
// prefix snapshot. Called on the engine thread only.
class Runner {
 public:
  virtual ~Runner() = default;
  // The backend's one outcome for the process: initialised at the first
  // call, with llama.cpp's and ggml's logs off, and the same answer after.
  // Failure: the cause.
  virtual std::expected<void, std::string> backend() = 0;
  // Loads the model file; no model is loaded when this is called. Failure:
  // the cause.
  virtual std::expected<void, std::string> load(const std::filesystem::path& path) = 0;
  // Drops the prefix snapshot, the kept context and the model, in that
  // order; nothing when no model is loaded.
  virtual void unload() = 0;
  // Runs one job on the loaded model (the generation), leaving the kept
  // context and the snapshot for the next job.
  virtual JobOutcome run(const Job& job, report::Reporter& reporter, report::RunCounters& counters,
                         std::chrono::steady_clock::time_point start, std::uint64_t load_ms) = 0;
  // Finishes what the last run left for after its reply (the prefix
  // snapshot's copy), so the next job finds it done. Never throws.
  virtual void settle() {}
};

}  // namespace quarl::llm::engine
