#include "llm/generate_snapshot.h"

#include <utility>

namespace quarl::llm::generate {

std::expected<std::uint32_t, GenerateError> reuse_or_rebuild(
    llama_context* context, llama_batch& batch, const std::vector<std::int32_t>& prefix,
    const std::optional<PrefixSnapshot>& snapshot, SnapshotDue& due, const engine::Job& job,
    report::Reporter& reporter, report::RunCounters& counters,
    std::chrono::steady_clock::time_point prefill_start, clock::Clock& clock) {
  if (snapshot && snapshot->tokens == prefix && !snapshot->state.empty()) {
    const std::size_t read =
        llama_state_seq_set_data(context, snapshot->state.data(), snapshot->state.size(), 0);
    if (read == snapshot->state.size()) {
      counters.prompt_tokens_done = static_cast<std::uint32_t>(prefix.size());
      return static_cast<std::uint32_t>(prefix.size());
    }
    // A restore that stopped part way may have left cells behind. Without
    // one the memory is as the caller's clear left it, and clearing it
    // again would only write its zeros over once more.
    llama_memory_clear(llama_get_memory(context), true);
  }
  // Nothing reads the snapshot again in this run: it goes once the reply
  // is out, and a run that fails from here on leaves none either.
  due.forget();
  auto done =
      prefill(context, batch, prefix, 0, false, job, reporter, counters, prefill_start, clock);
  if (!done) return std::unexpected(done.error());
  return 0u;
}

void SnapshotDue::keep(llama_context* context, const std::vector<std::int32_t>& prefix) {
  context_ = context;
  prefix_ = prefix;
}

void SnapshotDue::drop() noexcept {
  forget_ = false;
  context_ = nullptr;
  prefix_.clear();
}

void SnapshotDue::settle(std::optional<PrefixSnapshot>& snapshot) noexcept {
  if (!pending()) return;
  llama_context* context = context_;
  std::vector<std::int32_t> prefix = std::move(prefix_);
  const bool forget = forget_ || context != nullptr;
  drop();
  if (forget) snapshot.reset();
  if (context == nullptr) return;
  try {
    if (!llama_memory_seq_rm(llama_get_memory(context), 0, static_cast<llama_pos>(prefix.size()),
                             -1)) {
      return;
    }
    const std::size_t size = llama_state_seq_get_size(context, 0);
    if (size == 0) return;
    std::vector<std::uint8_t> state(size);
    if (llama_state_seq_get_data(context, state.data(), state.size(), 0) == size) {
      snapshot.emplace(PrefixSnapshot{std::move(prefix), std::move(state)});
    }
  } catch (...) {
    snapshot.reset();  // no room for the copy: the next run decodes the prefix again
  }
}

}  // namespace quarl::llm::generate
