#pragma once
// One job of the engine thread on the loaded model: the prompt built around
// the note, a context sized to the job, the decoded prefix of the last job
// reused when it is the same, the rest of the prompt decoded in batches,
// and tokens sampled until the model ends, the limit is reached or the job
// is cancelled.
//
// llama.cpp's types are only named here; the generate*.cpp files and their
// own headers beside this one are the places that include its header.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_flag.h"
#include "clock/clock.h"
#include "files/files.h"
#include "llm/job.h"
#include "llm/prompt.h"
#include "llm/report.h"
#include "llm/thought_budget.h"
#include "llm/utf8_stream.h"

struct llama_model;
struct llama_context;
struct llama_batch;

namespace quarl::llm::generate {

inline constexpr const char* GRAMMAR_ROOT = "root";

// Tokens of one decode, the batch size the context is made with.
inline constexpr std::uint32_t BATCH_TOKENS = 128;
inline constexpr std::uint32_t MIN_CONTEXT = 1024;
inline constexpr std::uint32_t MAX_CONTEXT = 8192;
// The most tokens a run may write, whatever it asks for.
inline constexpr std::uint32_t MAX_OUTPUT_TOKENS = 4096;

struct ContextPlan {
  std::uint32_t size = 0;         // 1024..8192 tokens
  std::uint32_t token_limit = 0;  // the most tokens this run writes
};

// The run's token limit asked for by `maxTokens`: 0 means 1, and no run
// writes more than MAX_OUTPUT_TOKENS.
std::uint32_t token_limit(std::uint32_t max_tokens);

// Sizes the context for a prompt, or refuses a prompt that does not fit
// with the sentence the page shows. A training window below MIN_CONTEXT
// (negative included) counts as MIN_CONTEXT. Sums are taken wide, so no
// prompt length wraps the refusal into a small context.
std::expected<ContextPlan, std::string> plan_context(std::uint32_t prompt_tokens,
                                                     std::uint32_t token_limit,
                                                     std::uint32_t reserve,
                                                     std::int32_t training_window);

struct ContextFree {
  void operator()(llama_context* c) const;
};
struct ModelFree {
  void operator()(llama_model* m) const;
};
using ContextHandle = std::unique_ptr<llama_context, ContextFree>;
using ModelHandle = std::unique_ptr<llama_model, ModelFree>;

// The context kept between jobs on one model, with what it was made for.
struct KeptContext {
  ContextHandle context;
  std::uint32_t size = 0;  // the planned size it was made with
  std::uint32_t threads = 0;

  // Whether a job planned at `planned` tokens on `threads` threads runs in
  // this context: it is big enough, not more than twice too big once past
  // 2048 tokens, and made for this thread count.
  bool serves(std::uint32_t planned, std::uint32_t threads) const;
};

// The prefix decoded last, and the sequence-0 state right after it.
struct PrefixSnapshot {
  std::vector<std::int32_t> tokens;
  std::vector<std::uint8_t> state;
};

// What a run leaves to do to the prefix snapshot once its reply is out, so
// that neither the first token nor the reply waits for the copy of the
// prefix's cells (about 100 kB a token on a small model) or for the old
// copy's release: forgetting the snapshot the prefix missed, then keeping
// the prefix decoded afresh. To keep it, sequence 0 is cut back to the
// prefix, which leaves it as it was right after the prefix was decoded.
// The runner settles it before the next run, or an unload, touches the
// context.
class SnapshotDue {
 public:
  // The snapshot missed this run's prefix.
  void forget() { forget_ = true; }
  // `prefix` is decoded from position 0 into sequence 0 of `context`.
  void keep(llama_context* context, const std::vector<std::int32_t>& prefix);
  bool pending() const { return forget_ || context_ != nullptr; }
  // Does what is due to `snapshot`. A copy that finds no room leaves no
  // snapshot: the next run decodes the prefix again.
  void settle(std::optional<PrefixSnapshot>& snapshot) noexcept;
  // Forgets what was due without doing it (the context is going).
  void drop() noexcept;

 private:
  bool forget_ = false;
  llama_context* context_ = nullptr;
  std::vector<std::int32_t> prefix_;
};

// The tokens of a job's prompt: the prefix and suffix from the template
// with control-token text read as tokens, the note with it read as plain
// text, so a note cannot end the user's turn.
struct PromptTokens {
  std::vector<std::int32_t> prefix;
  std::vector<std::int32_t> note;
  std::vector<std::int32_t> suffix;
  prompt::PromptParts parts;
  bool knows_thinking = false;  // the model's template mentions "<think>"
};

// Builds and tokenizes the prompt of `job` on `model`; a template's
// `strftime_now` reads `clock`.
std::expected<PromptTokens, GenerateError> prompt_tokens(llama_model* model, const engine::Job& job,
                                                         clock::Clock& clock);

// Decodes `tokens` into sequence 0 from `first_position` in chunks of
// BATCH_TOKENS, checking the cancel flag before each; logits only for the
// very last token, and only when `logits_last`. Reports "prefill" as it goes.
std::expected<void, GenerateError> prefill(llama_context* context, llama_batch& batch,
                                           std::span<const std::int32_t> tokens,
                                           std::int32_t first_position, bool logits_last,
                                           const engine::Job& job, report::Reporter& reporter,
                                           report::RunCounters& counters,
                                           std::chrono::steady_clock::time_point prefill_start,
                                           clock::Clock& clock);

// Runs one job on the loaded model, leaving the kept context for the next
// job on it and, in `due`, what the prefix snapshot needs once the reply
// is out; `due` is settled when the run begins. The backend is initialised.
JobOutcome run_generation(llama_model* model, std::optional<KeptContext>& kept,
                          std::optional<PrefixSnapshot>& snapshot, SnapshotDue& due,
                          const engine::Job& job, report::Reporter& reporter,
                          report::RunCounters& counters,
                          std::chrono::steady_clock::time_point start, std::uint64_t load_ms,
                          clock::Clock& clock);

// The engine's runner over llama.cpp. It owns the loaded model, the kept
// context and the prefix snapshot; used on the engine thread only.
class LlamaRunner : public engine::Runner {
 public:
  // `files` tells whether a model file is there before llama.cpp opens it;
  // `clock` times the runs' reports.
  LlamaRunner(files::Files& files, std::shared_ptr<clock::Clock> clock);
  ~LlamaRunner() override;

  std::expected<void, std::string> backend() override;
  std::expected<void, std::string> load(const std::filesystem::path& path) override;
  void unload() override;
  // Never throws: whatever a run throws fails that job with a sentence.
  JobOutcome run(const engine::Job& job, report::Reporter& reporter, report::RunCounters& counters,
                 std::chrono::steady_clock::time_point start, std::uint64_t load_ms) override;
  void settle() override;

  // What the runs left behind, for the engine's tests; the snapshot as the
  // next job finds it.
  const std::optional<KeptContext>& kept_context() const { return kept_; }
  const std::optional<PrefixSnapshot>& prefix_snapshot();
  // The prompt of `job` on the loaded model, as a run would decode it.
  std::expected<PromptTokens, GenerateError> prompt_of(const engine::Job& job) const;

 private:
  files::Files& files_;
  std::shared_ptr<clock::Clock> clock_;
  ModelHandle model_;
  std::optional<KeptContext> kept_;
  std::optional<PrefixSnapshot> snapshot_;
  SnapshotDue due_;
};

std::unique_ptr<engine::Runner> llama_runner(files::Files& files, clock::Clock& clock);

}  // namespace quarl::llm::generate
