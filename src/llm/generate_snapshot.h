#pragma once
// The prefix snapshot: the state of sequence 0 right after the prompt's
// prefix, kept between runs so a job with the same prefix skips its decode.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "llama.h"
#include "llm/generate.h"

namespace quarl::llm::generate {

// Restores the snapshot when its tokens are the prefix; otherwise decodes
// the prefix (SnapshotLater then keeps it). Answers the tokens taken from
// the snapshot.
std::expected<std::uint32_t, GenerateError> reuse_or_rebuild(
    llama_context* context, llama_batch& batch, const std::vector<std::int32_t>& prefix,
    std::optional<PrefixSnapshot>& snapshot, const engine::Job& job, report::Reporter& reporter,
    report::RunCounters& counters, std::chrono::steady_clock::time_point prefill_start,
    clock::Clock& clock);

// The snapshot of a prefix decoded afresh, taken once the run is over
// rather than right after the prefix, so the first token does not wait for
// the copy of its cells. Sequence 0 is first cut back to the prefix, which
// leaves it as it was right after the prefix was decoded. A run that fails
// or is cancelled after the prefix leaves it too.
class SnapshotLater {
 public:
  SnapshotLater(llama_context* context, const std::vector<std::int32_t>& prefix,
                std::optional<PrefixSnapshot>& snapshot, bool armed)
      : context_(context), prefix_(prefix), snapshot_(snapshot), armed_(armed) {}
  SnapshotLater(const SnapshotLater&) = delete;
  SnapshotLater& operator=(const SnapshotLater&) = delete;
  ~SnapshotLater();

  void take();

 private:
  llama_context* context_;
  const std::vector<std::int32_t>& prefix_;
  std::optional<PrefixSnapshot>& snapshot_;
  bool armed_;
};

}  // namespace quarl::llm::generate
