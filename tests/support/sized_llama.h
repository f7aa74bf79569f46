#pragma once
// A language model at real dimensions with random weights, for benchmarks:
// the compute of a real model of that size, though its words mean nothing.

#include <cstdint>
#include <filesystem>

namespace quarl::testing {

// The shape of a generated GGUF model of architecture "llama".
struct LlamaDimensions {
  std::uint32_t width = 2048;
  std::uint32_t blocks = 24;
  std::uint32_t heads = 16;
  std::uint32_t kv_heads = 8;
  std::uint32_t feed_forward = 5632;
  std::uint32_t vocabulary = 32000;  // at least the 261 special and byte tokens
  std::uint32_t context_length = 4096;
};

// About 1.3 billion parameters, the size of the catalogue's smallest model.
inline constexpr LlamaDimensions BENCH_LLAMA_DIMENSIONS{};

// Writes the model: every matrix Q4_K as random blocks with small finite
// scales (written block by block, so no F32 copy is ever held), norms of
// ones, the ChatML template, and an SPM vocabulary of <unk>, <s>, </s>,
// <|im_start|>, <|im_end|>, the 256 byte tokens, "▁" and generated
// lower-case pieces. The output rows of the end-of-generation tokens are
// zero, so their logits never win against the random ones and every run
// writes all of its tokens. The same file on every run (fixed seed).
// Width and feed-forward size must be multiples of 256. Throws
// std::runtime_error when the file cannot be written.
void write_sized_llama(const std::filesystem::path& path, const LlamaDimensions& dimensions);

}  // namespace quarl::testing
