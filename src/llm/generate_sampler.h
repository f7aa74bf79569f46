#pragma once
// The sampler chains a run draws its tokens with.

#include <expected>
#include <memory>

#include "llama.h"
#include "llm/job.h"

namespace quarl::llm::generate {

struct SamplerFree {
  void operator()(llama_sampler* s) const;
};
using SamplerHandle = std::unique_ptr<llama_sampler, SamplerFree>;

// The chain of a run without a grammar: the penalties, then greedy at
// temperature 0, else the seeded random choice.
SamplerHandle text_sampler(float temperature);

// The sampler chain of a job: under a grammar greedy, else text_sampler.
std::expected<SamplerHandle, GenerateError> make_sampler(const llama_vocab* vocab,
                                                         const engine::Job& job);

}  // namespace quarl::llm::generate
