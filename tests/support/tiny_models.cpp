#include "support/tiny_models.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ggml.h"
#include "gguf.h"

namespace quarl::testing {
namespace {

// Small weights from a fixed linear congruential sequence: the same file on
// every run and every machine.
class Weights {
 public:
  float next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<float>(state_ >> 40) / static_cast<float>(1 << 24) - 0.5f) * 0.2f;
  }

 private:
  uint64_t state_ = 42;
};

// llama.cpp's token types.
constexpr int32_t NORMAL = 1, UNKNOWN = 2, CONTROL = 3, BYTE = 6;

struct GgufFree {
  void operator()(gguf_context* c) const { gguf_free(c); }
};
struct GgmlFree {
  void operator()(ggml_context* c) const { ggml_free(c); }
};

}  // namespace

void write_tiny_llama(const std::filesystem::path& path, const TinyLlamaOptions& options) {
  constexpr uint32_t n_embd = 32, n_ff = 64, n_head = 2;

  std::vector<std::string> tokens = {"<unk>", "<s>", "</s>", "<|im_start|>", "<|im_end|>"};
  std::vector<int32_t> types = {UNKNOWN, CONTROL, CONTROL, CONTROL, CONTROL};
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    tokens.push_back(name);
    types.push_back(BYTE);
  }
  tokens.push_back("\xE2\x96\x81");  // "▁", SPM's word start
  types.push_back(NORMAL);
  for (char c = 'a'; c <= 'z'; ++c) {
    tokens.push_back(std::string(1, c));
    types.push_back(NORMAL);
  }
  for (const char* piece : {"hi", "\xE2\x96\x81hi"}) {
    tokens.push_back(piece);
    types.push_back(NORMAL);
  }
  if (options.thought_marks) {
    for (const char* piece : {"<think>", "</think>"}) {
      tokens.push_back(piece);
      types.push_back(NORMAL);
    }
  }
  // Longer pieces score higher, so SPM merges them first.
  std::vector<float> scores;
  for (size_t i = 0; i < tokens.size(); ++i) {
    scores.push_back(types[i] == NORMAL ? static_cast<float>(tokens[i].size()) : 0.0f);
  }
  std::vector<const char*> token_ptrs;
  for (auto& t : tokens) token_ptrs.push_back(t.c_str());
  const auto n_vocab = static_cast<int64_t>(tokens.size());

  std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());
  gguf_context* g = gguf.get();
  gguf_set_val_str(g, "general.architecture", "llama");
  gguf_set_val_str(g, "general.name", "tiny test model");
  gguf_set_val_u32(g, "general.file_type", 0);  // all F32
  gguf_set_val_u32(g, "llama.context_length", options.context_length);
  gguf_set_val_u32(g, "llama.embedding_length", n_embd);
  gguf_set_val_u32(g, "llama.block_count", 1);
  gguf_set_val_u32(g, "llama.feed_forward_length", n_ff);
  gguf_set_val_u32(g, "llama.attention.head_count", n_head);
  gguf_set_val_u32(g, "llama.attention.head_count_kv", n_head);
  gguf_set_val_u32(g, "llama.rope.dimension_count", n_embd / n_head);
  gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", token_ptrs.data(), token_ptrs.size());
  gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
  gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", 0);
  gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", 1);
  gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", 2);
  if (options.chat_template) {
    gguf_set_val_str(g, "tokenizer.chat_template", options.chat_template->c_str());
  }

  struct Shape {
    const char* name;
    int64_t ne0, ne1;  // ne1 == 0: a vector
    bool ones;         // norms start at 1
  };
  const Shape shapes[] = {
      {"token_embd.weight", n_embd, n_vocab, false},
      {"output_norm.weight", n_embd, 0, true},
      {"output.weight", n_embd, n_vocab, false},
      {"blk.0.attn_norm.weight", n_embd, 0, true},
      {"blk.0.attn_q.weight", n_embd, n_embd, false},
      {"blk.0.attn_k.weight", n_embd, n_embd, false},
      {"blk.0.attn_v.weight", n_embd, n_embd, false},
      {"blk.0.attn_output.weight", n_embd, n_embd, false},
      {"blk.0.ffn_norm.weight", n_embd, 0, true},
      {"blk.0.ffn_gate.weight", n_embd, n_ff, false},
      {"blk.0.ffn_up.weight", n_embd, n_ff, false},
      {"blk.0.ffn_down.weight", n_ff, n_embd, false},
  };
  size_t bytes = 0;
  for (auto& s : shapes)
    bytes += ggml_tensor_overhead() + sizeof(float) * s.ne0 * (s.ne1 ? s.ne1 : 1) + 64;
  std::unique_ptr<ggml_context, GgmlFree> ctx(ggml_init({bytes, nullptr, false}));
  if (!ctx) throw std::runtime_error("tiny llama: no ggml context");
  // A ranked model's logit for each token: the output row of a token is
  // its logit spread evenly over the embedding, which the block leaves
  // as it is and the output norm turns into all ones.
  std::vector<float> logit(static_cast<size_t>(n_vocab), 0.0f);
  float next_logit = 100.0f;
  for (auto& piece : options.ranked) {
    auto at = std::find(tokens.begin(), tokens.end(), piece);
    if (at == tokens.end()) throw std::runtime_error("tiny llama: no piece " + piece);
    logit[static_cast<size_t>(at - tokens.begin())] = next_logit;
    next_logit /= 2;
  }
  const bool ranked = !options.ranked.empty();
  Weights w;
  for (auto& s : shapes) {
    ggml_tensor* t = s.ne1 ? ggml_new_tensor_2d(ctx.get(), GGML_TYPE_F32, s.ne0, s.ne1)
                           : ggml_new_tensor_1d(ctx.get(), GGML_TYPE_F32, s.ne0);
    ggml_set_name(t, s.name);
    auto* data = static_cast<float*>(t->data);
    const std::string name = s.name;
    for (int64_t i = 0; i < ggml_nelements(t); ++i) {
      if (!ranked) {
        data[i] = s.ones ? 1.0f : w.next();
      } else if (name == "token_embd.weight") {
        data[i] = 1.0f;
      } else if (name == "output.weight") {
        data[i] = logit[static_cast<size_t>(i / n_embd)] / static_cast<float>(n_embd);
      } else if (name == "output_norm.weight") {
        data[i] = 1.0f;
      } else {
        data[i] = 0.0f;
      }
    }
    gguf_add_tensor(g, t);
  }
  if (!gguf_write_to_file(g, path.c_str(), false)) {
    throw std::runtime_error("tiny llama: cannot write " + path.string());
  }
}

