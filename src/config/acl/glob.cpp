/*
 * Compiles a glob pattern into a list of tokens once, then matches texts against that list. Work
 * is done on bytes, so a question mark takes one byte of a multi-byte character. A star crosses
 * any character, separators included, and a match must cover the whole text.
 */
#include "config/acl/glob.h"

namespace quarl::acl {

std::expected<Glob, std::string> Glob::parse(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = std::string(pattern);
  for (size_t i = 0; i < pattern.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(pattern[i]);
    if (c == '*') {
      // A run of stars is one star.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::any_run) {
        glob.tokens_.push_back(Token{Token::any_run, 0, false, {}});
      }
    } else if (c == '?') {
      glob.tokens_.push_back(Token{Token::any_one, 0, false, {}});
    } else if (c == '[') {
      // There is no escape character, so a literal star or question mark is written as a set, such
      // as [*].
      Token set{Token::set, 0, false, {}};
      size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') {
        set.negated = true;
        ++j;
      }
      // A `]` right after the opening is a member, not the end.
      size_t first = j;
      while (j < pattern.size() && (pattern[j] != ']' || j == first)) {
        unsigned char low = static_cast<unsigned char>(pattern[j]);
        // A dash makes a range only between two members: [a-c] is one range, while [a-] holds "a"
        // and "-".
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          unsigned char high = static_cast<unsigned char>(pattern[j + 2]);
          if (high < low)
            return std::unexpected("invalid range in glob pattern \"" + glob.pattern_ + "\"");
          set.ranges.push_back({low, high});
          j += 3;
        } else {
          set.ranges.push_back({low, low});
          ++j;
        }
      }
      // "[]" ends here too, because its bracket was taken as a member and nothing closes the set.
      if (j >= pattern.size())
        return std::unexpected("unclosed [ in glob pattern \"" + glob.pattern_ + "\"");
      glob.tokens_.push_back(std::move(set));
      // Stops on the closing bracket; the loop's own increment then steps past it.
      i = j;
    } else {
      glob.tokens_.push_back(Token{Token::literal, c, false, {}});
    }
  }
  return glob;
}

bool Glob::Token::matches(unsigned char c) const {
  switch (kind) {
    case literal: return c == byte;
    case any_one: return true;
    case any_run: return true;
    case set: {
      bool in = false;
      for (const Range& r : ranges) in = in || (c >= r.low && c <= r.high);
      // A negated set turns the result round, so [!a-c] takes "d" and refuses "b".
      return in != negated;
    }
  }
  return false;
}

bool Glob::matches(std::string_view text) const {
  // Greedy match with one back-track point: the last star seen. Linear in
  // practice, never exponential.
  size_t t = 0, p = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[t]);
    if (p < tokens_.size() && tokens_[p].kind == Token::any_run) {
      star = p++;
      star_text = t;
    } else if (p < tokens_.size() && tokens_[p].matches(c)) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star swallows one more byte and matching resumes after it. For "a*c" on "acbc",
      // the first "c" matches too early, the star grows to "cb", and the final "c" completes the
      // match.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].kind == Token::any_run) ++p;
  // Tokens left over mean the text was too short, as with "ab?" on "ab". An empty pattern matches
  // only an empty text.
  return p == tokens_.size();
}

}  // namespace quarl::acl
