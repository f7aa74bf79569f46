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
// the prefix, and `due` is told to forget the snapshot that missed (and,
// by the caller, to keep the prefix once it is decoded). The context's
// memory is cleared when this is called. Answers the tokens taken from the
// snapshot.
std::expected<std::uint32_t, GenerateError> reuse_or_rebuild(
    llama_context* context, llama_batch& batch, const std::vector<std::int32_t>& prefix,
    const std::optional<PrefixSnapshot>& snapshot, SnapshotDue& due, const engine::Job& job,
    report::Reporter& reporter, report::RunCounters& counters,
    std::chrono::steady_clock::time_point prefill_start, clock::Clock& clock);

}  // namespace quarl::llm::generate
