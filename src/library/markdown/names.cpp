#include "library/markdown/names.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "base/unicode.h"

namespace quarl::library::names {
namespace {

using unicode::append_char;
using unicode::is_blank;
using unicode::is_white_space;
using unicode::lower;
using unicode::next_char;
using unicode::trim;
using unicode::trim_end;
using unicode::trim_start;

constexpr auto npos = std::string_view::npos;

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
  return n;
}

using ascii::is_digit;

// The words of `s` between runs of white space.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = npos;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const bool space = is_white_space(next_char(s, i));
    if (space && start != npos) {
      words.push_back(s.substr(start, at - start));
      start = npos;
    } else if (!space && start == npos) {
      start = at;
    }
  }
  if (start != npos) words.push_back(s.substr(start));
  return words;
}

std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

// The body's lines: split at "\n", one trailing "\r" taken off each.
std::vector<std::string_view> split_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == npos ? npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == npos) break;
    start = nl + 1;
  }
  return lines;
}

// ---- the page's own block at the top of a notebook or canvas ----

// The page writes its blocks with either fence.
bool is_page_fence(std::string_view line) {
  std::string_view t = trim_end(line);
  return t == "---" || t == "+++";
}

bool is_page_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' ||
         c == '_';
}

// "key:" with optional white space before the colon.
bool is_page_key_line(std::string_view line) {
  std::string_view s = trim_start(line);
  std::size_t n = 0;
  while (n < s.size() && is_page_key_char(s[n])) ++n;
  if (n == 0) return false;
  s = trim_start(s.substr(n));
  return s.starts_with(':');
}

// The value of a "title:" line (any ASCII case), with one pair of quotes
// taken off; none for any other line.
std::optional<std::string_view> page_title_value(std::string_view line) {
  std::string_view s = trim_start(line);
  constexpr std::string_view key = "title";
  if (s.size() < key.size()) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != key[i]) return std::nullopt;
  }
  s = trim_start(s.substr(key.size()));
  if (!s.starts_with(':')) return std::nullopt;
  s = trim_start(s.substr(1));
  if (s.starts_with('"') || s.starts_with('\'')) s.remove_prefix(1);
  if (s.ends_with('"') || s.ends_with('\'')) s.remove_suffix(1);
  return trim(s);
}

// The page block opens the body and closes within its first 40 lines,
// holding only blank lines and "key:" lines.
struct PageBlock {
  std::size_t close = 0;  // index of the closing fence
};

std::optional<PageBlock> find_page_block(const std::vector<std::string_view>& lines) {
  if (lines.empty() || !is_page_fence(lines[0])) return std::nullopt;
  constexpr std::size_t LAST_LINE = 40;  // the opening line is the first
  for (std::size_t i = 1; i < lines.size() && i < LAST_LINE; ++i) {
    if (is_page_fence(lines[i])) return PageBlock{i};
    if (!is_blank(lines[i]) && !is_page_key_line(lines[i])) return std::nullopt;
  }
  return std::nullopt;
}

bool is_picture_line(std::string_view line) {
  std::string_view t = trim(line);
  return char_count(t) >= 2 && t.starts_with("![") && t.ends_with(')') && t.find("](") != npos;
}

// ---- pass 1: a model's answer marks, "??words??(note)" ----

bool is_date_text(std::string_view s) {
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : !is_digit(s[i])) return false;
  }
  return true;
}

bool is_answer_source(std::string_view source) {
  if (source == "memory" || source == "this note" || proper_word(source)) return true;
  const std::size_t a = source.find(" and ");
  return a != npos && proper_word(source.substr(0, a)) && proper_word(source.substr(a + 5));
}

// What follows " from " in an answer note: "<source>, <date>" and then
// nothing, ". N of M" or ". Asked: <question>".
bool is_answer_tail(std::string_view rest) {
  const std::size_t comma = rest.find(", ");
  if (comma == npos) return false;
  if (!is_answer_source(rest.substr(0, comma))) return false;
  std::string_view after = rest.substr(comma + 2);
  if (!is_date_text(after.substr(0, 10))) return false;
  after.remove_prefix(10);
  if (after.empty()) return true;
  if (after.size() == 8 && after.starts_with(". ") && is_digit(after[2]) &&
      after.substr(3, 4) == " of " && is_digit(after[7])) {
    return true;
  }
  constexpr std::string_view asked = ". Asked: ";
  return after.size() > asked.size() && after.starts_with(asked);
}

