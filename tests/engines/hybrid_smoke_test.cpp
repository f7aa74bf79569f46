// llama.cpp loads the tiny hybrid model (recurrent layers with attention
// every fourth layer), decodes and samples on it, and restores a prefix
// from sequence 0's saved state: a recurrent state cannot be cut back to
// an earlier position, so a kept prefix lives only in such a state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "llama-cpp.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace quarl {
namespace {

using testing::TempDir;

constexpr int32_t BATCH = 128;

class HybridSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();
  }

  void SetUp() override {
    auto path = dir_ / "tiny-hybrid.gguf";
    testing::write_tiny_qwen35(path);
    model_.reset(llama_model_load_from_file(path.c_str(), llama_model_default_params()));
    ASSERT_TRUE(model_);
    vocab_ = llama_model_get_vocab(model_.get());
  }

  std::vector<llama_token> tokenize(const std::string& text) const {
    std::vector<llama_token> tokens(text.size() + 8);
    int32_t n = llama_tokenize(vocab_, text.data(), static_cast<int32_t>(text.size()),
                               tokens.data(), static_cast<int32_t>(tokens.size()),
                               /*add_special=*/false, /*parse_special=*/true);
    EXPECT_GE(n, 0);
    tokens.resize(n < 0 ? 0 : n);
    return tokens;
  }

  llama_context_ptr context(uint32_t n_ctx = 1024) const {
    auto params = llama_context_default_params();
    params.n_ctx = n_ctx;
    params.n_batch = BATCH;
    params.n_ubatch = BATCH;
    params.n_threads = params.n_threads_batch = 2;
    return llama_context_ptr(llama_init_from_model(model_.get(), params));
  }

  // Decodes `tokens` into sequence 0 from position `pos`, at most BATCH at
  // a time, asking for logits of the very last token only when `logits`.
  // Answers the first nonzero llama_decode result.
  static int32_t decode(llama_context* ctx, const std::vector<llama_token>& tokens, llama_pos pos,
                        bool logits) {
    llama_batch batch = llama_batch_init(BATCH, 0, 1);
    int32_t rc = 0;
    for (size_t at = 0; at < tokens.size() && rc == 0; at += BATCH) {
      const size_t n = std::min<size_t>(BATCH, tokens.size() - at);
      batch.n_tokens = static_cast<int32_t>(n);
      for (size_t i = 0; i < n; ++i) {
        batch.token[i] = tokens[at + i];
        batch.pos[i] = pos + static_cast<llama_pos>(at + i);
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        batch.logits[i] = logits && at + i + 1 == tokens.size();
      }
      rc = llama_decode(ctx, batch);
    }
    llama_batch_free(batch);
    return rc;
  }

  std::vector<float> last_logits(llama_context* ctx) const {
    const float* row = llama_get_logits_ith(ctx, -1);
    EXPECT_NE(row, nullptr);
    if (!row) return {};
    return std::vector<float>(row, row + llama_vocab_n_tokens(vocab_));
  }

  static std::vector<uint8_t> save_seq0(llama_context* ctx) {
    std::vector<uint8_t> state(llama_state_seq_get_size(ctx, 0));
    EXPECT_GT(state.size(), 0u);
    EXPECT_EQ(llama_state_seq_get_data(ctx, state.data(), state.size(), 0), state.size());
    return state;
  }

  static size_t restore_seq0(llama_context* ctx, const std::vector<uint8_t>& state) {
    return llama_state_seq_set_data(ctx, state.data(), state.size(), 0);
  }

  // A prompt as the generation builds it: a prefix (the template's start
  // and a system text of about 300 tokens, three batches) and the rest (the
  // note and the template's end).
  void prompt_parts(std::vector<llama_token>& prefix, std::vector<llama_token>& rest) const {
    std::string system;
    for (int i = 0; i < 12; ++i) system += "hi there quick brown fox ";
    prefix = tokenize("<|im_start|>system\n" + system + "<|im_end|>\n<|im_start|>user\n");
    rest = tokenize("say hi<|im_end|>\n<|im_start|>assistant\n");
    ASSERT_GT(prefix.size(), static_cast<size_t>(BATCH));
    ASSERT_FALSE(rest.empty());
  }

  static void expect_near(const std::vector<float>& a, const std::vector<float>& b, float tol) {
    ASSERT_EQ(a.size(), b.size());
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    EXPECT_LE(worst, tol);
  }

  TempDir dir_;
  llama_model_ptr model_;
  const llama_vocab* vocab_ = nullptr;
};

