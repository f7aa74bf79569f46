/*
 * Generates a GGUF file in two passes: first the metadata and tensor shapes, then the tensor
 * bytes, streamed in the same order. write_sized_llama checks the dimensions, has vocabulary()
 * fill the token list, describes the tensors in a ggml context without data, and writes the header
 * from that. Bits then supplies the matrix bytes from one continuing stream, so the order of
 * tensors and draws decides the file's content.
 */
#include "support/sized_llama.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ggml.h"
#include "gguf.h"
#include "support/tiny_models.h"

namespace quarl::testing {
namespace {

// llama.cpp's token types.
constexpr std::int32_t NORMAL = 1, UNKNOWN = 2, CONTROL = 3, BYTE = 6;
// Positions in the list that opens vocabulary(); they must move with it, as the metadata and the
// zeroed output rows both use them.
constexpr std::int32_t EOS = 2, IM_END = 4;

struct GgufFree {
  void operator()(gguf_context* c) const { gguf_free(c); }
};
struct GgmlFree {
  void operator()(ggml_context* c) const { ggml_free(c); }
};
// Serves the paths that throw; the normal end closes by hand to see whether it failed.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// splitmix64: fast enough to fill 0.7 GB in seconds, and the same bytes on
// every machine.
class Bits {
 public:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  void fill(std::uint8_t* out, std::size_t n) {
    // Each step draws 8 bytes and the last may use only part: n = 20 takes three draws and copies
    // 4 bytes of the third. Q4_K blocks are 144 bytes, a multiple of 8, so splitting a matrix into
    // other pieces gives the same file.
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t v = next();
      std::memcpy(out + i, &v, std::min<std::size_t>(8, n - i));
    }
  }

 private:
  std::uint64_t state_ = 20261216;
};

// The vocabulary: specials, bytes, "▁", then lower-case pieces of one to
// three letters, with and without the word start, until it is full.
void vocabulary(std::uint32_t size, std::vector<std::string>& tokens,
                std::vector<std::int32_t>& types) {
  tokens = {"<unk>", "<s>", "</s>", "<|im_start|>", "<|im_end|>"};
  types = {UNKNOWN, CONTROL, CONTROL, CONTROL, CONTROL};
  // Byte b gets id b + 5, so "<0x0A>" is 15 and the last byte token is 260.
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    tokens.push_back(name);
    types.push_back(BYTE);
  }
  const std::string start = "\xE2\x96\x81";  // "▁", SPM's word start
  auto add = [&](std::string piece) {
    // Pieces past the wanted size are dropped, so the order of the add calls below decides which
    // ones a small vocabulary keeps.
    if (tokens.size() < size) {
      tokens.push_back(std::move(piece));
      types.push_back(NORMAL);
    }
  };
  add(start);
  std::vector<std::string> letters;
  for (char c = 'a'; c <= 'z'; ++c) letters.emplace_back(1, c);
  std::vector<std::string> pairs, triples;
  for (auto& a : letters)
    for (auto& b : letters) pairs.push_back(a + b);
  for (auto& p : pairs)
    for (auto& c : letters) triples.push_back(p + c);
  for (const auto* group : {&letters, &pairs}) {
    for (auto& p : *group) add(p);
    for (auto& p : *group) add(start + p);
  }
  // Before this there are 262 fixed tokens, 52 from single letters and 1352 from pairs, 1666 in
  // all. The 17576 word-start triples bring that to 19242, and a vocabulary of 32000 takes its
  // last 12758 from the bare triples. All pieces together make 36818, above which the check below
  // throws.
  for (auto& p : triples) add(start + p);
  for (auto& p : triples) add(p);
  if (tokens.size() < size) throw std::runtime_error("sized llama: vocabulary too large");
}

}  // namespace