void write_padded_llama(const std::filesystem::path& path, uint64_t total_bytes,
                        const TinyLlamaOptions& options) {
  write_tiny_llama(path, options);
  std::error_code error;
  const uint64_t tiny = std::filesystem::file_size(path, error);
  if (error || total_bytes < tiny) {
    throw std::runtime_error("tiny llama: cannot pad to " + std::to_string(total_bytes) + " bytes");
  }
  // Growing a file by its length leaves the new bytes unwritten: a hole.
  std::filesystem::resize_file(path, total_bytes, error);
  if (error) throw std::runtime_error("tiny llama: cannot pad " + path.string());
}

namespace {

// Writes little-endian values and tensors of whisper.cpp's own format.
class WhisperWriter {
 public:
  explicit WhisperWriter(std::ostream& out) : out_(out) {}
  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void bytes(const void* p, size_t n) {
    out_.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
  }

  // A tensor of ne0 x ne1 x ne2 elements of `type` (F32, F16 or Q5_1);
  // `fill(i)` gives element i. F16 and Q5_1 are converted by ggml itself.
  template <class Fill>
  void tensor(const std::string& name, std::vector<int32_t> ne, ggml_type type, Fill fill) {
    int64_t n = 1;
    for (auto d : ne) n *= d;
    i32(static_cast<int32_t>(ne.size()));
    i32(static_cast<int32_t>(name.size()));
    i32(type);
    for (auto d : ne) i32(d);
    bytes(name.data(), name.size());
    std::vector<float> v(n);
    for (int64_t i = 0; i < n; ++i) v[i] = fill(i);
    if (type == GGML_TYPE_F16) {
      std::vector<ggml_fp16_t> h(n);
      ggml_fp32_to_fp16_row(v.data(), h.data(), n);
      bytes(h.data(), h.size() * sizeof(ggml_fp16_t));
    } else if (type == GGML_TYPE_F32) {
      bytes(v.data(), v.size() * sizeof(float));
    } else {
      const int64_t row = ne[0], rows = n / row;
      std::vector<char> q(ggml_row_size(type, row) * rows);
      size_t written = ggml_quantize_chunk(type, v.data(), q.data(), 0, rows, row, nullptr);
      bytes(q.data(), written);
    }
  }

