/*
 * Splits a note file into its front matter lines and its body, reads and changes single keys in
 * those lines, and joins the two again. Every lookup goes through find_key, which uses line_key to
 * tell where a key starts and where its continuation lines stop. Values are interpreted only when
 * asked for, so lines that are not changed keep their text. Quoting on write and unquoting on read
 * are a pair: changing one calls for checking the other.
 */
#include "library/markdown/frontmatter.h"

#include <algorithm>

#include "base/unicode.h"

namespace quarl::library::frontmatter {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool is_indent(char c) { return c == ' ' || c == '\t'; }

// Every non-overlapping `from` replaced by `to`, left to right.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // Replaced text is not searched again. `from` must not be empty, or the loop would never move
  // forward.
  std::string out;
  for (;;) {
    std::size_t at = s.find(from);
    if (at == std::string_view::npos) break;
    out.append(s.substr(0, at));
    out.append(to);
    s.remove_prefix(at + from.size());
  }
  out.append(s);
  return out;
}

std::string_view without_trailing_cr(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The fence must stand alone on its line: an indented "---" or one followed by a space does not
// close the block.
bool is_closing_fence(std::string_view line) {
  while (line.ends_with('\r') || line.ends_with('\n')) line.remove_suffix(1);
  return line == "---" || line == "...";
}

std::string key_line(std::string_view key, const FrontValue& value) {
  std::string line(key);
  if (const std::string* t = value.as_text()) {
    line += ": " + quote_value(*t);
  } else if (const bool* b = value.as_bool()) {
    line += *b ? ": true" : ": false";
  } else {
    // Safe to dereference because a value is one of three kinds and the other two are handled
    // above. An empty list is written as "[]".
    const FrontValue::List& items = *value.as_list();
    line += ": [";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) line += ", ";
      line += quote_value(items[i]);
    }
    line += "]";
  }
  return line;
}

}  // namespace

FrontBlock::Parsed FrontBlock::parse(std::string_view file_text) {
  // The answer for every failed check: the untouched text, byte-order mark included, so a file
  // without a block loses nothing.
  Parsed none{std::nullopt, std::string(file_text)};
  if (file_text.size() <= 2) return none;
  std::string_view r = file_text;
  if (r.starts_with(BOM)) r.remove_prefix(BOM.size());

  std::size_t start;
  if (r.size() < 4) return none;
  if (r.starts_with("---\n")) {
    start = 4;
  } else if (r.size() > 4 && r.starts_with("---\r\n")) {
    start = 5;
  } else {
    return none;
  }

  // Only the first closing line ends the block: a later "---" is the body's
  // own (a thematic break, or a block the page keeps at its top).
  std::size_t pos = start;
  while (pos < r.size()) {
    std::size_t nl = r.find('\n', pos);
    std::string_view line = r.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (is_closing_fence(line)) {
      std::string_view inner = r.substr(start, pos - start);
      // The line end before the fence belongs to the last line. Left in, "a: 1\n" would split into
      // "a: 1" and an extra empty line.
      if (inner.ends_with('\n')) inner.remove_suffix(1);
      FrontBlock block;
      for (;;) {
        std::size_t at = inner.find('\n');
        block.lines.emplace_back(without_trailing_cr(inner.substr(0, at)));
        if (at == std::string_view::npos) break;
        inner.remove_prefix(at + 1);
      }
      // A closing fence with no line end after it is the end of the file, so the body is empty.
      std::string body(nl == std::string_view::npos ? std::string_view() : r.substr(nl + 1));
      return Parsed{std::move(block), std::move(body)};
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return none;
}

std::string FrontBlock::render(const std::optional<FrontBlock>& block, std::string_view body) {
  bool all_blank =
      !block || std::all_of(block->lines.begin(), block->lines.end(),
                            [](const std::string& l) { return unicode::trim(l).empty(); });
  if (all_blank) return std::string(body);
  std::string out = "---\n";
  for (std::size_t i = 0; i < block->lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += block->lines[i];
  }
  out += "\n---\n";
  out += body;
  return out;
}

std::optional<std::string_view> line_key(std::string_view line) {
  // Indented lines and list items belong to the key above them, and "#" starts a comment, so none
  // of these can open a key.
  if (line.empty() || is_indent(line[0]) || line[0] == '#' || line[0] == '-') return std::nullopt;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view key = unicode::trim(line.substr(0, colon));
  if (key.empty()) return std::nullopt;
  // "key:value" is a plain scalar with a colon in it, not a key.
  if (colon + 1 < line.size() && !is_indent(line[colon + 1])) return std::nullopt;
  return key;
}

// A span takes in indented lines and lines starting with "-", and ends at a blank line, an
// unindented comment or the next key. For "tags:", "- a", "  - b", "pinned: true" the key "tags"
// gives 0 and 3.
std::optional<std::pair<std::size_t, std::size_t>> FrontBlock::find_key(
    std::string_view key) const {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (line_key(lines[i]) != key) continue;
    std::size_t end = i + 1;
    while (end < lines.size()) {
      const std::string& l = lines[end];
      if (l.empty() || line_key(l) || !(is_indent(l[0]) || l[0] == '-')) break;
      ++end;
    }
    return std::pair{i, end};
  }
  return std::nullopt;
}

std::string_view strip_comment(std::string_view raw) {
  std::string_view lead = unicode::trim_start(raw);
  if (lead.starts_with('"') || lead.starts_with('\'')) return raw;
  // The "#" needs a space before it to start a comment, so "C#" stays whole.
  return raw.substr(0, raw.find(" #"));
}

std::string unquote_value(std::string_view value) {
  std::string_view t = unicode::trim(value);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    return replace_all(replace_all(t.substr(1, t.size() - 2), "\\\"", "\""), "\\\\", "\\");
  }
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    return replace_all(t.substr(1, t.size() - 2), "''", "'");
  }
  return std::string(t);
}

