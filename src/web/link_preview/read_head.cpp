/*
 * Scans the text before the first "</head>" as flat text, without building a tree, and fills a
 * preview from it. Each "<meta" tag is cut at its closing ">", split into attributes and offered
 * to a table with one slot per key; a separate search then finds the title element. Ranking
 * happens only after both, so the order of tags in the document doesn't decide between different
 * keys.
 */
#include "web/link_preview/read_head.h"

#include <array>
#include <optional>

#include "base/ascii.h"
#include "base/unicode.h"
#include "web/link_preview/clean_text.h"

namespace quarl::link_preview {

namespace {

namespace text = unicode;

// read_head picks candidates by position here: 0 and 1 for the title, 2 for the site, 3 and 4 for
// the description. Moving or inserting a key means changing those indexes too. Entries must be
// lower case, because handle_meta compares them with a lower-cased key.
constexpr std::array<std::string_view, 5> KEYS{"og:title", "twitter:title", "og:site_name",
                                               "og:description", "description"};

// The first `needle` (lower-case ASCII) in `hay` at or after `from`,
// ASCII letters compared without case.
std::size_t find_folded(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  // A `from` at or past the last possible start gives npos without reading any byte, so
  // title_element may pass the position just after a final ">".
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && ascii::to_lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii::to_lower(c);
  return out;
}

// The end of the tag whose text starts at `from`: the first ">" outside a
// quoted stretch, which only its own quote closes.
std::size_t tag_end(std::string_view head, std::size_t from) {
  // Zero outside quotes, otherwise the quote character that opened the stretch. In `content="a >
  // b">` the first ">" is passed over and the last one ends the tag.
  char quote = 0;
  for (std::size_t i = from; i < head.size(); ++i) {
    const char c = head[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  // A quote left open also ends here; read_head then takes all the remaining head as this tag's
  // text and stops looking for more.
  return std::string_view::npos;
}

// The character at `i` and the byte after it, without moving.
char32_t peek(std::string_view s, std::size_t i, std::size_t& next) {
  next = i;
  return text::next_char(s, next);
}

bool at_white_space(std::string_view s, std::size_t i) {
  std::size_t next;
  return i < s.size() && text::is_white_space(peek(s, i, next));
}

std::size_t skip_white_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t next;
    if (!text::is_white_space(peek(s, i, next))) break;
    i = next;
  }
  return i;
}

// A meta slot is set only to non-empty text. The title element may be empty until read_head resets
// it.
struct Candidates {
  std::array<std::optional<std::string>, KEYS.size()> meta;  // in the order of KEYS
  std::optional<std::string> title_element;
};

void handle_meta(const Attributes& attributes, Candidates& candidates) {
  const std::string* key = nullptr;
  const std::string* content = nullptr;
  for (const auto& [name, value] : attributes) {
    // Whichever of "property" and "name" comes first is the key, even if it is not a wanted one:
    // `name="x" property="og:title"` is looked up as "x" and ignored.
    if (!key && (name == "property" || name == "name")) key = &value;
    if (!content && name == "content") content = &value;
  }
  if (!key || !content) return;
  const std::string wanted = lower_ascii(*key);
  for (std::size_t k = 0; k < KEYS.size(); ++k) {
    if (KEYS[k] != wanted) continue;
    if (candidates.meta[k]) return;  // the first tag of a key wins
    std::string cleaned = clean_text(*content);
    // Content that cleans to nothing leaves the slot open, so a later tag of the same key can
    // still fill it.
    if (!cleaned.empty()) candidates.meta[k] = std::move(cleaned);
    return;
  }
}

std::optional<std::string> title_element(std::string_view head) {
  if (head.size() <= 5) return std::nullopt;
  const std::size_t open = find_folded(head, "<title");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t gt = head.find('>', open + 6);
  if (gt == std::string_view::npos) return std::nullopt;
  const std::size_t close = find_folded(head, "</title", gt + 1);
  // An unclosed title gives none, rather than taking the rest of the head as its text.
  if (close == std::string_view::npos) return std::nullopt;
  return clean_text(head.substr(gt + 1, close - gt - 1));
}

template <class... C>
std::optional<std::string> first_of(C&... candidates) {
  // Folds from left to right, keeping the first value that is set, so argument order is priority:
  // absent, "B", "C" gives "B". The candidates are copied, not moved.
  std::optional<std::string> out;
  ((out = out ? out : candidates), ...);
  return out;
}

}  // namespace

Attributes parse_attributes(std::string_view tag) {
  Attributes out;
  std::size_t i = 0;
  while (i < tag.size()) {
    const std::size_t start = i;
    // Slashes separate attributes just as white space does, so the "/" of a self-closing tag
    // yields no attribute. Stepping by whole characters keeps multi-byte white space from being
    // split.
    while (i < tag.size() && (tag[i] == '/' || at_white_space(tag, i))) {
      std::size_t next;
      peek(tag, i, next);
      i = next;
    }
    if (i >= tag.size()) break;
    const std::size_t name_from = i;
    while (i < tag.size() && tag[i] != '/' && tag[i] != '=' && !at_white_space(tag, i)) {
      std::size_t next;
      peek(tag, i, next);
      i = next;
    }
    std::string name = lower_ascii(tag.substr(name_from, i - name_from));
    std::string value;
    // White space may stand on both sides of "=", so `content = "x"` still pairs the two. With no
    // "=" the attribute gets an empty value and the next name starts here.
    std::size_t after_name = skip_white_space(tag, i);
    if (after_name < tag.size() && tag[after_name] == '=') {
      i = skip_white_space(tag, after_name + 1);
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char quote = tag[i];
        const std::size_t close = tag.find(quote, i + 1);
        // An unclosed quote takes everything up to the end of the tag as the value.
        const std::size_t end = close == std::string_view::npos ? tag.size() : close;
        value = std::string(tag.substr(i + 1, end - i - 1));
        i = close == std::string_view::npos ? tag.size() : close + 1;
      } else {
        const std::size_t value_from = i;
        // An unquoted value ends only at white space, so slashes stay in it: `content=a/b` gives
        // "a/b".
        while (i < tag.size() && !at_white_space(tag, i)) {
          std::size_t next;
          peek(tag, i, next);
          i = next;
        }
        value = std::string(tag.substr(value_from, i - value_from));
      }
    } else {
      i = after_name;
    }
    // Text starting with "=" has an empty name; its value has been consumed and is dropped here.
    if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
    // Guarantees progress: a pass that consumed nothing steps over one character, so the loop ends
    // on any input.
    if (i == start) {
      std::size_t next;
      peek(tag, i, next);
      i = next;
    }
  }
  return out;
}

