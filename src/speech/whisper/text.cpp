#include "speech/whisper/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "base/unicode.h"

namespace quarl::whisper::text {
namespace {

using unicode::append_char;
using unicode::is_white_space;
using unicode::lossy_utf8;
using unicode::lower;
using unicode::next_char;

std::string_view skip_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (!is_white_space(next_char(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

bool closes_sentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

bool attaches(char32_t c) {
  return c == U'!' || c == U',' || c == U'.' || c == U';' || c == U'?' || c == U':';
}

bool letter_or_digit(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// `sentence` less its closing marks at the end: any number of spaces, "!",
// ",", "." and "?".
std::string_view without_closing_marks(std::string_view sentence) {
  std::size_t end = sentence.size();
  while (end > 0) {
    const char c = sentence[end - 1];
    if (c != ' ' && c != '!' && c != ',' && c != '.' && c != '?') break;
    --end;
  }
  return sentence.substr(0, end);
}

// No character lowers to less than a third of its bytes, so a text this
// long never lowers to a cue; the bound also keeps ICU's 32-bit lengths
// out of reach.
constexpr std::size_t LONGEST_CUE_CANDIDATE = 1024;

const std::unordered_set<std::string>& cue_set() {
  static const std::unordered_set<std::string> cues = [] {
    std::unordered_set<std::string> set;
    for (std::string_view piece : {CUE_VOCABULARY_A, CUE_VOCABULARY_B})
      for (std::string_view s : sentences(piece)) set.insert(lower(without_closing_marks(s)));
    return set;
  }();
  return cues;
}

bool is_cue(std::string_view sentence) {
  const std::string_view bare = without_closing_marks(sentence);
  if (bare.size() > LONGEST_CUE_CANDIDATE) return false;
  return cue_set().contains(lower(bare));
}

}  // namespace

std::string tail(std::string_view text, std::size_t max_chars) {
  std::vector<std::size_t> starts;  // byte offset of every character
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    next_char(text, i);
  }
  if (starts.size() <= max_chars) return lossy_utf8(skip_white_space(text));

  const std::size_t cut_index = starts.size() - max_chars;
  const std::size_t cut = cut_index < starts.size() ? starts[cut_index] : text.size();
  std::size_t before = starts[cut_index - 1];
  if (is_white_space(next_char(text, before)))
    return lossy_utf8(skip_white_space(text.substr(cut)));

  // The cut falls inside a word: its rest goes too.
  for (std::size_t k = cut_index; k < starts.size(); ++k) {
    std::size_t at = starts[k];
    if (is_white_space(next_char(text, at)))
      return lossy_utf8(skip_white_space(text.substr(starts[k])));
  }
  return {};
}

std::string prompt(std::string_view committed, std::size_t max_chars) {
  const std::string t = tail(committed, max_chars);
  std::string out(CUE_VOCABULARY_A);
  // The tail is valid UTF-8, so its last byte, when ASCII, is its last character.
  const std::string_view body = unicode::trim_end(t);
  if (body.empty() || closes_sentence(static_cast<unsigned char>(body.back()))) {
    out += ' ';
    out += CUE_VOCABULARY_B;
    out += ' ';
    out += CUE_VOCABULARY_C;
  }
  if (!t.empty()) {
    out += ' ';
    out += t;
  }
  return out;
}

std::string clean(std::string_view decoded) {
  // Brackets and their insides out, controls made spaces.
  std::u32string kept;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < decoded.size();) {
    const char32_t c = next_char(decoded, i);
    if (c == U'(' || c == U'[') {
      ++depth;
    } else if (c == U')' || c == U']') {
      if (depth > 0) --depth;
    } else if (c == U'\u266A' || c == U'\u266B') {
      // The music-note signs the model writes over music.
    } else if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      kept += U' ';
    } else if (depth == 0) {
      kept += c;
    }
  }

  // The words again, one space apart, closing marks attached.
  std::string out;
  bool any_letter_or_digit = false;
  bool in_word = false;
  for (char32_t c : kept) {
    if (is_white_space(c)) {
      in_word = false;
      continue;
    }
    if (!in_word && !out.empty() && !attaches(c)) out += ' ';
    in_word = true;
    any_letter_or_digit = any_letter_or_digit || letter_or_digit(c);
    append_char(out, c);
  }
  if (!any_letter_or_digit) return {};
  return out;
}

std::vector<std::string_view> sentences(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    i = text.size() - skip_white_space(text.substr(i)).size();
    if (i == text.size()) break;
    const std::size_t start = i;
    std::size_t end = std::string_view::npos;
    while (i < text.size()) {
      if (!closes_sentence(static_cast<unsigned char>(text[i]))) {
        next_char(text, i);
        continue;
      }
      while (i < text.size() && closes_sentence(static_cast<unsigned char>(text[i]))) ++i;
      std::size_t after = i;
      if (i == text.size() || is_white_space(next_char(text, after))) {
        end = i;
        break;
      }
    }
    if (end == std::string_view::npos) {
      out.push_back(unicode::trim_end(text.substr(start)));
      break;
    }
    out.push_back(text.substr(start, end - start));
    i = end;
  }
  return out;
}

std::string drop_echo(std::string_view cleaned) {
  const std::vector<std::string_view> all = sentences(cleaned);
  std::vector<bool> cue(all.size());
  for (std::size_t k = 0; k < all.size(); ++k) cue[k] = is_cue(all[k]);

  std::vector<std::string_view> kept;
  bool dropped = false;
  for (std::size_t k = 0; k < all.size();) {
    std::size_t run_end = k;
    while (run_end < all.size() && cue[run_end]) ++run_end;
    if (run_end - k >= 3) {
      dropped = true;
      k = run_end;
      continue;
    }
    // A short run of cues stays, and so does the sentence after it.
    const std::size_t keep_to = std::min(all.size(), run_end + 1);
    for (; k < keep_to; ++k) kept.push_back(all[k]);
  }
  if (!dropped) return std::string(cleaned);

  std::string out;
  for (std::string_view s : kept) {
    if (!out.empty()) out += ' ';
    out.append(s);
  }
  return out;
}

}  // namespace quarl::whisper::text
