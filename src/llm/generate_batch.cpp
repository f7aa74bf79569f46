/*
 * Queues prompt tokens into a fixed-size llama.cpp batch and decodes them chunk by chunk into
 * sequence 0. prefill drives the rest: it empties the batch, adds tokens at consecutive positions,
 * decodes, then updates the counters handed to the reporter. The batch is the caller's and is
 * reused from chunk to chunk, so its contents mean nothing once the next chunk begins. add and
 * decode_cause give only the cause of a failure; prefill puts the step that failed in front of it.
 */
#include "llm/generate_batch.h"

#include <algorithm>
#include <climits>
#include <new>

#include "llm/elapsed.h"
#include "llm/generate.h"
#include "llm/generate_failure.h"

namespace quarl::llm::generate {
namespace {

// The subtraction is unsigned, so n_tokens must not pass BATCH_TOKENS; add keeps that by refusing
// at zero. With 127 tokens queued the room is 1, with 128 it is 0.
std::uint32_t room(const llama_batch& batch) {
  return BATCH_TOKENS - static_cast<std::uint32_t>(batch.n_tokens);
}

}  // namespace

Batch::Batch() : batch_(llama_batch_init(static_cast<std::int32_t>(BATCH_TOKENS), 0, 1)) {
  if (!batch_.token) throw std::bad_alloc();
}

Batch::~Batch() { llama_batch_free(batch_); }

// Resetting the count is enough, since add writes every field of a slot before counting it.
void clear(llama_batch& batch) { batch.n_tokens = 0; }

std::expected<void, std::string> add(llama_batch& batch, llama_token token, llama_pos position,
                                     bool logits) {
  if (room(batch) == 0) {
    return std::unexpected("the batch holds " + std::to_string(BATCH_TOKENS) + " tokens already");
  }
  const auto i = batch.n_tokens;
  batch.token[i] = token;
  batch.pos[i] = position;
  batch.n_seq_id[i] = 1;
  batch.seq_id[i][0] = 0;
  batch.logits[i] = logits ? 1 : 0;
  batch.n_tokens = i + 1;
  return {};
}

std::string decode_cause(std::int32_t code) {
  switch (code) {
    case 1: return "no room in the context for the batch";
    case 2: return "the decode was aborted";
    case -1: return "the batch is not valid";
    default: return "llama.cpp failed with code " + std::to_string(code);
  }
}

std::expected<void, GenerateError> prefill(llama_context* context, llama_batch& batch,
                                           std::span<const std::int32_t> tokens,
                                           std::int32_t first_position, bool logits_last,
                                           const engine::Job& job, report::Reporter& reporter,
                                           report::RunCounters& counters,
                                           std::chrono::steady_clock::time_point prefill_start,
                                           clock::Clock& clock) {
  // Held in 64 bits so that stepping past INT32_MAX is caught by the check below instead of
  // overflowing.
  std::int64_t position = first_position;
  // 300 tokens go as chunks of 128, 128 and 44, with `at` at 0, 128 and 256; an empty span decodes
  // nothing and succeeds.
  for (std::size_t at = 0; at < tokens.size(); at += BATCH_TOKENS) {
    if (job.cancel.raised()) return std::unexpected(GenerateError::cancellation());
    const std::size_t count = std::min<std::size_t>(BATCH_TOKENS, tokens.size() - at);
    clear(batch);
    for (std::size_t k = 0; k < count; ++k) {
      // True for the end of the whole span, not of each chunk: of 300 tokens, only at 256 + 43 +
      // 1.
      const bool last = at + k + 1 == tokens.size();
      if (position > INT32_MAX) {
        return std::unexpected(fail("cannot queue the prompt: the position is out of range"));
      }
      auto added =
          add(batch, tokens[at + k], static_cast<llama_pos>(position), logits_last && last);
      if (!added) return std::unexpected(fail("cannot queue the prompt: " + added.error()));
      ++position;
    }
    const std::int32_t code = llama_decode(context, batch);
    if (code != 0) return std::unexpected(fail("prefill failed: " + decode_cause(code)));
    // Added to rather than set, so the count carries on from tokens decoded or restored before
    // this call. It moves only after a successful decode.
    counters.prompt_tokens_done += static_cast<std::uint32_t>(count);
    counters.tokens_per_second =
        rate(counters.prompt_tokens_done, prefill_start, clock.monotonic());
    reporter.maybe_send(job.sink, GenerationPhase::prefill, counters, {});
  }
  return {};
}

}  // namespace quarl::llm::generate
