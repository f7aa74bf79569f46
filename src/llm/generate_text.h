#pragma once
// Text to tokens and back on a model's vocabulary, and the text of the chat
// template its file carries.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llama.h"

namespace quarl::llm::generate {

bool has_nul(std::string_view text);

// Tokens of `text`, no beginning-of-sequence token added; `special` reads
// control-token text as tokens. Failure: the cause.
std::expected<std::vector<std::int32_t>, std::string> tokenize(const llama_vocab* vocab,
                                                               std::string_view text, bool special);

// The text of one token; `special` shows control tokens as their text.
std::expected<std::string, std::string> piece(const llama_vocab* vocab, llama_token token,
                                              bool special);

// The text of the model's token for a template's `bos_token` or
// `eos_token`: empty when there is none or it cannot be rendered.
std::string token_text(const llama_vocab* vocab, llama_token token);

// The metadata text "tokenizer.chat_template", read whole: real templates
// run to several KB, so the buffer is sized from llama.cpp's own answer.
std::optional<std::string> template_text(const llama_model* model);

}  // namespace quarl::llm::generate