TEST_F(HybridSmoke, LoadsAsHybridWithTheTinyVocabularyAndTemplate) {
  EXPECT_TRUE(llama_model_is_hybrid(model_.get()));
  EXPECT_EQ(llama_model_n_layer(model_.get()), 4);
  EXPECT_EQ(llama_vocab_n_tokens(vocab_), 5 + 256 + 1 + 26 + 2);
  EXPECT_EQ(llama_vocab_bos(vocab_), 1);
  EXPECT_EQ(llama_vocab_eos(vocab_), 2);
  EXPECT_EQ(llama_model_n_ctx_train(model_.get()), 4096);
  EXPECT_STREQ(llama_model_chat_template(model_.get(), nullptr), testing::TINY_CHAT_TEMPLATE);

  auto tokens = tokenize("<|im_start|>user\nhi<|im_end|>");
  ASSERT_GE(tokens.size(), 3u);
  EXPECT_EQ(tokens.front(), 3);
  EXPECT_EQ(tokens.back(), 4);
}

TEST_F(HybridSmoke, PromptDecodesAndTokensAreSampled) {
  auto ctx = context(1024);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(llama_n_ctx(ctx.get()), 1024u);

  auto prompt = tokenize("<|im_start|>user\nsay hi<|im_end|>\n<|im_start|>assistant\n");
  ASSERT_EQ(decode(ctx.get(), prompt, 0, true), 0);

  llama_sampler_ptr greedy(llama_sampler_init_greedy());
  llama_pos pos = static_cast<llama_pos>(prompt.size());
  for (int step = 0; step < 4; ++step) {
    llama_token t = llama_sampler_sample(greedy.get(), ctx.get(), -1);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, llama_vocab_n_tokens(vocab_));
    ASSERT_EQ(decode(ctx.get(), {t}, pos++, true), 0);
  }
  EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(ctx.get()), 0), pos - 1);
}

// What the generation's prefix reuse does: clear the memory, decode the
// prefix without logits, save sequence 0; on the next job clear the memory,
// restore the state and decode the rest from the prefix's position.
TEST_F(HybridSmoke, RestoredPrefixGivesTheLogitsOfAFullDecode) {
  std::vector<llama_token> prefix, rest;
  ASSERT_NO_FATAL_FAILURE(prompt_parts(prefix, rest));
  std::vector<llama_token> all = prefix;
  all.insert(all.end(), rest.begin(), rest.end());
  const auto at = static_cast<llama_pos>(prefix.size());

  auto ctx = context(1024);
  ASSERT_TRUE(ctx);
  llama_memory_t mem = llama_get_memory(ctx.get());

  ASSERT_EQ(decode(ctx.get(), all, 0, true), 0);
  const auto scratch = last_logits(ctx.get());

  llama_memory_clear(mem, true);
  ASSERT_EQ(decode(ctx.get(), prefix, 0, false), 0);
  const auto state = save_seq0(ctx.get());
  ASSERT_EQ(decode(ctx.get(), rest, at, true), 0);
  const auto split = last_logits(ctx.get());
  // The same tokens cut into other batches: the chunked delta net may sum
  // in another order, so only nearly the same.
  expect_near(split, scratch, 1e-4f);

  llama_memory_clear(mem, true);
  ASSERT_EQ(restore_seq0(ctx.get(), state), state.size());
  EXPECT_EQ(llama_memory_seq_pos_max(mem, 0), at - 1);
  ASSERT_EQ(decode(ctx.get(), rest, at, true), 0);
  const auto restored = last_logits(ctx.get());
  EXPECT_EQ(restored, split);
  expect_near(restored, scratch, 1e-4f);

  // The state is not tied to its context: a new one, of another size,
  // takes it as well.
  auto other = context(2048);
  ASSERT_TRUE(other);
  ASSERT_EQ(restore_seq0(other.get(), state), state.size());
  ASSERT_EQ(decode(other.get(), rest, at, true), 0);
  EXPECT_EQ(last_logits(other.get()), split);
}

