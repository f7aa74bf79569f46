/*
 * Wraps the llama.cpp calls that fill a caller's buffer, so the rest of the program gets owned
 * strings and vectors. tokenize and piece guess a size and try once more with the size a negative
 * answer names, while template_text asks for the length first. token_text is the lenient form of
 * piece: its failures become an empty string.
 */
#include "llm/generate_text.h"

#include <climits>
#include <cstddef>

namespace quarl::llm::generate {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::expected<std::vector<std::int32_t>, std::string> tokenize(const llama_vocab* vocab,
                                                               std::string_view text,
                                                               bool special) {
  // The length goes to llama.cpp as a 32-bit signed number; a larger size would not survive the
  // cast below.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected("the text is longer than llama.cpp can take");
  }
  const auto length = static_cast<std::int32_t>(text.size());
  // One token for each byte and two more, so the first attempt is usually enough: "hello" gets
  // room for 7.
  std::vector<std::int32_t> tokens(text.size() + 2);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::int32_t n =
        llama_tokenize(vocab, text.data(), length, tokens.data(),
                       static_cast<std::int32_t>(tokens.size()), /*add_special=*/false, special);
    if (n >= 0) {
      tokens.resize(static_cast<std::size_t>(n));
      return tokens;
    }
    // Tested before the resize because this value marks an overflow, not a size: negated, it would
    // ask for over two billion tokens.
    if (n == INT32_MIN) return std::unexpected("the text gives more tokens than can be counted");
    // A negative answer is the count needed: -40 makes room for 40.
    tokens.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
  }
  return std::unexpected("llama.cpp gave no stable token count");
}

std::expected<std::string, std::string> piece(const llama_vocab* vocab, llama_token token,
                                              bool special) {
  std::string out(32, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::int32_t n = llama_token_to_piece(vocab, token, out.data(),
                                                static_cast<std::int32_t>(out.size()), 0, special);
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
  }
  return std::unexpected("llama.cpp gave no stable length for token " + std::to_string(token));
}

std::string token_text(const llama_vocab* vocab, llama_token token) {
  // llama.cpp names a missing token with -1, which must not reach the vocabulary lookup.
  if (token < 0 || token >= llama_vocab_n_tokens(vocab)) return {};
  auto text = piece(vocab, token, /*special=*/true);
  return text ? std::move(*text) : std::string{};
}

std::optional<std::string> template_text(const llama_model* model) {
  constexpr const char* key = "tokenizer.chat_template";
  const std::int32_t n = llama_model_meta_val_str(model, key, nullptr, 0);
  if (n < 0) return std::nullopt;
  // One byte more than the length, for the terminating NUL llama.cpp writes; the last resize drops
  // it.
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  const std::int32_t got = llama_model_meta_val_str(model, key, text.data(), text.size());
  if (got != n) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace quarl::llm::generate
