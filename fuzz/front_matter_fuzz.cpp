// A note file's text through FrontBlock::parse and render, and one `set` of
// a key the way the library changes a note's front matter (a text, a
// boolean, or the key removed).
//
// Properties: a file renders back byte for byte unless it holds what render
// does not keep (a "\r" line end, a byte-order mark before a block, a block
// of blank lines, a closing fence other than "---" and its line end); after
// the set, the block finds the new value (a text's line breaks read as
// spaces), reads back the same from its rendered file, and every other line
// is unchanged.
//
// The last bytes of the input choose the key and the value (libFuzzer's
// data provider takes integers from the end), so plain note files serve as
// seeds.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "library/markdown/frontmatter.h"

namespace {

using namespace quarl;
using fuzz::require;
using library::FrontBlock;
using library::FrontValue;

// Where the closing fence starts in a text whose block parsed as `lines`.
std::size_t closing_fence_at(const std::vector<std::string>& lines) {
  std::size_t at = 4;  // "---\n"
  for (const auto& l : lines) at += l.size() + 1;
  return at;
}

bool all_blank(const FrontBlock& b) {
  for (const auto& l : b.lines) {
    if (l.find_first_not_of(" \t") != std::string::npos) return false;
  }
  return true;
}

std::string one_line(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else {
      out += (t[i] == '\r' || t[i] == '\n') ? ' ' : t[i];
    }
  }
  return out;
}

void check_round_trip(std::string_view text, const FrontBlock::Parsed& parsed) {
  if (text.find('\r') != std::string_view::npos) return;
  if (!parsed.block) {
    require(parsed.body == text, "a file without a block is all body");
    require(FrontBlock::render(std::nullopt, parsed.body) == text, "a body alone renders as it is");
    return;
  }
  if (text.starts_with("\xEF\xBB\xBF")) return;
  // Blank by render's own measure (Unicode white space) is left to render.
  const std::string rendered = FrontBlock::render(parsed.block, parsed.body);
  if (rendered == parsed.body) return;
  require(!all_blank(*parsed.block), "a block with words is rendered");
  if (text.substr(closing_fence_at(parsed.block->lines), 4) != "---\n") return;
  require(rendered == text, "a file renders back byte for byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const FrontBlock::Parsed parsed = FrontBlock::parse(text);
  check_round_trip(text, parsed);

  FuzzedDataProvider pick(data, size);
  FrontBlock block = parsed.block.value_or(FrontBlock{});
  // The key: one the block has, or one the library writes.
  std::vector<std::string> keys = {"id", "created", "source", "pinned", "archived"};
  for (const auto& l : block.lines) {
    // Only a key that a line of its own would name again ("#id" read from
    // a line that starts with a no-break space would be a comment).
    auto k = library::frontmatter::line_key(l);
    if (k && library::frontmatter::line_key(std::string(*k) + ": x") == *k) keys.emplace_back(*k);
  }
  const std::string key = keys[pick.ConsumeIntegralInRange<std::size_t>(0, keys.size() - 1)];
  std::optional<FrontValue> value;
  std::optional<FrontValue> expected;
  switch (pick.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: break;  // removed
    case 1: value = expected = FrontValue::boolean(pick.ConsumeBool()); break;
    default: {
      // A slice of the input, so the values are as strange as the files.
      const std::size_t from = pick.ConsumeIntegralInRange<std::size_t>(0, size);
      const std::size_t length = pick.ConsumeIntegralInRange<std::size_t>(0, 64);
      const std::string t(text.substr(from, length));
      value = FrontValue::text(t);
      expected = FrontValue::text(one_line(t));
      break;
    }
  }

  const FrontBlock before = block;
  const auto span = before.find_key(key);
  const std::optional<FrontValue> old_value = before.get(key);
  block.set(key, value);

  if (value && old_value && *old_value == *value) {
    require(block == before, "setting an equal value changes nothing");
    // Nothing was written, so the value read back is the one the file had,
    // line breaks inside it included (a quoted value read from a file keeps
    // a lone "\r").
    expected = old_value;
  } else {
    require(block.get(key) == expected, "the block finds the value set");
    std::vector<std::string> others = before.lines;
    std::vector<std::string> now = block.lines;
    if (!value) {
      // A removal takes every line of the key.
      FrontBlock rest = before;
      while (auto s = rest.find_key(key))
        rest.lines.erase(rest.lines.begin() + s->first, rest.lines.begin() + s->second);
      others = rest.lines;
    } else if (span) {
      others.erase(others.begin() + span->first, others.begin() + span->second);
      now.erase(now.begin() + span->first);
    } else {
      now.pop_back();
    }
    require(now == others, "every other line is unchanged");
  }

  if (value && !all_blank(block)) {
    const FrontBlock::Parsed again = FrontBlock::parse(FrontBlock::render(block, parsed.body));
    require(again.block.has_value(), "the rendered file has its block");
    require(again.block->lines == block.lines, "the rendered block reads back line for line");
    require(again.block->get(key) == expected, "the rendered file finds the value set");
    require(again.body == parsed.body, "the body stays below the block");
  }
  return 0;
}
