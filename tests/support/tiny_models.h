#pragma once
// Tiny model files written at test time, so that tests load and run real
// llama.cpp and whisper.cpp code without a downloaded model. The models are
// useless as language or speech models but valid for the libraries' loaders,
// and they behave deterministically.

#include <filesystem>
#include <optional>
#include <string>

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
};

// Writes a GGUF language model of about 120 KB: architecture "llama", one
// block, two heads, F32 weights from a fixed seed, and an SPM vocabulary of
// <unk> (0), <s> (1), </s> (2), <|im_start|> (3), <|im_end|> (4), the 256
// byte tokens "<0x00>".."<0xFF>" and a few pieces ("▁", "a".."z", "hi", "▁hi").
// Throws std::runtime_error when the file cannot be written.
void write_tiny_llama(const std::filesystem::path& path, const TinyLlamaOptions& options = {});

// Writes an English-only whisper model in whisper.cpp's own file format,
// as small as its loader accepts (about 300 KB: the vocabulary size and the
// 80 x 201 mel filters are fixed by the format). Every decoding step favours
// the end-of-text token, which whisper.cpp suppresses only at the first step,
// so a decode writes "x" and ends. Throws std::runtime_error when the file
// cannot be written.
void write_tiny_whisper(const std::filesystem::path& path);

// The text every window decodes to with the tiny whisper model.
inline constexpr const char* TINY_WHISPER_TEXT = "x";

}  // namespace quarl::testing