 private:
  std::ostream& out_;
};

// One generated whisper model: its shape, the type of its matrices, and
// whether the weights the decode does not depend on are random or zero.
struct WhisperFile {
  int32_t n_state, n_head, n_audio_layer, n_text_layer, n_text_ctx;
  ggml_type matrices;  // F16 or Q5_1
  bool random;
  // When set, the file's exact size: one more vocabulary entry, after the
  // real ones, takes up what the model lacks as a hole of the file.
  std::optional<uint64_t> padded_to{};
};

void write_whisper_file(const std::filesystem::path& path, const WhisperFile& f) {
  // English-only layout: the special tokens sit at fixed ids from 50256 on,
  // followed by 1501 timestamps, so the vocabulary size is fixed.
  constexpr int32_t n_vocab = 51864, n_audio_ctx = 1500, n_mels = 80, n_fft = 201;
  constexpr int32_t token_eot = 50256;
  if (f.matrices == GGML_TYPE_Q5_1 && f.n_state % 32 != 0) {
    throw std::runtime_error("whisper model: Q5_1 needs a width that is a multiple of 32");
  }
  const int32_t ftype = f.matrices == GGML_TYPE_Q5_1
                            ? GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR + GGML_FTYPE_MOSTLY_Q5_1
                            : GGML_FTYPE_MOSTLY_F16;
  // Convolutions stay in half precision in quantized files too.
  const ggml_type conv = GGML_TYPE_F16;

  // " " first (whisper.cpp looks it up to suppress a blank start), then the
  // printable ASCII characters, each its own token.
  std::vector<std::string> vocab = {" "};
  for (char c = '!'; c <= '~'; ++c) vocab.push_back(std::string(1, c));
  constexpr int32_t token_x = 1 + ('x' - '!');

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("whisper model: cannot open " + path.string());
  WhisperWriter out(file);
  out.i32(0x67676d6c);  // "ggml"
  for (int32_t v : {n_vocab, n_audio_ctx, f.n_state, f.n_head, f.n_audio_layer, f.n_text_ctx,
                    f.n_state, f.n_head, f.n_text_layer, n_mels, ftype}) {
    out.i32(v);
  }
  out.i32(n_mels);
  out.i32(n_fft);
  const std::vector<float> filters(static_cast<size_t>(n_mels) * n_fft, 0.0f);
  out.bytes(filters.data(), filters.size() * sizeof(float));
  const bool padded = f.padded_to.has_value();
  out.i32(static_cast<int32_t>(vocab.size() + (padded ? 1 : 0)));
  for (auto& t : vocab) {
    out.i32(static_cast<int32_t>(t.size()));
    out.bytes(t.data(), t.size());
  }
  // A padded file's tensors are written aside first: the filler entry's
  // length, which comes before them, is what they leave of the size.
  std::ostringstream aside;
  WhisperWriter tensors(padded ? static_cast<std::ostream&>(aside) : file);

  // The decoder's last layer norm has zero weights and a bias that makes
  // the final hidden state (1, 0, ...) whatever the input, and the token
  // embedding's first column turns that state into logits: 20 for
  // end-of-text, 10 for "x", 0 for everything else. Every other weight is
  // zero, or random where the model must cost what a real one costs.
  Weights weights;
  auto other = [&](int64_t) { return f.random ? weights.next() : 0.0f; };
  const int32_t s = f.n_state, s4 = 4 * f.n_state;
  auto vec = [&](const std::string& name, int32_t n) {
    tensors.tensor(name, {n}, GGML_TYPE_F32, other);
  };
  auto mat = [&](const std::string& name, int32_t a, int32_t b) {
    tensors.tensor(name, {a, b}, f.matrices, other);
  };

  // Layer norm, query, key (no bias), value and output of one attention.
  auto attention = [&](const std::string& p) {
    vec(p + "_ln.weight", s);
    vec(p + "_ln.bias", s);
    mat(p + ".query.weight", s, s);
    vec(p + ".query.bias", s);
    mat(p + ".key.weight", s, s);
    mat(p + ".value.weight", s, s);
    vec(p + ".value.bias", s);
    mat(p + ".out.weight", s, s);
    vec(p + ".out.bias", s);
  };
  auto mlp = [&](const std::string& p) {
    vec(p + "mlp_ln.weight", s);
    vec(p + "mlp_ln.bias", s);
    mat(p + "mlp.0.weight", s, s4);
    vec(p + "mlp.0.bias", s4);
    mat(p + "mlp.2.weight", s4, s);
    vec(p + "mlp.2.bias", s);
  };

  tensors.tensor("encoder.positional_embedding", {s, n_audio_ctx}, GGML_TYPE_F32, other);
  tensors.tensor("encoder.conv1.weight", {3, n_mels, s}, conv, other);
  tensors.tensor("encoder.conv1.bias", {1, s}, GGML_TYPE_F32, other);
  tensors.tensor("encoder.conv2.weight", {3, s, s}, conv, other);
  tensors.tensor("encoder.conv2.bias", {1, s}, GGML_TYPE_F32, other);
  vec("encoder.ln_post.weight", s);
  vec("encoder.ln_post.bias", s);
  for (int l = 0; l < f.n_audio_layer; ++l) {
    const std::string p = "encoder.blocks." + std::to_string(l) + ".";
    attention(p + "attn");
    mlp(p);
  }

  tensors.tensor("decoder.positional_embedding", {s, f.n_text_ctx}, GGML_TYPE_F32, other);
  tensors.tensor("decoder.token_embedding.weight", {s, n_vocab}, f.matrices, [&](int64_t i) {
    if (i % s != 0) return other(i);
    if (i == int64_t{token_eot} * s) return 20.0f;
    if (i == int64_t{token_x} * s) return 10.0f;
    return 0.0f;
  });
  tensors.tensor("decoder.ln.weight", {s}, GGML_TYPE_F32, [](int64_t) { return 0.0f; });
  tensors.tensor("decoder.ln.bias", {s}, GGML_TYPE_F32,
                 [](int64_t i) { return i == 0 ? 1.0f : 0.0f; });
  for (int l = 0; l < f.n_text_layer; ++l) {
    const std::string p = "decoder.blocks." + std::to_string(l) + ".";
    attention(p + "attn");
    attention(p + "cross_attn");
    mlp(p);
  }
  if (padded) {
    const std::string body = std::move(aside).str();
    const auto before = static_cast<uint64_t>(file.tellp()) + sizeof(uint32_t);
    const uint64_t total = *f.padded_to;
    if (total < before + body.size() ||
        total - before - body.size() > std::numeric_limits<uint32_t>::max()) {
      throw std::runtime_error("whisper model: cannot pad to " + std::to_string(total) + " bytes");
    }
    const uint64_t filler = total - before - body.size();
    out.i32(static_cast<int32_t>(static_cast<uint32_t>(filler)));
    // Seeking past the end and writing leaves the filler unwritten: a hole.
    file.seekp(static_cast<std::streamoff>(filler), std::ios::cur);
    out.bytes(body.data(), body.size());
  }
  file.close();
  if (!file) throw std::runtime_error("whisper model: cannot write " + path.string());
}

}  // namespace

