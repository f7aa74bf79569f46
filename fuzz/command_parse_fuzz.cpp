// A language model's answer to a spoken command through
// llm::command::parse, as the generation gave it and as if it had stopped
// at its token limit.
//
// Properties: a truncated answer is always refused as truncated; a refusal
// is one of the reader's sentences; a command comes only from one object
// whose keys are each written once, holds texts that are trimmed, within
// their lengths and free of control characters, and its own compact text
// reads back to the same command.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "json/json.h"
#include "base/utf8.h"
#include "base/unicode.h"
#include "llm/command.h"

namespace {

using namespace quarl;
using fuzz::require;
namespace command = llm::command;
namespace intent = llm::command_intent;

constexpr std::array<std::string_view, 13> SENTENCES{
    "the command inference was truncated",
    "the command inference was not exactly one valid object",
    "the command inference was not an object",
    "the command inference used an unsupported action",
    "the command inference used unsupported or missing fields",
    "the command inference fields had invalid types",
    "append has no target",
    "append has no content",
    "create has no title",
    "none has no reason",
    "the inferred target is empty, too long, or contains control characters",
    "the inferred title is empty, too long, or contains control characters",
    "the inferred content is empty, too long, or contains control characters",
};

bool checked_text(const std::string& s, std::size_t most) {
  if (!base::valid_utf8(s) || unicode::trim(s) != s) return false;
  const std::size_t n = fuzz::char_count(s);
  if (n < 1 || n > most) return false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = unicode::next_char(s, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

bool keys_written_once(std::string_view text) {
  json::TextReader reader(unicode::trim(text));
  auto value = reader.read_raw();
  if (!value || value->kind() != json::Value::Kind::object) return false;
  const auto& members = value->as_object();
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = i + 1; j < members.size(); ++j) {
      if (members[i].key == members[j].key) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer = fuzz::text_of(data, size);

  require(command::parse(answer, true) ==
              std::unexpected(std::string("the command inference was truncated")),
          "a truncated answer is refused as truncated");

  const auto parsed = command::parse(answer, false);
  if (!parsed) {
    require(std::find(SENTENCES.begin(), SENTENCES.end(), parsed.error()) != SENTENCES.end(),
            "a refusal is one of the reader's sentences");
    return 0;
  }
  require(keys_written_once(answer), "a command comes from one object with each key once");
  if (const auto* a = std::get_if<intent::Append>(&*parsed)) {
    require(checked_text(a->target, command::MOST_TITLE_CHARS), "an append's target is checked");
    require(checked_text(a->content, command::MOST_CONTENT_CHARS),
            "an append's content is checked");
  } else if (const auto* c = std::get_if<intent::Create>(&*parsed)) {
    require(checked_text(c->target, command::MOST_TITLE_CHARS), "a create's title is checked");
    require(!c->content || checked_text(*c->content, command::MOST_CONTENT_CHARS),
            "a create's content is checked");
  }
  const auto again = command::parse(json::to_compact(*parsed), false);
  require(again && json::to_compact(*again) == json::to_compact(*parsed),
          "a command's own text reads back to the same command");
  return 0;
}
