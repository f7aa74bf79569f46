#pragma once
// Glob patterns as the access control matches labels and addresses with
// them: `*` matches any run of characters (`/` included), `?` one character,
// `[abc]`, `[a-z]` and `[!abc]` one character of (or not of) a set; every
// other character matches itself, case-sensitively. The whole text must
// match. Characters are bytes: the labels and addresses matched are ASCII.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarl::acl {

class Glob {
 public:
  // Fails with a sentence naming the pattern when a `[` is never closed or
  // a range runs backwards.
  static std::expected<Glob, std::string> parse(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

  friend bool operator==(const Glob& a, const Glob& b) { return a.pattern_ == b.pattern_; }

 private:
  struct Range {
    unsigned char low, high;
  };
  struct Token {
    enum Kind { literal, any_one, any_run, set } kind = literal;
    unsigned char byte = 0;     // literal
    bool negated = false;       // set
    std::vector<Range> ranges;  // set

    bool matches(unsigned char c) const;
  };

  std::string pattern_;
  std::vector<Token> tokens_;
};

}  // namespace quarl::acl