bool is_answer_note(std::string_view note) {
  note = trim(note);
  constexpr std::string_view from = " from ";
  for (std::size_t k = note.find(from); k != npos; k = note.find(from, k + 1)) {
    if (k > 0 && is_answer_tail(note.substr(k + from.size()))) return true;
  }
  return false;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != npos; }

struct AnswerMark {
  std::string_view words;
  std::size_t end = 0;  // just past the ")"
};

// The answer mark whose opening "??" stands at `p`, if it is one.
std::optional<AnswerMark> answer_mark_at(std::string_view line, std::size_t p) {
  const std::size_t q = line.find("??", p + 2);
  if (q == npos) return std::nullopt;
  std::string_view words = line.substr(p + 2, q - p - 2);
  if (words.empty() || has_line_break(words) || trim_start(words).size() != words.size() ||
      trim_end(words).size() != words.size()) {
    return std::nullopt;
  }
  const std::size_t open = q + 2;
  if (open >= line.size() || line[open] != '(') return std::nullopt;
  const std::size_t close = line.find_first_of(")\r\n", open + 1);
  if (close == npos || line[close] != ')') return std::nullopt;
  std::string_view note = line.substr(open + 1, close - open - 1);
  if (note.empty() || !is_answer_note(note)) return std::nullopt;
  return AnswerMark{words, close + 1};
}

std::string replace_answer_marks(std::string_view line) {
  if (line.find("?\?(") == npos) return std::string(line);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t p = line.find("??"); p != npos;) {
    if (auto mark = answer_mark_at(line, p)) {
      out.append(line.substr(copied, p - copied));
      out.append(mark->words);
      copied = mark->end;
      p = line.find("??", mark->end);
    } else {
      p = line.find("??", p + 2);
    }
  }
  out.append(line.substr(copied));
  return out;
}

// ---- pass 2: questions to the model, "{?question}" ----

// Leading white space, then a heading's 1 to 6 "#" with the white space
// after them.
std::size_t heading_prefix_length(std::string_view line) {
  const std::size_t lead = line.size() - trim_start(line).size();
  std::size_t hashes = 0;
  while (lead + hashes < line.size() && line[lead + hashes] == '#') ++hashes;
  if (hashes < 1 || hashes > 6) return lead;
  std::string_view after = line.substr(lead + hashes);
  const std::size_t space = after.size() - trim_start(after).size();
  return space == 0 ? lead : lead + hashes + space;
}

bool is_naming_request(std::string_view q) {
  static constexpr std::array<std::string_view, 3> WORDS{"title", "name", "heading"};
  static constexpr std::array<std::string_view, 5> TAILS{"", " it", " this", " for it",
                                                         " for this"};
  if (q == "what to call it" || q == "what to call this") return true;
  for (std::string_view w : WORDS) {
    if (!q.starts_with(w)) continue;
    std::string_view tail = q.substr(w.size());
    if (std::find(TAILS.begin(), TAILS.end(), tail) != TAILS.end()) return true;
  }
  return false;
}

// A square that asks for a title, or asks nothing, leaves the title to the
// model: the line then names nothing.
bool leaves_title_to_model(std::string_view question) {
  std::string_view t = trim(question);
  while (!t.empty() && (t.back() == '?' || t.back() == '.' || t.back() == '!')) t.remove_suffix(1);
  std::string q = lower(trim(t));
  std::string_view v = q;
  if (v.starts_with("a ")) {
    v.remove_prefix(2);
  } else if (v.starts_with("the ")) {
    v.remove_prefix(4);
  }
  return v.empty() || is_naming_request(v);
}

// Runs of two or more spaces and tabs become one space.
std::string squeeze_blanks(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != ' ' && s[i] != '\t') {
      out += s[i++];
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    if (j - i >= 2) {
      out += ' ';
    } else {
      out += s[i];
    }
    i = j;
  }
  return out;
}

