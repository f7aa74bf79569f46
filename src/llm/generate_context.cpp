/*
 * Decides how big a context a run needs and supplies one of that size. plan_context turns the
 * token counts into a size and an output limit, and ensure_context hands back the kept context
 * when it serves that size, or replaces it. The kept slot owns the context and callers get a bare
 * pointer, which is dead once the slot is reset or refilled.
 */
#include "llm/generate_context.h"

#include <algorithm>
#include <string>
#include <utility>

#include "llm/generate_failure.h"

namespace quarl::llm::generate {

void ContextFree::operator()(llama_context* c) const { llama_free(c); }

std::uint32_t token_limit(std::uint32_t max_tokens) {
  return max_tokens == 0 ? 1 : std::min(max_tokens, MAX_OUTPUT_TOKENS);
}

std::expected<ContextPlan, std::string> plan_context(std::uint32_t prompt_tokens,
                                                     std::uint32_t token_limit,
                                                     std::uint32_t reserve,
                                                     std::int32_t training_window) {
  const std::uint64_t prompt = prompt_tokens;
  std::uint64_t need = prompt + token_limit + reserve + 16;
  // Rounds up to a multiple of 512: a prompt of 1000, a limit of 500 and a reserve of 100 need
  // 1616 with the 16 above, which becomes 2048.
  need = (need + 511) / 512 * 512;
  // Compared as signed before the cast, because a negative window cast to unsigned would pass for
  // a huge one.
  const std::uint64_t window = training_window < static_cast<std::int64_t>(MIN_CONTEXT)
                                   ? MIN_CONTEXT
                                   : static_cast<std::uint64_t>(training_window);
  const std::uint64_t size =
      need < MIN_CONTEXT ? MIN_CONTEXT : std::min({need, window, std::uint64_t{MAX_CONTEXT}});
  // At least 64 tokens must be left beyond the prompt, the reserve not counted: at a size of 8192
  // a prompt of 8128 passes and one of 8129 is refused.
  if (prompt + 64 > size) {
    return std::unexpected("This note is too long to format on the phone: " +
                           std::to_string(prompt_tokens) + " tokens of prompt, and the window is " +
                           std::to_string(size) + ". Try a shorter note, or split it.");
  }
  // Signed, since the reserve can exceed what the prompt leaves: 8192 - 8000 - 200 - 8 is -16,
  // which makes the limit 0 rather than wrapping round.
  const std::int64_t left = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(prompt) -
                            static_cast<std::int64_t>(reserve) - 8;
  const std::uint64_t limit =
      std::min<std::uint64_t>(token_limit, left > 0 ? static_cast<std::uint64_t>(left) : 0);
  return ContextPlan{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(limit)};
}

bool KeptContext::serves(std::uint32_t planned, std::uint32_t wanted_threads) const {
  const std::uint64_t have = size;
  if (have < planned) return false;
  // A kept 4096 serves a plan of 2048 but not one of 1024, while a kept 2048 serves both.
  if (have > 2 * std::uint64_t{planned} && have >= 2049) return false;
  return threads == wanted_threads;
}

llama_context_params context_params(std::uint32_t size, std::uint32_t threads) {
  auto params = llama_context_default_params();
  params.n_ctx = size;
  params.n_batch = BATCH_TOKENS;
  params.n_ubatch = BATCH_TOKENS;
  const auto n_threads = static_cast<std::int32_t>(std::min<std::uint32_t>(threads, 64));
  params.n_threads = n_threads;
  params.n_threads_batch = n_threads;
  return params;
}

std::expected<llama_context*, GenerateError> ensure_context(llama_model* model,
                                                            std::optional<KeptContext>& kept,
                                                            std::uint32_t size,
                                                            std::uint32_t threads) {
  if (kept && kept->context && kept->serves(size, threads)) return kept->context.get();
  // The old context is freed before the new one is made, so the two never take up memory together;
  // a failure below leaves the slot empty.
  kept.reset();
  if (size < MIN_CONTEXT || size > MAX_CONTEXT) {
    return std::unexpected(
        fail("cannot make a " + std::to_string(size) + "-token context: the size is out of range"));
  }
  ContextHandle context(llama_init_from_model(model, context_params(size, threads)));
  if (!context) {
    return std::unexpected(fail("cannot make a " + std::to_string(size) +
                                "-token context: llama.cpp could not make it"));
  }
  // `threads` is stored as asked for, not as capped by context_params, so asking again for 80
  // threads still matches in serves.
  kept.emplace(KeptContext{std::move(context), size, threads});
  return kept->context.get();
}

}  // namespace quarl::llm::generate
