/*
 * Guards both sides of a model run that turns a sentence into a command. Before the run, refusal()
 * screens the sentence with plain text checks; after it, parse() reads the model's answer and
 * accepts one JSON object with exactly the keys its action calls for. Texts in the answer pass
 * through valid_text(), which trims and bounds them. Nothing is kept between calls, and an answer
 * that breaks a rule yields an error text, not a partly filled intent.
 */
#include "llm/command.h"

#include <unicode/uchar.h>

#include <array>
#include <span>
#include <variant>

#include "json/json.h"
#include "base/unicode.h"

namespace quarl::llm::command {

namespace {

namespace text = unicode;

// Texts that make a request destructive wherever they stand. "send " keeps
// its space so that "sending" is not one.
constexpr std::array<std::string_view, 11> DESTRUCTIVE{
    "delete",  "remove", "erase", "destroy", "archive", "overwrite",
    "replace", "rename", "share", "email",   "send ",
};

// Words that each start a command of their own.
constexpr std::array<std::string_view, 6> COMMAND_WORDS{"add",   "put",    "make",
                                                        "start", "append", "create"};

// Joins Unicode's Alphabetic property with its three number categories, so accented letters and
// digits of other scripts stay inside a word instead of splitting it.
bool letter_or_digit(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_isUAlphabetic(u) || (U_GET_GC_MASK(u) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK));
}

// Cuts the text at each character that is neither letter nor digit and compares whole words: "add
// milk, create list" counts 2, while "address" and "add2" count 0. Repeats count again. The text
// must be lowercased already.
std::size_t command_words(std::string_view lowered) {
  std::size_t found = 0;
  std::size_t start = 0;
  auto word_ends_at = [&](std::size_t end) {
    const auto word = lowered.substr(start, end - start);
    for (auto w : COMMAND_WORDS) found += word == w;
  };
  for (std::size_t i = 0; i < lowered.size();) {
    // next_char moves i past the character, which may be several bytes long, so the word's end has
    // to be noted first.
    const std::size_t at = i;
    if (!letter_or_digit(text::next_char(lowered, i))) {
      word_ends_at(at);
      start = i;
    }
  }
  // The last word has no separator after it and would be missed without this call.
  word_ends_at(lowered.size());
  return found;
}

// Tab and line feed fall in the first range, so a text with a line break inside it does not pass
// valid_text().
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

using Failure = std::unexpected<std::string>;

Failure fields_fault() {
  return Failure("the command inference used unsupported or missing fields");
}

// The keys each action's object holds, as the grammar writes them.
std::span<const std::string_view> keys_of(std::string_view action) {
  static constexpr std::array<std::string_view, 4> append{"action", "target", "content",
                                                          "placement"};
  static constexpr std::array<std::string_view, 3> create{"action", "target", "content"};
  static constexpr std::array<std::string_view, 2> none{"action", "reason"};
  // The spans point at static arrays and stay valid after the return. An unknown action gets an
  // empty span, which parse() takes as unsupported.
  if (action == "append") return append;
  if (action == "create") return create;
  if (action == "none") return none;
  return {};
}

}  // namespace

// The destructive check runs first, so "delete this and then create that" is answered as
// destructive, not compound. It matches parts of words, so "shared" is caught by "share".
std::optional<NoneReason> refusal(std::string_view utterance) {
  const std::string lowered = text::lower(utterance);
  for (auto word : DESTRUCTIVE) {
    if (lowered.find(word) != std::string::npos) return NoneReason::destructive;
  }
  if (lowered.find(" and then ") != std::string::npos) return NoneReason::compound;
  if (lowered.find(';') != std::string::npos) return NoneReason::compound;
  // One command word is the normal case: "add milk to the list" passes, "make a list and add milk"
  // has two and is compound.
  if (command_words(lowered) >= 2) return NoneReason::compound;
  return std::nullopt;
}