// None when the line is a square that leaves the title to the model.
std::optional<std::string> resolve_ask_squares(std::string_view line) {
  if (line.find("{?") == npos) return std::string(line);
  const std::size_t prefix = heading_prefix_length(line);
  std::string_view rest = line.substr(prefix);
  const std::vector<AskSquare> squares = ask_squares(rest);
  if (squares.size() == 1 && is_blank(rest.substr(0, squares[0].start)) &&
      is_blank(rest.substr(squares[0].end))) {
    if (leaves_title_to_model(squares[0].question)) return std::nullopt;
    std::string out(line.substr(0, prefix));
    out.append(trim(squares[0].question));
    return out;
  }
  std::string kept(line.substr(0, prefix));
  std::size_t from = 0;
  for (const AskSquare& sq : squares) {
    kept.append(rest.substr(from, sq.start - from));
    from = sq.end;
  }
  kept.append(rest.substr(from));
  return std::string(trim_end(squeeze_blanks(kept)));
}

// ---- pass 3: heading, quote, list, task and number marks ----

std::string_view drop_leading_marks(std::string_view s) {
  while (s.starts_with('#')) s.remove_prefix(1);
  for (;;) {
    s = trim_start(s);
    if (s.starts_with("> ")) {
      s.remove_prefix(2);
    } else if (s.starts_with("- [ ] ") || s.starts_with("- [x] ") || s.starts_with("- [X] ")) {
      s.remove_prefix(6);
    } else if (s.starts_with("- ") || s.starts_with("* ") || s.starts_with("+ ")) {
      s.remove_prefix(2);
    } else {
      std::size_t digits = 0;
      while (digits < s.size() && is_digit(s[digits])) ++digits;
      std::string_view after = s.substr(digits);
      if (digits < 1 || digits > 3 || !(after.starts_with(". ") || after.starts_with(") "))) break;
      s.remove_prefix(digits + 2);
    }
  }
  return s;
}

// ---- pass 4: links, pictures and emphasis ----

struct Link {
  std::string_view words;
  std::size_t end = 0;  // just past the ")"
};

// "[words](target)" opened by the "[" at `i`; the target may be empty.
std::optional<Link> link_at(std::string_view s, std::size_t i) {
  const std::size_t close = s.find(']', i + 1);
  if (close == npos || close + 1 >= s.size() || s[close + 1] != '(') return std::nullopt;
  const std::size_t end = s.find(')', close + 2);
  if (end == npos) return std::nullopt;
  return Link{s.substr(i + 1, close - i - 1), end + 1};
}

// A trailing link whose words read like a plugin's name.
bool is_plugin_mark(std::string_view s, const Link& link) {
  if (!is_blank(s.substr(link.end))) return false;
  return std::all_of(link.words.begin(), link.words.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-'; });
}

std::string drop_inline_marks(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '!' && i + 1 < s.size() && s[i + 1] == '[') {
      if (auto picture = link_at(s, i + 1)) {
        i = picture->end;
        continue;
      }
    }
    if (c == '[') {
      if (auto link = link_at(s, i)) {
        if (!is_plugin_mark(s, *link)) out.append(link->words);
        i = link->end;
        continue;
      }
    }
    if (c != '*' && c != '_' && c != '`' && c != '~') out += c;
    ++i;
  }
  return out;
}

// ---- pass 5: bare addresses ----

std::string drop_address_words(std::string_view s) {
  std::vector<std::string_view> words = split_words(s);
  std::erase_if(words, [](std::string_view w) {
    return w.starts_with("http://") || w.starts_with("https://") ||
           (w.front() == '<' && w.back() == '>');
  });
  return join_words(words);
}

bool is_unsafe_in_stem(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'#':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'|': return true;
    default: return false;
  }
}

}  // namespace

std::string title_of(std::string_view body) {
  const std::vector<std::string_view> lines = split_lines(body);
  std::optional<std::string_view> candidate;
  std::span<const std::string_view> searched(lines);
  if (auto block = find_page_block(lines)) {
    for (std::size_t i = 1; i < block->close; ++i) {
      if (auto value = page_title_value(lines[i])) {
        if (!value->empty()) candidate = value;
        break;
      }
    }
    searched = searched.subspan(block->close + 1);
  }
  std::optional<std::string> line = first_title_line(candidate, searched);
  return line ? clean_title_line(*line) : std::string();
}