// The rules a restore lives by on this memory, which the generation keeps:
// the recurrent part cannot be cut back, so the prefix must be saved before
// the note is decoded; a restore replaces whatever sequence 0 held, so no
// clear is needed before one; the next tokens start at the prefix's count.
TEST_F(HybridSmoke, RestoreRules) {
  std::vector<llama_token> prefix, rest;
  ASSERT_NO_FATAL_FAILURE(prompt_parts(prefix, rest));
  const auto at = static_cast<llama_pos>(prefix.size());

  auto ctx = context(1024);
  ASSERT_TRUE(ctx);
  llama_memory_t mem = llama_get_memory(ctx.get());
  ASSERT_EQ(decode(ctx.get(), prefix, 0, false), 0);
  const auto state = save_seq0(ctx.get());
  ASSERT_EQ(decode(ctx.get(), rest, at, true), 0);
  const auto expected = last_logits(ctx.get());

  // Cutting the note off again is refused: there is no earlier state.
  EXPECT_FALSE(llama_memory_seq_rm(mem, 0, at, -1));

  // Restored over a sequence that holds other tokens, without a clear.
  ASSERT_EQ(decode(ctx.get(), tokenize("hi hi"), llama_memory_seq_pos_max(mem, 0) + 1, true), 0);
  ASSERT_EQ(restore_seq0(ctx.get(), state), state.size());
  EXPECT_EQ(llama_memory_seq_pos_max(mem, 0), at - 1);
  ASSERT_EQ(decode(ctx.get(), rest, at, true), 0);
  EXPECT_EQ(last_logits(ctx.get()), expected);

  // The rest may not start inside the prefix. A gap after it is not
  // refused (this model's positions may jump forward) and gives other
  // logits: the rest must start exactly at the prefix's count.
  llama_memory_clear(mem, true);
  ASSERT_EQ(restore_seq0(ctx.get(), state), state.size());
  EXPECT_NE(decode(ctx.get(), rest, at - 1, true), 0);
  llama_memory_clear(mem, true);
  ASSERT_EQ(restore_seq0(ctx.get(), state), state.size());
  ASSERT_EQ(decode(ctx.get(), rest, at + 5, true), 0);
  EXPECT_NE(last_logits(ctx.get()), expected);

  // A context too small for the prefix refuses it and keeps nothing.
  auto small = context(256);
  ASSERT_TRUE(small);
  ASSERT_LT(llama_n_ctx(small.get()), prefix.size());
  EXPECT_EQ(restore_seq0(small.get(), state), 0u);
  EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(small.get()), 0), -1);
}

// The state holds the attention cache first and the recurrent part after
// it. A restore that fails in the recurrent part answers 0 and empties
// only that part: the attention cache keeps the prefix while the memory's
// last position reads -1, and the prefix decoded again over it gives wrong
// logits without an error. After a failed restore the memory must be
// cleared again before the prefix is decoded anew.
TEST_F(HybridSmoke, RestoreFailingInTheRecurrentPartNeedsAClear) {
  std::vector<llama_token> prefix, rest;
  ASSERT_NO_FATAL_FAILURE(prompt_parts(prefix, rest));
  const auto at = static_cast<llama_pos>(prefix.size());

  auto ctx = context(1024);
  ASSERT_TRUE(ctx);
  llama_memory_t mem = llama_get_memory(ctx.get());
  ASSERT_EQ(decode(ctx.get(), prefix, 0, false), 0);
  auto state = save_seq0(ctx.get());
  // The recurrent part alone, behind the same 8-byte header.
  const size_t recurrent =
      llama_state_seq_get_size_ext(ctx.get(), 0, LLAMA_STATE_SEQ_FLAGS_PARTIAL_ONLY) - 8;
  ASSERT_LT(recurrent, state.size());
  ASSERT_EQ(decode(ctx.get(), rest, at, true), 0);
  const auto expected = last_logits(ctx.get());

  // Its layer count (after its cell count, one position and seq-id count
  // per cell, and the transposition flag) no longer matches the model.
  uint8_t* part = state.data() + state.size() - recurrent;
  uint32_t cells = 0;
  std::memcpy(&cells, part, sizeof cells);
  ASSERT_EQ(cells, 1u);
  const uint32_t layers = 99;
  std::memcpy(part + 4 + 8 * cells + 4, &layers, sizeof layers);

  llama_memory_clear(mem, true);
  EXPECT_EQ(restore_seq0(ctx.get(), state), 0u);
  EXPECT_EQ(llama_memory_seq_pos_max(mem, 0), -1);
  // Decoding the prefix anew over it is not refused, but goes wrong.
  ASSERT_EQ(decode(ctx.get(), prefix, 0, false), 0);
  ASSERT_EQ(decode(ctx.get(), rest, at, true), 0);
  auto wrong = last_logits(ctx.get());
  float gap = 0.0f;
  for (size_t i = 0; i < wrong.size(); ++i) gap = std::max(gap, std::fabs(wrong[i] - expected[i]));
  EXPECT_GT(gap, 1e-3f);

  llama_memory_clear(mem, true);
  ASSERT_EQ(decode(ctx.get(), prefix, 0, false), 0);
  ASSERT_EQ(decode(ctx.get(), rest, at, true), 0);
  EXPECT_EQ(last_logits(ctx.get()), expected);
}

}  // namespace
}  // namespace quarl