Preview read_head(std::string_view document, Preview preview) {
  std::string_view head = document;
  if (auto end = find_folded(document, "</head>"); end != std::string_view::npos) {
    // Without a "</head>" the whole document is searched.
    head = document.substr(0, end);
  }
  Candidates candidates;
  std::string_view rest = head;
  while (rest.size() > 4) {
    const std::size_t open = find_folded(rest, "<meta");
    if (open == std::string_view::npos) break;
    const std::size_t from = open + 5;
    const std::size_t end = tag_end(rest, from);
    const std::string_view tag =
        end == std::string_view::npos ? rest.substr(from) : rest.substr(from, end - from);
    handle_meta(parse_attributes(tag), candidates);
    // The search resumes at the closing ">", or on an empty view when the tag had no end, which
    // stops the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // Searches `head`, not `rest`, because the title may stand before or between the meta tags
  // already consumed.
  candidates.title_element = title_element(head);
  if (candidates.title_element && candidates.title_element->empty()) {
    candidates.title_element.reset();
  }
  preview.title = first_of(candidates.meta[0], candidates.meta[1], candidates.title_element);
  preview.site = candidates.meta[2];
  preview.description = first_of(candidates.meta[3], candidates.meta[4]);
  return preview;
}

}  // namespace quarl::link_preview