std::optional<std::string> first_title_line(std::optional<std::string_view> candidate,
                                            std::span<const std::string_view> lines) {
  auto usable = [](std::string_view l) -> std::optional<std::string> {
    std::string_view t = trim(l);
    if (t.empty() || is_picture_line(t)) return std::nullopt;
    return std::string(t);
  };
  if (candidate) {
    if (auto t = usable(*candidate)) return t;
  }
  for (std::string_view l : lines) {
    if (auto t = usable(l)) return t;
  }
  return std::nullopt;
}

std::string clean_title_line(std::string_view line) {
  std::string answered = replace_answer_marks(line);
  std::optional<std::string> asked = resolve_ask_squares(answered);
  if (!asked) return std::string();
  std::string inline_free = drop_inline_marks(drop_leading_marks(*asked));
  return drop_address_words(inline_free);
}

std::vector<AskSquare> ask_squares(std::string_view text) {
  constexpr std::size_t LONGEST_QUESTION = 160;  // characters
  std::vector<AskSquare> squares;
  for (std::size_t p = text.find("{?"); p != npos;) {
    const std::size_t next = p + 2;
    const bool escaped = p > 0 && (text[p - 1] == '$' || text[p - 1] == '\\' || text[p - 1] == '{');
    const bool doubled = next < text.size() && text[next] == '?';
    const std::size_t close = text.find_first_of("{|}\r\n", next);
    if (escaped || doubled || close == npos || text[close] != '}') {
      p = text.find("{?", next);
      continue;
    }
    std::string_view question = text.substr(next, close - next);
    const bool braces = close + 1 < text.size() && text[close + 1] == '}';
    if (braces || char_count(question) > LONGEST_QUESTION) {
      p = text.find("{?", next);
      continue;
    }
    squares.push_back(AskSquare{p, close + 1, std::string(question)});
    p = text.find("{?", close + 1);
  }
  return squares;
}

bool proper_word(std::string_view word) {
  if (word.empty() || word[0] < 'A' || word[0] > 'Z') return false;
  for (std::size_t i = 1; i < word.size();) {
    const char32_t c = next_char(word, i);
    if (c == U'-' || c == U'.' || c == U'_') continue;
    const auto u = static_cast<UChar32>(c);
    const bool numeric = (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
    if (!u_hasBinaryProperty(u, UCHAR_ALPHABETIC) && !numeric) return false;
  }
  return true;
}

std::string safe_stem(std::string_view title) {
  std::string kept;
  for (std::size_t i = 0; i < title.size();) {
    const char32_t c = next_char(title, i);
    if (!is_unsafe_in_stem(c)) append_char(kept, c);
  }

  std::string unpaired;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == '_' && i + 1 < kept.size() && kept[i + 1] == '_') {
      ++i;
      continue;
    }
    unpaired += kept[i];
  }

  std::string stem = join_words(split_words(unpaired));
  std::string_view s = stem;
  std::size_t cut = 0, chars = 0;
  while (cut < s.size() && chars < MAX_STEM) {
    next_char(s, cut);
    ++chars;
  }
  if (cut < s.size()) {
    s = s.substr(0, cut);
    // Prefer ending at a word, unless that leaves too short a name.
    constexpr std::size_t SHORTEST_CUT = 40;  // bytes
    const std::size_t space = s.rfind(' ');
    if (space != npos && space > SHORTEST_CUT) s = s.substr(0, space);
  }

  // Until none is left at either end: taking off a dot can bare a space
  // and taking off a space a dot (". .x" must not become the hidden ".x").
  for (std::size_t before = npos; before != s.size();) {
    before = s.size();
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
    while (s.starts_with('.')) s.remove_prefix(1);
    s = trim(s);
  }
  return s.empty() ? std::string("Untitled") : std::string(s);
}

}  // namespace quarl::library::names

namespace quarl::library {

std::string join_path(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  out += '/';
  out.append(name);
  return out;
}

std::string default_source() { return "editor"; }

}  // namespace quarl::library
