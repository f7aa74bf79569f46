#pragma once
// Spoken commands read by a language model: the grammar that holds the
// model's output to one of three JSON objects, the screen that answers
// destructive and compound requests before any model runs, and the strict
// reading of the model's answer.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "llm/intent.h"

namespace quarl::llm::command {

// GBNF with the start rule "root": one append, create or none object, keys
// in a fixed order, white space around every token.
inline constexpr std::string_view GRAMMAR = R"gbnf(
root ::= ws (append | create | none) ws
append ::= "{" ws "\"action\"" ws ":" ws "\"append\"" ws "," ws "\"target\"" ws ":" ws string ws "," ws "\"content\"" ws ":" ws string ws "," ws "\"placement\"" ws ":" ws placement ws "}"
create ::= "{" ws "\"action\"" ws ":" ws "\"create\"" ws "," ws "\"target\"" ws ":" ws string ws "," ws "\"content\"" ws ":" ws (string | "null") ws "}"
none ::= "{" ws "\"action\"" ws ":" ws "\"none\"" ws "," ws "\"reason\"" ws ":" ws reason ws "}"
placement ::= "\"bugs\"" | "\"tasks\"" | "\"list\"" | "\"notes\"" | "null"
reason ::= "\"unsupported\"" | "\"destructive\"" | "\"compound\"" | "\"unclear\""
string ::= "\"" chars "\""
chars ::= char*
char ::= [^"\\\x00-\x1F] | "\\" (["\\/bfnrt] | "u" [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F])
ws ::= [ \t\n\r]*
)gbnf";
static_assert(GRAMMAR.size() == 797);

// The longest title and the longest content a command may carry, in
// characters.
inline constexpr std::size_t MOST_TITLE_CHARS = 120;
inline constexpr std::size_t MOST_CONTENT_CHARS = 4000;

// Why the utterance is answered without a model, or none when it goes on to
// one. Lower-cased in full first; a forbidden word counts anywhere, inside
// longer words too ("undelete", "shared").
std::optional<NoneReason> refusal(std::string_view utterance);

// The command in the model's answer, or why it is not one. `truncated`: the
// generation stopped at its token limit. A key written twice is refused,
// never merged.
std::expected<CommandIntent, std::string> parse(std::string_view text, bool truncated);

// `text` trimmed, when it holds 1 to `most` characters and no control
// character (tabs and line breaks count); else the sentence naming `name`.
std::expected<std::string, std::string> valid_text(std::string_view text, std::size_t most,
                                                   std::string_view name);

}  // namespace quarl::llm::command
