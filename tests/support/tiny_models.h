#pragma once
// Tiny model files written at test time, so that tests load and run real
// llama.cpp and whisper.cpp code without a downloaded model. The models are
// useless as language or speech models but valid for the libraries' loaders,
// and they behave deterministically.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarl::testing {

// ChatML, a layout llama.cpp applies by itself.
inline constexpr const char* TINY_CHAT_TEMPLATE =
    "{% for message in messages %}"
    "{{ '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' }}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";

struct TinyLlamaOptions {
  // Stored as "tokenizer.chat_template"; none writes a model without one.
  std::optional<std::string> chat_template = TINY_CHAT_TEMPLATE;
  // The training context length ("llama.context_length").
  unsigned context_length = 4096;
  // Adds the normal pieces "<think>" and "</think>" after the others.
  bool thought_marks = false;
  // When not empty, the model ranks these pieces (texts of the vocabulary,
  // "</s>" and "<think>" included) first to last whatever the input: the
  // block's weights are zero and every token embeds as the same vector, so
  // the logits are fixed, and each rank's logit is half the one before
  // (100, 50, 25, ...; 0 for every other token), too far apart for the
  // repetition penalty to reorder them. Every step samples the first one.
  std::vector<std::string> ranked{};
};

// Writes a GGUF language model of about 120 KB: architecture "llama", one
// block, two heads, F32 weights from a fixed seed, and an SPM vocabulary of
// <unk> (0), <s> (1), </s> (2), <|im_start|> (3), <|im_end|> (4), the 256
// byte tokens "<0x00>".."<0xFF>" and a few pieces ("▁", "a".."z", "hi", "▁hi",
// then "<think>" and "</think>" when asked for). Throws std::runtime_error
// when the file cannot be written or a ranked piece is not in the vocabulary.
void write_tiny_llama(const std::filesystem::path& path, const TinyLlamaOptions& options = {});

// Writes the tiny language model at exactly `total_bytes`, so that the
// presence check takes it for a catalogue model of that size (the smallest
// one's 1,280,835,840 bytes, say) that still loads and generates as the tiny
// one. The bytes it lacks follow the tensor data as a hole, which llama.cpp
// maps but never uses: the file takes about the tiny model's room on disk.
// Throws std::runtime_error when the file cannot be written or
// `total_bytes` is smaller than the tiny model.
void write_padded_llama(const std::filesystem::path& path, std::uint64_t total_bytes,
                        const TinyLlamaOptions& options = {});

// Writes an English-only whisper model in whisper.cpp's own file format,
// as small as its loader accepts (about 300 KB: the vocabulary size and the
// 80 x 201 mel filters are fixed by the format). Every decoding step favours
// the end-of-text token, which whisper.cpp suppresses only at the first step,
// so a decode writes "x" and ends. Throws std::runtime_error when the file
// cannot be written.
void write_tiny_whisper(const std::filesystem::path& path);

// Writes the tiny whisper model at exactly `total_bytes`, so that a check
// by name and size takes it for a real model (the live one's 59,721,011
// bytes, say) that still loads and decodes as the tiny one. The bytes it
// lacks go into one more vocabulary entry, after the real ones, left as a
// hole: the file takes about the tiny model's room on disk, and the loader
// reads the entry as one long token that no decode ever picks. Throws
// std::runtime_error when the file cannot be written or `total_bytes` is
// smaller than the tiny model.
void write_padded_whisper(const std::filesystem::path& path, std::uint64_t total_bytes);

// The text every window decodes to with the tiny whisper model.
inline constexpr const char* TINY_WHISPER_TEXT = "x";

// The shape of a generated English-only whisper model. The vocabulary size,
// the 80 mels and the audio context of 1,500 (30 s of spectrogram) are
// fixed by the format and whisper.cpp's spectrogram.
struct WhisperDimensions {
  int32_t width = 512;  // the state of encoder and decoder alike
  int32_t heads = 8;
  int32_t encoder_layers = 6;
  int32_t decoder_layers = 6;
  int32_t text_context = 448;
};

// The dimensions of the live speech model (base.en).
inline constexpr WhisperDimensions BASE_EN_DIMENSIONS{};

enum class WhisperWeights {
  F16,   // matrices in half precision
  Q5_1,  // matrices quantized as the live model's file is; needs a width that is a multiple of 32
};

// Writes a whisper model of any dimensions with random weights from a fixed
// seed (the same file every run), decoding like the tiny model: the
// decoder's last layer norm makes its output the same whatever the audio,
// so every decode writes TINY_WHISPER_TEXT and ends, while the encoder and
// the decoder layers do all the work of a real model of that size. The
// base.en dimensions give a file of about 60 MB in Q5_1. Throws
// std::runtime_error when the file cannot be written.
void write_whisper(const std::filesystem::path& path, const WhisperDimensions& dimensions,
                   WhisperWeights weights = WhisperWeights::F16);

struct TinyQwen35Options {
  // Stored as "tokenizer.chat_template"; none writes a model without one.
  std::optional<std::string> chat_template = TINY_CHAT_TEMPLATE;
  // The training context length ("qwen35.context_length").
  unsigned context_length = 4096;
};

// Writes a GGUF language model of about 260 KB of llama.cpp's hybrid
// architecture "qwen35": four blocks, of which the first three are gated
// delta-net recurrent layers and the fourth is gated attention (two heads,
// interleaved multi-section rope on part of each head), F32 weights from a
// fixed seed, and the tiny llama's vocabulary and special tokens. Its
// memory is an attention cache beside a recurrent state per sequence, so
// the recurrent state cannot be cut back to an earlier position: a prefix
// is kept only as a saved sequence state. Throws std::runtime_error when the
// file cannot be written.
void write_tiny_qwen35(const std::filesystem::path& path, const TinyQwen35Options& options = {});

}  // namespace quarl::testing