std::expected<std::string, std::string> valid_text(std::string_view raw, std::size_t most,
                                                   std::string_view name) {
  // The limit applies after trimming and counts characters, not bytes: "é" is one even when it
  // takes two bytes. A count equal to `most` still passes, and text that is all blanks has count 0
  // and fails.
  const std::string_view trimmed = text::trim(raw);
  std::size_t count = 0;
  bool clean = true;
  for (std::size_t i = 0; i < trimmed.size(); ++count) {
    if (control(text::next_char(trimmed, i))) clean = false;
  }
  if (!clean || count < 1 || count > most) {
    return Failure("the inferred " + std::string(name) +
                   " is empty, too long, or contains control characters");
  }
  return std::string(trimmed);
}

std::expected<CommandIntent, std::string> parse(std::string_view answer, bool truncated) {
  // Refused before any reading, even if the text so far happens to form a whole object.
  if (truncated) return Failure("the command inference was truncated");

  // Read as written: members in their order, a repeated key kept, so that
  // the counts below see every key the model wrote.
  json::TextReader reader(text::trim(answer));
  auto value = reader.read_raw();
  if (!value || !reader.finish()) {
    return Failure("the command inference was not exactly one valid object");
  }
  if (value->kind() != json::Value::Kind::object) {
    return Failure("the command inference was not an object");
  }
  const json::Object& members = value->as_object();

  const json::Value* action = nullptr;
  std::size_t actions = 0;
  for (const auto& m : members) {
    if (m.key == "action") {
      ++actions;
      action = &m.value;
    }
  }
  // Two actions cannot be told apart: a field fault, like any repeated key.
  if (actions > 1) return fields_fault();
  // A missing action, one that is not a string and one with an unknown name all end up as an empty
  // key set, and so share one error.
  const auto keys = action != nullptr && action->kind() == json::Value::Kind::string
                        ? keys_of(action->as_string())
                        : std::span<const std::string_view>{};
  if (keys.empty()) return Failure("the command inference used an unsupported action");

  // As many keys as the action has and each of them there: with a key
  // written twice, one of the action's would be missing.
  if (members.size() != keys.size()) return fields_fault();
  // An append written with action, target, content and content has the right count of 4 and fails
  // here for want of placement.
  for (auto key : keys) {
    bool found = false;
    for (const auto& m : members) found = found || m.key == key;
    if (!found) return fields_fault();
  }

  // Every key is known to be present by now, so the tests for an empty field below concern a key
  // that is there but holds no value.
  auto raw = json::read_value<RawIntent>(*value);
  if (!raw) return Failure("the command inference fields had invalid types");

  if (raw->action == "none") {
    if (!raw->reason) return Failure("none has no reason");
    return command_intent::None{*raw->reason};
  }
  if (raw->action == "append") {
    if (!raw->target) return Failure("append has no target");
    auto target = valid_text(*raw->target, MOST_TITLE_CHARS, "target");
    if (!target) return Failure(std::move(target.error()));
    if (!raw->content) return Failure("append has no content");
    auto content = valid_text(*raw->content, MOST_CONTENT_CHARS, "content");
    if (!content) return Failure(std::move(content.error()));
    return command_intent::Append{std::move(*target), std::move(*content), raw->placement};
  }
  // Only create can be left, since keys_of() knows three actions and two have returned. Its title
  // travels under the key "target".
  if (!raw->target) return Failure("create has no title");
  auto title = valid_text(*raw->target, MOST_TITLE_CHARS, "title");
  if (!title) return Failure(std::move(title.error()));
  std::optional<std::string> content;
  // A create may go without content and then makes an intent with a title alone; content that is
  // given must pass the same check as an append's.
  if (raw->content) {
    auto checked = valid_text(*raw->content, MOST_CONTENT_CHARS, "content");
    if (!checked) return Failure(std::move(checked.error()));
    content = std::move(*checked);
  }
  return command_intent::Create{std::move(*title), std::move(content)};
}

}  // namespace quarl::llm::command
