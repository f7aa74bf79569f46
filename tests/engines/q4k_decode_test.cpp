// ggml's CPU backend carries no AMX path (its Q4_K matrix multiplication
// crashes on processors with AMX), and a Q4_K model whose matrices are
// shaped for that path decodes a prompt and then single tokens, as a run
// does, to finite logits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "llama-cpp.h"
#include "llm/generate_context.h"
#include "support/sized_llama.h"
#include "support/temp_dir.h"

namespace quarl {
namespace {

using testing::TempDir;

// Every weight's row length is a multiple of the Q4_K block (256) and every
// weight's row count a multiple of 32, so each matrix qualifies for a
// repacked path; the vocabulary sets the output layer's rows.
constexpr testing::LlamaDimensions SHAPE{.width = 256,
                                         .blocks = 2,
                                         .heads = 4,
                                         .kv_heads = 2,
                                         .feed_forward = 512,
                                         .vocabulary = 512,
                                         .context_length = 4096};
// More than two 16-row tiles, so a batch spans several row blocks and a
// partial one.
constexpr int PROMPT_TOKENS = 40;
constexpr int SINGLE_STEPS = 4;

std::string upper(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Finite, and not one value everywhere (which a product that never ran
// would leave).
void expect_sound_logits(const float* logits, int n_vocab, const std::string& where) {
  ASSERT_NE(logits, nullptr) << where;
  const auto [low, high] = std::minmax_element(logits, logits + n_vocab);
  EXPECT_TRUE(std::all_of(logits, logits + n_vocab, [](float v) { return std::isfinite(v); }))
      << where;
  EXPECT_LT(*low, *high) << where;
}

llama_token best(const float* logits, int n_vocab) {
  return static_cast<llama_token>(std::max_element(logits, logits + n_vocab) - logits);
}

TEST(Q4kDecode, CpuBackendOffersNoAmxBufferType) {
  EXPECT_EQ(ggml_cpu_has_amx_int8(), 0);
  ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  ASSERT_NE(cpu, nullptr);
  auto extra_bufts =
      reinterpret_cast<ggml_backend_dev_get_extra_bufts_t>(ggml_backend_reg_get_proc_address(
          ggml_backend_dev_backend_reg(cpu), "ggml_backend_dev_get_extra_bufts"));
  ASSERT_NE(extra_bufts, nullptr);
  std::vector<std::string> names;
  for (ggml_backend_buffer_type_t* b = extra_bufts(cpu); b != nullptr && *b != nullptr; ++b) {
    names.emplace_back(ggml_backend_buft_name(*b));
  }
  for (const auto& name : names) EXPECT_EQ(upper(name).find("AMX"), std::string::npos) << name;
}

TEST(Q4kDecode, PromptBatchAndSingleTokensGiveFiniteLogits) {
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  llama_backend_init();
  TempDir dir;
  const auto path = dir / "q4k.gguf";
  testing::write_sized_llama(path, SHAPE);
  llama_model_ptr model(llama_model_load_from_file(path.c_str(), llama_model_default_params()));
  ASSERT_TRUE(model);
  const int n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model.get()));
  ASSERT_EQ(n_vocab, static_cast<int>(SHAPE.vocabulary));
  // Made as a run makes its context, on two threads so the work is split.
  llama_context_ptr ctx(llama_init_from_model(model.get(), llm::generate::context_params(1024, 2)));
  ASSERT_TRUE(ctx);

  // Logits for every prompt token, so the output layer multiplies a batch too.
  llama_batch batch = llama_batch_init(PROMPT_TOKENS, 0, 1);
  for (int i = 0; i < PROMPT_TOKENS; ++i) {
    batch.token[i] = 262 + (i * 37) % 250;
    batch.pos[i] = i;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    batch.logits[i] = 1;
  }
  batch.n_tokens = PROMPT_TOKENS;
  const int prompt_result = llama_decode(ctx.get(), batch);
  llama_batch_free(batch);
  ASSERT_EQ(prompt_result, 0);
  for (int i = 0; i < PROMPT_TOKENS; ++i) {
    expect_sound_logits(llama_get_logits_ith(ctx.get(), i), n_vocab,
                        "prompt token " + std::to_string(i));
  }

  llama_token next = best(llama_get_logits_ith(ctx.get(), -1), n_vocab);
  for (int step = 0; step < SINGLE_STEPS; ++step) {
    ASSERT_EQ(llama_decode(ctx.get(), llama_batch_get_one(&next, 1)), 0) << "step " << step;
    const float* logits = llama_get_logits_ith(ctx.get(), -1);
    expect_sound_logits(logits, n_vocab, "step " + std::to_string(step));
    next = best(logits, n_vocab);
  }
}

}  // namespace
}  // namespace quarl