// Takes the continuation lines without the key line. Items that are empty after unquoting are
// dropped.
std::vector<std::string> block_list(std::span<const std::string> lines) {
  std::vector<std::string> items;
  for (const std::string& line : lines) {
    std::string_view l = unicode::trim_start(line);
    if (!l.starts_with('-')) continue;  // a nested map's line
    std::string item = unquote_value(strip_comment(l.substr(1)));
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::string> flow_list(std::string_view inner) {
  std::vector<std::string> items;
  for (;;) {
    std::size_t comma = inner.find(',');
    std::string item = unquote_value(inner.substr(0, comma));
    if (!item.empty()) items.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return items;
}

std::optional<FrontValue> FrontBlock::get(std::string_view key) const {
  auto span = find_key(key);
  if (!span) return std::nullopt;
  std::string_view line = lines[span->first];
  // The colon is certain to be there, since find_key only returns lines that line_key accepted.
  std::string_view raw = line.substr(line.find(':') + 1);
  std::string_view v = unicode::trim(strip_comment(raw));
  // With nothing after the colon, the value can only be a block list below it. If that has no
  // items either, the key reads as absent.
  if (v.empty()) {
    auto items =
        block_list(std::span(lines).subspan(span->first + 1, span->second - span->first - 1));
    if (items.empty()) return std::nullopt;
    return FrontValue::list(std::move(items));
  }
  if (v.front() == '[' && v.back() == ']') {
    return FrontValue::list(flow_list(v.substr(1, v.size() - 2)));
  }
  // Tested before unquoting, so a quoted "true" still has its quotes here and falls through to a
  // Text.
  if (v == "true" || v == "True" || v == "TRUE") return FrontValue::boolean(true);
  if (v == "false" || v == "False" || v == "FALSE") return FrontValue::boolean(false);
  return FrontValue::text(unquote_value(v));
}

std::optional<std::string> FrontBlock::get_text(std::string_view key) const {
  auto v = get(key);
  if (!v) return std::nullopt;
  if (const std::string* t = v->as_text()) return *t;
  if (const bool* b = v->as_bool()) return std::string(*b ? "true" : "false");
  return std::nullopt;
}

bool FrontBlock::get_bool(std::string_view key) const {
  auto v = get(key);
  return v && v->as_bool() && *v->as_bool();
}

// Removal does not depend on what get answered: a bare "tags:" reads as none, yet its line is
// still removed.
void FrontBlock::set(std::string_view key, const std::optional<FrontValue>& value) {
  auto current = get(key);
  if (current && value && *current == *value) return;
  auto span = find_key(key);
  if (!value) {
    // Every line of the key goes: get reads the first that is left, so a
    // second "pinned: true" would keep an unpinned note pinned.
    for (; span; span = find_key(key)) {
      lines.erase(lines.begin() + span->first, lines.begin() + span->second);
    }
    return;
  }
  std::string line = key_line(key, *value);
  if (span) {
    // Continuation lines come after the key line, so erasing them leaves its index valid for the
    // replacement.
    lines.erase(lines.begin() + span->first + 1, lines.begin() + span->second);
    lines[span->first] = std::move(line);
  } else {
    lines.push_back(std::move(line));
  }
}

bool FrontBlock::only_keys(const std::vector<std::string_view>& names) const {
  for (const std::string& line : lines) {
    // Skipping blank lines first also makes line[0] below valid.
    if (unicode::trim(line).empty()) continue;
    if (is_indent(line[0]) || line[0] == '#') return false;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string_view key = unicode::trim(std::string_view(line).substr(0, colon));
    if (std::find(names.begin(), names.end(), key) == names.end()) return false;
  }
  return true;
}

// Covers texts that would come back changed: cut at " #", trimmed, or read as a list or a boolean.
// The words are compared in lower case, so "Yes" and "NULL" are quoted too.
bool needs_quotes(std::string_view t) {
  if (t.empty() || unicode::trim(t).size() != t.size()) return true;
  if (t.find(": ") != std::string_view::npos || t.find(" #") != std::string_view::npos) return true;
  if (t.find_first_of("\r\n") != std::string_view::npos) return true;
  if (std::string_view("[]{}#&*!|>'\"%`,-?@").find(t[0]) != std::string_view::npos) return true;
  std::string lower(t);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "~" || lower == "no" || lower == "yes" || lower == "true" || lower == "null" ||
         lower == "false";
}

std::string quote_value(std::string_view t) {
  if (!needs_quotes(t)) return std::string(t);
  // "\r\n" goes first so that the pair becomes one space and not two.
  std::string one_line =
      replace_all(replace_all(replace_all(t, "\r\n", " "), "\r", " "), "\n", " ");
  // Backslashes are doubled before quotes are escaped; the other way round, the backslash added
  // for each quote would be doubled as well.
  return "\"" + replace_all(replace_all(one_line, "\\", "\\\\"), "\"", "\\\"") + "\"";
}

}  // namespace quarl::library::frontmatter
