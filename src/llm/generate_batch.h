#pragma once
// The batches a run decodes its tokens in: BATCH_TOKENS tokens of sequence
// 0 at a time.

#include <cstdint>
#include <expected>
#include <string>

#include "llama.h"

namespace quarl::llm::generate {

// A batch of BATCH_TOKENS tokens of one sequence, freed with the run.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  llama_batch& get() { return batch_; }

 private:
  llama_batch batch_;
};

void clear(llama_batch& batch);

// Adds one token for sequence 0; the cause when the batch is full.
std::expected<void, std::string> add(llama_batch& batch, llama_token token, llama_pos position,
                                     bool logits);

// The sentence of llama_decode's failure `code`.
std::string decode_cause(std::int32_t code);

}  // namespace quarl::llm::generate