void write_tiny_whisper(const std::filesystem::path& path) {
  write_whisper_file(path, {.n_state = 2,
                            .n_head = 1,
                            .n_audio_layer = 1,
                            .n_text_layer = 1,
                            .n_text_ctx = 32,
                            .matrices = GGML_TYPE_F16,
                            .random = false});
}

void write_padded_whisper(const std::filesystem::path& path, uint64_t total_bytes) {
  write_whisper_file(path, {.n_state = 2,
                            .n_head = 1,
                            .n_audio_layer = 1,
                            .n_text_layer = 1,
                            .n_text_ctx = 32,
                            .matrices = GGML_TYPE_F16,
                            .random = false,
                            .padded_to = total_bytes});
}

void write_whisper(const std::filesystem::path& path, const WhisperDimensions& d,
                   WhisperWeights weights) {
  write_whisper_file(path,
                     {.n_state = d.width,
                      .n_head = d.heads,
                      .n_audio_layer = d.encoder_layers,
                      .n_text_layer = d.decoder_layers,
                      .n_text_ctx = d.text_context,
                      .matrices = weights == WhisperWeights::Q5_1 ? GGML_TYPE_Q5_1 : GGML_TYPE_F16,
                      .random = true});
}

namespace {

// The tiny llama's vocabulary, written into another model's file: SPM
// pieces, the ChatML control tokens and byte fallback, so that prompts
// tokenize the same whatever the architecture.
void set_tiny_vocabulary(gguf_context* g, const std::optional<std::string>& chat_template,
                         int64_t& n_vocab) {
  static const std::vector<std::string> tokens = [] {
    std::vector<std::string> t = {"<unk>", "<s>", "</s>", "<|im_start|>", "<|im_end|>"};
    for (int b = 0; b < 256; ++b) {
      char name[8];
      std::snprintf(name, sizeof name, "<0x%02X>", b);
      t.push_back(name);
    }
    t.push_back("\xE2\x96\x81");  // "▁", SPM's word start
    for (char c = 'a'; c <= 'z'; ++c) t.push_back(std::string(1, c));
    t.push_back("hi");
    t.push_back("\xE2\x96\x81hi");
    return t;
  }();
  std::vector<int32_t> types = {UNKNOWN, CONTROL, CONTROL, CONTROL, CONTROL};
  types.resize(5 + 256, BYTE);
  types.resize(tokens.size(), NORMAL);
  // Longer pieces score higher, so SPM merges them first.
  std::vector<float> scores;
  std::vector<const char*> token_ptrs;
  for (size_t i = 0; i < tokens.size(); ++i) {
    scores.push_back(types[i] == NORMAL ? static_cast<float>(tokens[i].size()) : 0.0f);
    token_ptrs.push_back(tokens[i].c_str());
  }
  gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", token_ptrs.data(), token_ptrs.size());
  gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
  gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", 0);
  gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", 1);
  gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", 2);
  if (chat_template) gguf_set_val_str(g, "tokenizer.chat_template", chat_template->c_str());
  n_vocab = static_cast<int64_t>(tokens.size());
}

// How a generated F32 tensor is filled.
enum class Fill {
  RANDOM,  // small weights from the fixed sequence
  ONES,    // norms start at 1
  DECAY,   // -1: a recurrent layer's state decays from step to step, never grows
};

struct TensorSpec {
  std::string name;
  std::vector<int64_t> ne;
  Fill fill = Fill::RANDOM;
};

// Adds the tensors in order, filled from one fixed sequence, and writes the
// file. Throws std::runtime_error naming `what` on failure.
void write_f32_gguf(gguf_context* g, const std::vector<TensorSpec>& specs,
                    const std::filesystem::path& path, const char* what) {
  size_t bytes = 0;
  for (auto& s : specs) {
    int64_t n = 1;
    for (auto d : s.ne) n *= d;
    bytes += ggml_tensor_overhead() + sizeof(float) * n + 64;
  }
  std::unique_ptr<ggml_context, GgmlFree> ctx(ggml_init({bytes, nullptr, false}));
  if (!ctx) throw std::runtime_error(std::string(what) + ": no ggml context");
  Weights w;
  for (auto& s : specs) {
    ggml_tensor* t =
        ggml_new_tensor(ctx.get(), GGML_TYPE_F32, static_cast<int>(s.ne.size()), s.ne.data());
    ggml_set_name(t, s.name.c_str());
    auto* data = static_cast<float*>(t->data);
    for (int64_t i = 0; i < ggml_nelements(t); ++i) {
      data[i] = s.fill == Fill::ONES ? 1.0f : s.fill == Fill::DECAY ? -1.0f : w.next();
    }
    gguf_add_tensor(g, t);
  }
  if (!gguf_write_to_file(g, path.c_str(), false)) {
    throw std::runtime_error(std::string(what) + ": cannot write " + path.string());
  }
}

}  // namespace

