/*
 * Checks the pattern matcher that scopes and window names rely on. A pattern is parsed first,
 * which either fails with an error or gives a matcher, and that matcher is then tried on a text.
 */
#include "config/acl/glob.h"

#include <gtest/gtest.h>

namespace quarl::acl {
namespace {

TEST(Glob, MatchesTheWholeTextCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A `]` right after the opening bracket is a literal member, so "[]]" matches "]". A star may
  // match nothing, so "*" accepts the empty text.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"geo:*", "geo:52.52,13.40", true},
      {"geo:*", "GEO:52.52,13.40", false},
      {"geo:*", "xgeo:1", false},
      {"http://*", "http://example.com/a/b?q=1#f", true},  // `*` crosses `/`
      {"http://*", "https://example.com", false},
      {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "a-b-b-", false},
      {"w?n", "win", true},
      {"w?n", "wn", false},
      {"[ab]x", "bx", true},
      {"[ab]x", "cx", false},
      {"[a-c]", "b", true},
      {"[!a-c]", "b", false},
      {"[!a-c]", "d", true},
      {"[]]", "]", true},
      {"**", "anything", true},
  };
  for (const Case& c : cases) {
    auto glob = Glob::parse(c.pattern);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

TEST(Glob, MalformedPatternsAreRefused) {
  // Three of these leave a bracket open; "[z-a]" is closed but its range runs backwards.
  for (const char* p : {"ma[in", "[", "[!", "[z-a]"}) {
    auto glob = Glob::parse(p);
    ASSERT_FALSE(glob) << p;
    EXPECT_NE(glob.error().find(p), std::string::npos) << glob.error();
  }
}

// Many stars against a long miss must stay fast (no exponential back-tracking).
TEST(Glob, ManyStarsDoNotBacktrackExponentially) {
  auto glob = Glob::parse("*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob);
  // The text has no `b`, so the match must fail, and trying each way to share 5000 letters among
  // the stars would take far too long.
  EXPECT_FALSE(glob->matches(std::string(5000, 'a')));
}

}  // namespace
}  // namespace quarl::acl
