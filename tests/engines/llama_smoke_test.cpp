// llama.cpp, built from the package sources, loads the tiny GGUF model,
// finds its chat template, decodes a prompt and samples under a grammar.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llama-cpp.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace quarl {
namespace {

using testing::TempDir;

// Puts the library through its C API with a fresh model for each test: a test makes a TempDir,
// load writes a GGUF file into it and opens it, and the vocabulary, context and samplers are then
// taken from that model. The fixture has no data members, so everything lives in the locals of a
// test. Their order matters: they are destroyed in reverse, which frees samplers and context
// before the model, and the directory last. Two tests hand over broken input and expect a null
// pointer.
class LlamaSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();
  }

  llama_model_ptr load(const TempDir& dir, const testing::TinyLlamaOptions& options = {}) {
    auto path = dir / "tiny.gguf";
    testing::write_tiny_llama(path, options);
    return llama_model_ptr(llama_model_load_from_file(path.c_str(), llama_model_default_params()));
  }

  static std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
    // One slot per byte of text plus eight spare; llama_tokenize answers a negative number when
    // the buffer is too small.
    std::vector<llama_token> tokens(text.size() + 8);
    int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), /*add_special=*/false,
                               /*parse_special=*/true);
    EXPECT_GE(n, 0);
    // EXPECT_GE does not stop the function, and a negative n would turn into a huge size here, so
    // a failure yields an empty vector.
    tokens.resize(n < 0 ? 0 : n);
    return tokens;
  }

  static llama_context_ptr context(llama_model* model) {
    auto params = llama_context_default_params();
    params.n_ctx = 1024;
    // One llama_decode call takes at most n_batch tokens, and the prompt below goes in as a single
    // call, so it must stay within 128.
    params.n_batch = 128;
    params.n_ubatch = 128;
    params.n_threads = params.n_threads_batch = 2;
    return llama_context_ptr(llama_init_from_model(model, params));
  }
};

TEST_F(LlamaSmoke, ModelLoadsWithItsVocabularyAndChatTemplate) {
  TempDir dir;
  auto model = load(dir);
  ASSERT_TRUE(model);
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  EXPECT_EQ(llama_vocab_n_tokens(vocab), 5 + 256 + 1 + 26 + 2);
  EXPECT_EQ(llama_vocab_bos(vocab), 1);
  EXPECT_EQ(llama_vocab_eos(vocab), 2);
  EXPECT_EQ(llama_model_n_ctx_train(model.get()), 4096);

  const char* tmpl = llama_model_chat_template(model.get(), nullptr);
  ASSERT_NE(tmpl, nullptr);
  EXPECT_STREQ(tmpl, testing::TINY_CHAT_TEMPLATE);
  char buf[256];
  ASSERT_EQ(llama_model_meta_val_str(model.get(), "tokenizer.chat_template", buf, sizeof buf),
            static_cast<int32_t>(std::string(testing::TINY_CHAT_TEMPLATE).size()));

  // llama.cpp recognises the layout and applies it itself.
  llama_chat_message chat[] = {{"system", "Be brief."}, {"user", "hi"}};
  std::string out(512, '\0');
  int32_t n =
      llama_chat_apply_template(tmpl, chat, 2, true, out.data(), static_cast<int32_t>(out.size()));
  // A negative result means the layout was not recognised, so n must be positive before it becomes
  // the string's length.
  ASSERT_GT(n, 0);
  out.resize(n);
  EXPECT_EQ(out,
            "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nhi<|im_end|>\n"
            "<|im_start|>assistant\n");

  // Control-token text becomes one token each.
  auto tokens = tokenize(vocab, "<|im_start|>user\nhi<|im_end|>");
  ASSERT_GE(tokens.size(), 3u);
  EXPECT_EQ(tokens.front(), 3);
  EXPECT_EQ(tokens.back(), 4);
}

TEST_F(LlamaSmoke, ModelWithoutTemplateHasNone) {
  TempDir dir;
  // 8192 differs from the 4096 that the default options give, so the check shows that the option
  // reaches the file.
  auto model = load(dir, {.chat_template = std::nullopt, .context_length = 8192});
  ASSERT_TRUE(model);
  EXPECT_EQ(llama_model_chat_template(model.get(), nullptr), nullptr);
  EXPECT_EQ(llama_model_n_ctx_train(model.get()), 8192);
}

TEST_F(LlamaSmoke, PromptDecodesAndGrammarWithGreedyGivesItsOneString) {
  TempDir dir;
  auto model = load(dir);
  ASSERT_TRUE(model);
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  auto ctx = context(model.get());
  ASSERT_TRUE(ctx);

  auto prompt = tokenize(vocab, "<|im_start|>user\nsay hi<|im_end|>\n<|im_start|>assistant\n");
  ASSERT_FALSE(prompt.empty());
  // llama_batch_get_one leaves positions to the context, which continues after what it holds, and
  // yields logits for the last token only, hence the index -1 when sampling.
  ASSERT_EQ(llama_decode(ctx.get(),
                         llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size()))),
            0);

  llama_sampler_ptr chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  llama_sampler* grammar = llama_sampler_init_grammar(vocab, "root ::= \"hi there\"", "root");
  ASSERT_NE(grammar, nullptr);
  // The chain owns the samplers added to it, so they are not freed separately. The grammar must
  // come first: it rules out tokens before greedy picks the best of the rest.
  llama_sampler_chain_add(chain.get(), grammar);
  llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());

  std::string text;
  bool ended = false;
  // Even at one token per byte, "hi there" takes 8 steps and the end token a ninth, so 32 only
  // stops a run that never ends.
  for (int step = 0; step < 32 && !ended; ++step) {
    llama_token t = llama_sampler_sample(chain.get(), ctx.get(), -1);
    if (llama_vocab_is_eog(vocab, t)) {
      ended = true;
      break;
    }
    char piece[64];
    int32_t n = llama_token_to_piece(vocab, t, piece, sizeof piece, 0, false);
    ASSERT_GE(n, 0);
    // The piece is not null-terminated, so its length n must be passed along.
    text.append(piece, n);
    ASSERT_EQ(llama_decode(ctx.get(), llama_batch_get_one(&t, 1)), 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(text, "hi there");
}

TEST_F(LlamaSmoke, MalformedGrammarIsRefused) {
  TempDir dir;
  auto model = load(dir);
  ASSERT_TRUE(model);
  EXPECT_EQ(llama_sampler_init_grammar(llama_model_get_vocab(model.get()), "root ::= (", "root"),
            nullptr);
}

TEST_F(LlamaSmoke, FileThatIsNoModelIsRefused) {
  TempDir dir;
  testing::write_file(dir / "junk.gguf", "not a model");
  EXPECT_EQ(llama_model_load_from_file((dir / "junk.gguf").c_str(), llama_model_default_params()),
            nullptr);
}

}  // namespace
}  // namespace quarl
