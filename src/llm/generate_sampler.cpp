/*
 * Builds the chain of llama.cpp samplers that picks each token, either under a job's grammar or
 * for free text. Samplers act in the order they are added, so the one that makes the choice goes
 * last. The chain owns what is added to it, and its handle frees them all together.
 */
#include "llm/generate_sampler.h"

#include <new>

#include "llm/generate.h"
#include "llm/generate_failure.h"
#include "llm/generate_text.h"

namespace quarl::llm::generate {
namespace {

// Adds `s` to `chain`; a sampler llama.cpp could not make is out of memory.
void add_to(const SamplerHandle& chain, llama_sampler* s) {
  if (!s) throw std::bad_alloc();
  llama_sampler_chain_add(chain.get(), s);
}

SamplerHandle new_chain() {
  SamplerHandle chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  if (!chain) throw std::bad_alloc();
  return chain;
}

}  // namespace

void SamplerFree::operator()(llama_sampler* s) const { llama_sampler_free(s); }

SamplerHandle text_sampler(float temperature) {
  SamplerHandle chain = new_chain();
  // Looks back over 256 tokens, at temperature 0 too: a repeated token's logit of 10.5 becomes
  // 10.0 and loses to a fresh 10.2.
  add_to(chain, llama_sampler_init_penalties(256, 1.05f, 0.0f, 0.0f));
  if (temperature > 0.0f) {
    add_to(chain, llama_sampler_init_top_k(40));
    add_to(chain, llama_sampler_init_top_p(0.9f, 1));
    add_to(chain, llama_sampler_init_min_p(0.05f, 1));
    add_to(chain, llama_sampler_init_temp(temperature));
    // The fixed seed makes the draws repeatable for the same logits.
    add_to(chain, llama_sampler_init_dist(42));
  } else {
    add_to(chain, llama_sampler_init_greedy());
  }
  return chain;
}

std::expected<SamplerHandle, GenerateError> make_sampler(const llama_vocab* vocab,
                                                         const engine::Job& job) {
  if (!job.grammar) return text_sampler(job.temperature);
  SamplerHandle chain = new_chain();
  // c_str() would end the grammar at the first NUL.
  if (has_nul(*job.grammar)) {
    return std::unexpected(fail("cannot compile the command grammar: it holds a NUL character"));
  }
  llama_sampler* grammar = llama_sampler_init_grammar(vocab, job.grammar->c_str(), GRAMMAR_ROOT);
  if (!grammar) {
    return std::unexpected(fail("cannot compile the command grammar: llama.cpp cannot parse it"));
  }
  // Must come before greedy, which then picks the best token the grammar still allows; the job's
  // temperature plays no part.
  add_to(chain, grammar);
  add_to(chain, llama_sampler_init_greedy());
  return chain;
}

}  // namespace quarl::llm::generate