void write_sized_llama(const std::filesystem::path& path, const LlamaDimensions& d) {
  const std::int64_t block = ggml_blck_size(GGML_TYPE_Q4_K);
  // The zero tests stand before the remainders that divide by those values. 262 is 5 specials, 256
  // bytes and the word start.
  if (d.width % block != 0 || d.feed_forward % block != 0 || d.heads == 0 || d.kv_heads == 0 ||
      d.width % d.heads != 0 || d.heads % d.kv_heads != 0 || d.vocabulary < 262) {
    throw std::runtime_error("sized llama: dimensions Q4_K cannot hold");
  }
  std::vector<std::string> tokens;
  std::vector<std::int32_t> types;
  vocabulary(d.vocabulary, tokens, types);
  // Longer pieces score higher, so SPM merges them first.
  std::vector<float> scores;
  std::vector<const char*> token_ptrs;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Length is in bytes and the word start takes 3, so "▁the" scores 6 and "the" 3.
    scores.push_back(types[i] == NORMAL ? static_cast<float>(tokens[i].size()) : 0.0f);
    // These point into `tokens`, which must not change until the array is set below.
    token_ptrs.push_back(tokens[i].c_str());
  }

  std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());
  gguf_context* g = gguf.get();
  const std::uint32_t head_dim = d.width / d.heads;
  gguf_set_val_str(g, "general.architecture", "llama");
  gguf_set_val_str(g, "general.name", "generated benchmark model");
  gguf_set_val_u32(g, "general.file_type", 15);  // mostly Q4_K_M
  gguf_set_val_u32(g, "llama.context_length", d.context_length);
  gguf_set_val_u32(g, "llama.embedding_length", d.width);
  gguf_set_val_u32(g, "llama.block_count", d.blocks);
  gguf_set_val_u32(g, "llama.feed_forward_length", d.feed_forward);
  gguf_set_val_u32(g, "llama.attention.head_count", d.heads);
  gguf_set_val_u32(g, "llama.attention.head_count_kv", d.kv_heads);
  gguf_set_val_u32(g, "llama.rope.dimension_count", head_dim);
  gguf_set_val_f32(g, "llama.rope.freq_base", 10000.0f);
  gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", token_ptrs.data(), token_ptrs.size());
  gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
  gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", 0);
  gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", 1);
  gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", EOS);
  gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", false);
  gguf_set_val_str(g, "tokenizer.chat_template", TINY_CHAT_TEMPLATE);

  struct Shape {
    std::string name;
    std::int64_t ne0, ne1;  // ne1 == 0: a vector of ones
  };
  // With the defaults a head is 2048 / 16 = 128 wide, so keys and values have 128 * 8 = 1024 rows.
  const std::int64_t n_embd = d.width, n_kv = std::int64_t{head_dim} * d.kv_heads,
                     n_ff = d.feed_forward, n_vocab = d.vocabulary;
  std::vector<Shape> shapes = {
      {"token_embd.weight", n_embd, n_vocab},
      {"output_norm.weight", n_embd, 0},
      {"output.weight", n_embd, n_vocab},
  };
  for (std::uint32_t l = 0; l < d.blocks; ++l) {
    const std::string p = "blk." + std::to_string(l) + ".";
    shapes.push_back({p + "attn_norm.weight", n_embd, 0});
    shapes.push_back({p + "attn_q.weight", n_embd, n_embd});
    shapes.push_back({p + "attn_k.weight", n_embd, n_kv});
    shapes.push_back({p + "attn_v.weight", n_embd, n_kv});
    shapes.push_back({p + "attn_output.weight", n_embd, n_embd});
    shapes.push_back({p + "ffn_norm.weight", n_embd, 0});
    shapes.push_back({p + "ffn_gate.weight", n_embd, n_ff});
    shapes.push_back({p + "ffn_up.weight", n_embd, n_ff});
    // The one matrix whose rows are feed_forward long, which is why that size too must be a
    // multiple of the block.
    shapes.push_back({p + "ffn_down.weight", n_ff, n_embd});
  }
  // Only the tensors' shapes live in memory; their bytes are written after.
  std::unique_ptr<ggml_context, GgmlFree> ctx(
      ggml_init({ggml_tensor_overhead() * (shapes.size() + 1), nullptr, true}));
  if (!ctx) throw std::runtime_error("sized llama: no ggml context");
  std::vector<ggml_tensor*> tensors;
  // The name is set before gguf_add_tensor records it. This order fixes the offsets in the header,
  // and tensors[i] must stay paired with shapes[i] for the writing loop.
  for (auto& s : shapes) {
    ggml_tensor* t = s.ne1 ? ggml_new_tensor_2d(ctx.get(), GGML_TYPE_Q4_K, s.ne0, s.ne1)
                           : ggml_new_tensor_1d(ctx.get(), GGML_TYPE_F32, s.ne0);
    ggml_set_name(t, s.name.c_str());
    gguf_add_tensor(g, t);
    tensors.push_back(t);
  }

  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error("sized llama: cannot open " + path.string());
  if (!gguf_write_to_file_ptr(g, file.get(), /*only_meta=*/true)) {
    throw std::runtime_error("sized llama: cannot write " + path.string());
  }
  // Q4_K: per block of 256 weights a half-precision scale and minimum, 12
  // bytes of 6-bit sub-block scales and minimums, 128 bytes of 4-bit values.
  // A weight is d * scale * q - dmin * min, so dmin = 7.5 d centres it on
  // zero; d = 2^-13 keeps each weight within about +-0.1 (spread 0.03).
  const std::size_t block_bytes = ggml_type_size(GGML_TYPE_Q4_K);
  const ggml_fp16_t scale = ggml_fp32_to_fp16(1.0f / 8192.0f);
  const ggml_fp16_t minimum = ggml_fp32_to_fp16(7.5f / 8192.0f);
  const std::set<std::int64_t> damped = {EOS, IM_END};
  Bits bits;
  std::vector<std::uint8_t> buffer;
  const std::size_t alignment = gguf_get_alignment(g);
  auto put = [&](const void* data, std::size_t n) {
    if (std::fwrite(data, 1, n, file.get()) != n) {
      throw std::runtime_error("sized llama: cannot write " + path.string());
    }
  };
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    ggml_tensor* t = tensors[i];
    const std::size_t bytes = ggml_nbytes(t);
    if (t->type == GGML_TYPE_F32) {
      std::vector<float> ones(static_cast<std::size_t>(t->ne[0]), 1.0f);
      put(ones.data(), bytes);
    } else {
      const std::size_t row = ggml_row_size(t->type, t->ne[0]);
      const bool output = shapes[i].name == "output.weight";
      // A few hundred rows at a time keeps the buffer near a few MB.
      const std::int64_t rows_per_piece = std::max<std::int64_t>(1, (4 << 20) / row);
      // At width 2048 a row is 8 blocks of 144 bytes, 1152 in all, so a piece holds 3640 rows and
      // the 32000 rows of the output matrix take nine pieces, the last of 2880.
      for (std::int64_t r0 = 0; r0 < t->ne[1]; r0 += rows_per_piece) {
        const std::int64_t rows = std::min(rows_per_piece, t->ne[1] - r0);
        buffer.resize(static_cast<std::size_t>(rows) * row);
        bits.fill(buffer.data(), buffer.size());
        // Random bits read as half floats could be infinite or NaN, so each block's first four
        // bytes are replaced; the rest may hold any bits.
        for (std::size_t at = 0; at < buffer.size(); at += block_bytes) {
          std::memcpy(buffer.data() + at, &scale, sizeof scale);
          std::memcpy(buffer.data() + at + sizeof scale, &minimum, sizeof minimum);
        }
        if (output) {
          for (std::int64_t r = r0; r < r0 + rows; ++r) {
            // A row of output.weight belongs to the token with that id. Zeroing comes after the
            // scales are set, so the whole row decodes to 0 and its logit is 0.
            if (damped.contains(r)) {
              std::memset(buffer.data() + static_cast<std::size_t>(r - r0) * row, 0, row);
            }
          }
        }
        put(buffer.data(), buffer.size());
      }
    }
    // The header's offsets count this padding, so skipping it would shift every later tensor. At
    // an alignment of 32, a matrix of 263 rows of 144 bytes is 37872 bytes and gets 16 more.
    const std::size_t pad = GGML_PAD(bytes, alignment) - bytes;
    if (pad) {
      const std::vector<std::uint8_t> zeros(pad, 0);
      put(zeros.data(), pad);
    }
  }
  // Buffered bytes may first reach the disk here, so a full disk can show only now. release()
  // keeps the deleter from closing the file twice.
  if (std::fclose(file.release()) != 0) {
    throw std::runtime_error("sized llama: cannot write " + path.string());
  }
}

}  // namespace quarl::testing
