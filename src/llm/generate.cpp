/*
 * Turns one job's prompt into text on a model that is already loaded. The prompt is decoded in two
 * stretches, a prefix whose state can serve a later run and a rest that is decoded afresh; then
 * tokens are sampled, turned into text and decoded again one round at a time. The context, the
 * prefix snapshot and the snapshot still owed outlive the run, so their steps have a fixed order:
 * settle what is owed, clear the memory, restore or rebuild the prefix, note it for keeping,
 * decode the rest.
 */
#include "llm/generate.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "llama.h"
#include "llm/elapsed.h"
#include "llm/generate_batch.h"
#include "llm/generate_context.h"
#include "llm/generate_failure.h"
#include "llm/generate_sampler.h"
#include "llm/generate_snapshot.h"
#include "llm/generate_text.h"

namespace quarl::llm::generate {

using Clock = std::chrono::steady_clock;

// Every failure, a cancellation included, returns no text, even when some was generated.
// `counters` is updated as the run goes, so the caller can still report how far a failed one came.
JobOutcome run_generation(llama_model* model, std::optional<KeptContext>& kept,
                          std::optional<PrefixSnapshot>& snapshot, SnapshotDue& due,
                          const engine::Job& job, report::Reporter& reporter,
                          report::RunCounters& counters, Clock::time_point start,
                          std::uint64_t load_ms, clock::Clock& clock) {
  // Must come before the context is replaced or its memory cleared below: an owed snapshot is
  // taken from the state the last run left there.
  due.settle(snapshot);
  auto prompt = prompt_tokens(model, job, clock);
  if (!prompt) return std::unexpected(prompt.error());
  const llama_vocab* vocab = llama_model_get_vocab(model);

  const bool thinking = prompt->knows_thinking && job.think;
  counters.thinking = thinking;
  std::vector<std::int32_t> rest = std::move(prompt->note);
  rest.insert(rest.end(), prompt->suffix.begin(), prompt->suffix.end());
  if (rest.empty()) {
    // Nothing after the prefix would leave no logits to sample from.
    return std::unexpected(fail("cannot tokenize the note: it gave no tokens"));
  }
  // Summed in 64 bits and capped, so an enormous prompt stays enormous for plan_context instead of
  // wrapping round to a small count.
  const std::uint64_t total = std::uint64_t{prompt->prefix.size()} + rest.size();
  counters.prompt_tokens = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));

  const std::uint32_t reserve = ThoughtBudget::reserve(job.think, job.think_budget);
  auto plan = plan_context(counters.prompt_tokens, token_limit(job.max_tokens), reserve,
                           llama_model_n_ctx_train(model));
  if (!plan) return std::unexpected(fail(plan.error()));

  const std::uint32_t threads = std::max<std::uint32_t>(job.threads, 1);
  auto made = ensure_context(model, kept, plan->size, threads);
  if (!made) return std::unexpected(made.error());
  llama_context* context = *made;
  // The smaller of the two sizes, so the room checks in the loop hold for both.
  const std::int64_t context_size = std::min<std::int64_t>(llama_n_ctx(context), kept->size);

  const auto prefill_start = clock.monotonic();
  // A kept context still holds the previous job's tokens, while this prompt's positions start
  // again at 0.
  llama_memory_clear(llama_get_memory(context), true);
  Batch batch;

  auto cached = reuse_or_rebuild(context, batch.get(), prompt->prefix, snapshot, due, job, reporter,
                                 counters, prefill_start, clock);
  if (!cached) return std::unexpected(cached.error());
  // Zero means no prefix token came from the snapshot. The prefix is noted here, before the rest
  // is decoded behind it.
  if (*cached == 0) {
    due.keep(context, prompt->prefix);
    // A recurrent state cannot be cut back to the prefix afterwards: kept now.
    if (llama_model_is_recurrent(model) || llama_model_is_hybrid(model)) due.settle(snapshot);
  }
  // The rest takes the positions right after the prefix: with 200 prefix tokens it starts at 200.
  // Its last token gives the logits the first sample reads.
  auto done = prefill(context, batch.get(), rest, static_cast<std::int32_t>(prompt->prefix.size()),
                      true, job, reporter, counters, prefill_start, clock);
  if (!done) return std::unexpected(done.error());
  const std::uint64_t prefill_ms = whole_ms_since(prefill_start, clock.monotonic());

  auto sampler = make_sampler(vocab, job);
  if (!sampler) return std::unexpected(sampler.error());

  const auto generation_start = clock.monotonic();
  std::string text;
  counters.tokens_per_second = 0;
  reporter.send(job.sink, GenerationPhase::generating, counters, std::string_view{});
  ThoughtBudget thought(thinking, job.think_budget);
  std::int64_t position = counters.prompt_tokens;
  Utf8Stream decoder;
  bool truncated = false;

  for (;;) {
    if (job.cancel.raised()) return std::unexpected(GenerateError::cancellation());
    // Tested before sampling, so with a limit of 3 the fourth round stops as truncated without
    // asking whether the model would have ended there.
    if (counters.output_tokens >= plan->token_limit) {
      truncated = true;
      break;
    }
    const llama_token token = llama_sampler_sample(sampler->get(), context, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    auto bytes = piece(vocab, token, /*special=*/false);
    if (!bytes) return std::unexpected(fail("cannot decode a token: " + bytes.error()));
    const std::size_t before = text.size();
    decoder.push(*bytes, text);
    counters.output_tokens += 1;
    counters.tokens_per_second = rate(counters.output_tokens, generation_start, clock.monotonic());
    reporter.maybe_send(job.sink, GenerationPhase::generating, counters, text);
    thought.saw(text, before);

    const bool cut = thought.due(counters.output_tokens);
    std::vector<std::int32_t> close;
    if (cut) {
      auto tokens = tokenize(vocab, THOUGHT_CUTOFF, /*special=*/true);
      if (!tokens) {
        return std::unexpected(fail("cannot tokenize the thought's close: " + tokens.error()));
      }
      close = std::move(*tokens);
      // The close goes into the same batch behind the sampled token, and
      // into the context's room: check both before anything is queued.
      const std::uint64_t needed = 1 + std::uint64_t{close.size()};
      if (needed > BATCH_TOKENS) {
        return std::unexpected(fail("cannot queue a token: the thought's close needs " +
                                    std::to_string(close.size()) + " tokens and a batch holds " +
                                    std::to_string(BATCH_TOKENS)));
      }
      // With room for 4096, position 4090 and a close of 6 tokens, 7 are needed and 4097 is too
      // many; the message says 5 are left, the sampled token's own place taken off.
      if (position + static_cast<std::int64_t>(needed) > context_size) {
        const std::int64_t left = std::max<std::int64_t>(context_size - position - 1, 0);
        return std::unexpected(fail("cannot queue a token: the thought's close needs " +
                                    std::to_string(close.size()) + " tokens and the context has " +
                                    std::to_string(left) + " left"));
      }
    }
    if (position >= context_size) {
      return std::unexpected(fail("cannot queue a token: the context is full"));
    }

    clear(batch.get());
    // Logits are asked for only on the batch's last token, the one the next sample continues from:
    // this token, or the final token of the close when there is one.
    auto queued = add(batch.get(), token, static_cast<llama_pos>(position), close.empty());
    if (!queued) return std::unexpected(fail("cannot queue a token: " + queued.error()));
    ++position;
    if (cut) {
      for (std::size_t k = 0; k < close.size(); ++k) {
        auto added =
            add(batch.get(), close[k], static_cast<llama_pos>(position), k + 1 == close.size());
        if (!added) return std::unexpected(fail("cannot queue a token: " + added.error()));
        ++position;
      }
      // A character left open by the thought ends here.
      decoder.finish(text);
      // The close is added as text directly, not through the decoder. Its tokens take up positions
      // but are not counted in output_tokens, so they use up none of the token limit.
      text.append(THOUGHT_CUTOFF);
      thought.cut();
    }
    const std::int32_t code = llama_decode(context, batch.get());
    if (code != 0) return std::unexpected(fail("decoding failed: " + decode_cause(code)));
  }
  // The last token can stop in the middle of a multi-byte character, so the decoder is closed
  // before the text is handed over.
  decoder.finish(text);

  Output output;
  output.text = std::move(text);
  output.prompt_tokens = counters.prompt_tokens;
  output.output_tokens = counters.output_tokens;
  // Counted from the job's start, so loading and prefill are part of it; load_ms and prefill_ms
  // are shares of this time, not additions to it.
  output.ms = whole_ms_since(start, clock.monotonic());
  output.cached_tokens = *cached;
  output.prefill_ms = prefill_ms;
  output.load_ms = load_ms;
  output.tokens_per_second = counters.output_tokens == 0 ? 0.0f : counters.tokens_per_second;
  output.truncated = truncated;
  output.thinking = thinking;
  return output;
}

}  // namespace quarl::llm::generate
