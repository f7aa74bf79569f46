#pragma once
// The context a run decodes in: made to the plan, or the kept one when it
// serves.

#include <cstdint>
#include <expected>
#include <optional>

#include "llama.h"
#include "llm/generate.h"

namespace quarl::llm::generate {

// The parameters a context of `size` tokens on `threads` threads is made
// with: batches of BATCH_TOKENS, at most 64 threads.
llama_context_params context_params(std::uint32_t size, std::uint32_t threads);

// Makes sure `kept` holds a context that serves the plan.
std::expected<llama_context*, GenerateError> ensure_context(llama_model* model,
                                                            std::optional<KeptContext>& kept,
                                                            std::uint32_t size,
                                                            std::uint32_t threads);

}  // namespace quarl::llm::generate