void write_tiny_qwen35(const std::filesystem::path& path, const TinyQwen35Options& options) {
  constexpr uint32_t n_embd = 32, n_ff = 64, n_layer = 4, attention_every = 4;
  // Attention: two heads of 16, rope on the first 8 values of each, split
  // into the multi-section rope's sections (they add up to half of it).
  constexpr uint32_t n_head = 2, head_dim = n_embd / n_head, n_rot = 8;
  const int32_t sections[4] = {2, 1, 1, 0};
  // Delta net: 2 key heads and 4 value heads, each 8 wide; the state of a
  // value head is 8 x 8; the convolution spans 4 steps.
  constexpr uint32_t d_state = 8, n_group = 2, n_v_heads = 4, d_conv = 4;
  constexpr uint32_t key_dim = d_state * n_group, value_dim = d_state * n_v_heads;
  constexpr uint32_t conv_dim = 2 * key_dim + value_dim;

  std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());
  gguf_context* g = gguf.get();
  gguf_set_val_str(g, "general.architecture", "qwen35");
  gguf_set_val_str(g, "general.name", "tiny hybrid test model");
  gguf_set_val_u32(g, "general.file_type", 0);  // all F32
  gguf_set_val_u32(g, "qwen35.context_length", options.context_length);
  gguf_set_val_u32(g, "qwen35.embedding_length", n_embd);
  gguf_set_val_u32(g, "qwen35.block_count", n_layer);
  gguf_set_val_u32(g, "qwen35.feed_forward_length", n_ff);
  gguf_set_val_u32(g, "qwen35.attention.head_count", n_head);
  gguf_set_val_u32(g, "qwen35.attention.head_count_kv", n_head);
  gguf_set_val_u32(g, "qwen35.attention.key_length", head_dim);
  gguf_set_val_u32(g, "qwen35.attention.value_length", head_dim);
  gguf_set_val_f32(g, "qwen35.attention.layer_norm_rms_epsilon", 1e-6f);
  gguf_set_val_u32(g, "qwen35.rope.dimension_count", n_rot);
  gguf_set_arr_data(g, "qwen35.rope.dimension_sections", GGUF_TYPE_INT32, sections, 4);
  gguf_set_val_f32(g, "qwen35.rope.freq_base", 10000.0f);
  gguf_set_val_u32(g, "qwen35.full_attention_interval", attention_every);
  gguf_set_val_u32(g, "qwen35.ssm.conv_kernel", d_conv);
  gguf_set_val_u32(g, "qwen35.ssm.inner_size", value_dim);
  gguf_set_val_u32(g, "qwen35.ssm.state_size", d_state);
  gguf_set_val_u32(g, "qwen35.ssm.time_step_rank", n_v_heads);
  gguf_set_val_u32(g, "qwen35.ssm.group_count", n_group);
  int64_t n_vocab = 0;
  set_tiny_vocabulary(g, options.chat_template, n_vocab);

  std::vector<TensorSpec> specs = {
      {"token_embd.weight", {n_embd, n_vocab}},
      {"output_norm.weight", {n_embd}, Fill::ONES},
      {"output.weight", {n_embd, n_vocab}},
  };
  for (uint32_t il = 0; il < n_layer; ++il) {
    const std::string blk = "blk." + std::to_string(il) + ".";
    auto add = [&](const char* name, std::vector<int64_t> ne, Fill fill = Fill::RANDOM) {
      specs.push_back({blk + name, std::move(ne), fill});
    };
    add("attn_norm.weight", {n_embd}, Fill::ONES);
    add("post_attention_norm.weight", {n_embd}, Fill::ONES);
    if ((il + 1) % attention_every == 0) {
      // The query projection carries the output gate beside the query.
      add("attn_q.weight", {n_embd, 2 * head_dim * n_head});
      add("attn_k.weight", {n_embd, head_dim * n_head});
      add("attn_v.weight", {n_embd, head_dim * n_head});
      add("attn_output.weight", {head_dim * n_head, n_embd});
      add("attn_q_norm.weight", {head_dim}, Fill::ONES);
      add("attn_k_norm.weight", {head_dim}, Fill::ONES);
    } else {
      add("attn_qkv.weight", {n_embd, conv_dim});
      add("attn_gate.weight", {n_embd, value_dim});
      add("ssm_conv1d.weight", {d_conv, conv_dim});
      add("ssm_dt.bias", {n_v_heads});
      add("ssm_a", {n_v_heads}, Fill::DECAY);
      add("ssm_beta.weight", {n_embd, n_v_heads});
      add("ssm_alpha.weight", {n_embd, n_v_heads});
      add("ssm_norm.weight", {d_state}, Fill::ONES);
      add("ssm_out.weight", {value_dim, n_embd});
    }
    add("ffn_gate.weight", {n_embd, n_ff});
    add("ffn_up.weight", {n_embd, n_ff});
    add("ffn_down.weight", {n_ff, n_embd});
  }
  write_f32_gguf(g, specs, path, "tiny qwen35");
}

}  // namespace quarl::testing
