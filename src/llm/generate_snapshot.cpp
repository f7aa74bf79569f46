#include "llm/generate_snapshot.h"

#include <utility>

namespace quarl::llm::generate {

std::expected<std::uint32_t, GenerateError> reuse_or_rebuild(
    llama_context* context, llama_batch& batch, const std::vector<std::int32_t>& prefix,
    std::optional<PrefixSnapshot>& snapshot, const engine::Job& job, report::Reporter& reporter,
    report::RunCounters& counters, std::chrono::steady_clock::time_point prefill_start,
    clock::Clock& clock) {
  if (snapshot && snapshot->tokens == prefix && !snapshot->state.empty()) {
    const std::size_t read =
        llama_state_seq_set_data(context, snapshot->state.data(), snapshot->state.size(), 0);
    if (read == snapshot->state.size()) {
      counters.prompt_tokens_done = static_cast<std::uint32_t>(prefix.size());
      return static_cast<std::uint32_t>(prefix.size());
    }
  }
  snapshot.reset();
  llama_memory_clear(llama_get_memory(context), true);
  auto done =
      prefill(context, batch, prefix, 0, false, job, reporter, counters, prefill_start, clock);
  if (!done) return std::unexpected(done.error());
  return 0u;
}

SnapshotLater::~SnapshotLater() {
  try {
    take();
  } catch (...) {
    snapshot_.reset();  // no room for the copy: the next run decodes the prefix again
  }
}

void SnapshotLater::take() {
  if (!armed_) return;
  armed_ = false;
  snapshot_.reset();
  if (!llama_memory_seq_rm(llama_get_memory(context_), 0, static_cast<llama_pos>(prefix_.size()),
                           -1)) {
    return;
  }
  const std::size_t size = llama_state_seq_get_size(context_, 0);
  if (size == 0) return;
  std::vector<std::uint8_t> state(size);
  if (llama_state_seq_get_data(context_, state.data(), state.size(), 0) == size) {
    snapshot_.emplace(PrefixSnapshot{prefix_, std::move(state)});
  }
}

}  // namespace quarl::llm::generate
