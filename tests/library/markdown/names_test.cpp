/*
 * Checks how a note's text becomes a title and the title a file stem. title_of picks a line or a
 * title key and strips its markup, and safe_stem then removes characters unfit for a file name,
 * limits the length and falls back to Untitled. The smaller tests cover helpers for the same kind
 * of text: ask_squares finds `{?...}` questions, proper_word judges a single name,
 * first_title_line chooses among candidates, and join_path places a name in a folder.
 */
#include "library/markdown/names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarl::library::names {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

constexpr std::string_view MARK =
    "??midweek?\?(Qwen3.5 4B from memory, 2026-09-28. Asked: what day / time?)";

TEST(TitleOf, NamesNotesAsTheirFirstLineOfWordsReads) {
  struct Case {
    std::string body;
    std::string title;
    std::string stem;
  } cases[] = {
      {"- [ ] [Buy milk](https://shop.example/milk?x=1) on the way home\nmore",
       "Buy milk on the way home", "Buy milk on the way home"},
      {"- [ ] [Buy milk]() on the way home", "Buy milk on the way home",
       "Buy milk on the way home"},
      {"\n  \n![cover](image/a.png)\n\nWords below\n", "Words below", "Words below"},
      {"![a](image/a.png)\n\n  ![b](image/b.png)  \n", "", "Untitled"},
      {"", "", "Untitled"},
      {"\xE3\x80\x80 First line \xC2\xA0\r\nSecond", "First line", "First line"},

      // The page's own block: its title key wins over the words below.
      {"---\nbook: true\ntitle: \"Trip\"\n---\nFirst words", "Trip", "Trip"},
      {"+++\n  Title :  'Canvas: week 3'\n\n---\nWords", "Canvas: week 3", "Canvas week 3"},
      {"---\nbook: true\n---\n\nFirst words", "First words", "First words"},
      {"---\ntitle: \"\"\n---\nFirst words", "First words", "First words"},
      {"---\ntitle: ![x](image/x.png)\n---\nFirst words", "First words", "First words"},
      {"---\ntitles: No\n---\nWords", "Words", "Words"},
      // A list item, or a close after the 40th line, makes it no block.
      {"---\ntitle: Trip\ntags:\n  - a\n---\nWords", "---", "---"},
      {"---\n" + repeat("k: v\n", 38) + "---\nWords", "Words", "Words"},
      {"---\n" + repeat("k: v\n", 39) + "---\nWords", "---", "---"},

      // A first line that cleans to nothing names nothing.
      {"**\nLater words", "", "Untitled"},
      {"[obsidian-tasks](plugin://x)\nLater words", "", "Untitled"},
      {"{?Title this?}\nLater words", "", "Untitled"},

      // Ask squares.
      {"## {?What is the tallest peak in Japan?}", "What is the tallest peak in Japan?",
       "What is the tallest peak in Japan"},
      {"Trip to {?capital of Peru} in May", "Trip to in May", "Trip to in May"},
      {"{??} x", "{??} x", "{} x"},
      {"${?x}", "${?x}", "${x}"},
      {"{?a|b} **c**", "{?a|b} c", "{ab} c"},
      {"### {?  the Heading for this!?  }", "", "Untitled"},
      {"{? ?!}", "", "Untitled"},
      {"{?What to call it?}", "", "Untitled"},
      {"{?A name}", "", "Untitled"},
      {"{?title please}", "title please", "title please"},

      // Answer marks.
      {std::string(MARK), "midweek", "midweek"},
      {"Meet ??Tuesday?\?(Qwen from this note, 2026-01-02. 2 of 3) at ??noon?\?(M from Ann and "
       "Bo-2, 2026-01-02)",
       "Meet Tuesday at noon", "Meet Tuesday at noon"},
      {"??midweek?\?(ask Anna later)", "??midweek?\?(ask Anna later)", "midweek(ask Anna later)"},
      {"??x?\?(from memory, 2026-09-28)", "??x?\?(from memory, 2026-09-28)",
       "x(from memory, 2026-09-28)"},
      {"??x?\?(M from qwen, 2026-09-28)", "??x?\?(M from qwen, 2026-09-28)",
       "x(M from qwen, 2026-09-28)"},
      {"?? x?\?(M from memory, 2026-09-28)", "?? x?\?(M from memory, 2026-09-28)",
       "x(M from memory, 2026-09-28)"},
      {"??x?\?(M from memory, 2026-9-28)", "??x?\?(M from memory, 2026-9-28)",
       "x(M from memory, 2026-9-28)"},

      // Leading marks.
      {"#Heading", "Heading", "Heading"},
      {"### Heading", "Heading", "Heading"},
      {"######## Heading", "Heading", "Heading"},
      {"1) item", "item", "item"},
      {"12. item", "item", "item"},
      {"> - [x] item", "item", "item"},
      {"1234. item", "1234. item", "1234. item"},

      // Inline marks and addresses.
      {"snake_case and `code` and ~~gone~~", "snakecase and code and gone",
       "snakecase and code and gone"},
      {"See https://example.com/a?b page", "See page", "See page"},
      {"a <x> b HTTP://kept", "a b HTTP://kept", "a b HTTPkept"},
      {"Read [docs](x)", "Read", "Read"},
      {"Read [docs-2](x)  ", "Read", "Read"},
      {"Read [Docs](x)", "Read Docs", "Read Docs"},
      {"Read [my docs](x)", "Read my docs", "Read my docs"},
      {"[docs](x) first", "docs first", "docs first"},
      {"A ![pic](p.png) and [**b**](y) c", "A and **b** c", "A and b c"},
      {"not [a link] (x) or ![ this", "not [a link] (x) or ![ this", "not a link (x) or ! this"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title_of(c.body), c.title) << c.body;
    // The stem is made from the expected title, not from the result above, so a fault in title_of
    // does not also show up here.
    EXPECT_EQ(safe_stem(c.title), c.stem) << c.body;
  }
}

TEST(SafeStem, DropsUnsafeCharactersAndCutsLongTitles) {
  // The accented letter takes two bytes, so e20 is 40 bytes long and e21 is 42. These sit on
  // either side of the 40-byte limit while staying far below 80 characters.
  const std::string a40 = repeat("a", 40), a41 = repeat("a", 41), b60 = repeat("b", 60);
  const std::string e20 = repeat("\xC3\xA9", 20), e21 = repeat("\xC3\xA9", 21);
  // Underscores are removed in pairs from the left, so three leave one and four leave none.
  // Removing `/` from `a / b` leaves two spaces, which become one. With 40 letters before the
  // space, the space is not far enough in, so the cut keeps 40 + 1 + 39 = 80 characters. A byte
  // that is not valid UTF-8 becomes the replacement character U+FFFD.
  struct Case {
    std::string title;
    std::string stem;
  } cases[] = {
      {"..hidden.", "hidden"},
      {"a / b", "a b"},
      {"a__b", "ab"},
      {"a___b", "a_b"},
      {"a____b", "ab"},
      {" tab\there\x01 \xC2\x85 x. . ", "tabhere x"},  // a tab is a control character
      {"\"#*/:<>?[\\]^|", "Untitled"},
      {"__ .. \x7F", "Untitled"},
      // Taking off a dot bares a space, then another dot: never a hidden name.
      {". .x", "x"},
      {"x. .", "x"},
      {" \x01 . .\xAF]", "\xEF\xBF\xBD"},
      {"", "Untitled"},
      // Past 80 characters: cut at the last space when it stands more than
      // 40 bytes in, else keep the first 80 characters.
      {repeat("a", 81), repeat("a", 80)},
      {repeat("a", 80), repeat("a", 80)},
      {a41 + " " + b60, a41},
      {a40 + " " + b60, a40 + " " + repeat("b", 39)},
      {repeat("a", 80) + " b", repeat("a", 80)},
      {repeat("a", 79) + " b", repeat("a", 79)},
      // The 40 is bytes: 21 two-byte letters put the space at byte 42.
      {e21 + " " + b60, e21},
      {e20 + " " + b60, e20 + " " + repeat("b", 59)},
      {repeat("\xC3\xA9", 81), repeat("\xC3\xA9", 80)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe_stem(c.title), c.stem) << c.title;
  }
  EXPECT_EQ(MAX_STEM, 80u);
}

TEST(AskSquares, FindsQuestionsWithTheirPlaces) {
  // The limit of 160 counts characters, not bytes: q160 is 320 bytes long and still accepted. Its
  // square ends at 2 + 320 + 1 = 323.
  const std::string q160 = repeat("\xC3\xA9", 160), q161 = repeat("\xC3\xA9", 161);
  // Places are byte offsets with the end just past the brace, so `{?q1}` covers 2 to 7. An empty
  // question is still found. A second closing brace, a backslash or brace in front, or a line
  // break inside each rule a square out.
  EXPECT_EQ(ask_squares("a {?q1} b {?} c {?x}} \\{?y} {{?z} {?w\n}"),
            (std::vector<AskSquare>{{2, 7, "q1"}, {10, 13, ""}}));
  EXPECT_EQ(ask_squares("{?" + q160 + "}"), (std::vector<AskSquare>{{0, 323, q160}}));
  EXPECT_TRUE(ask_squares("{?" + q161 + "}").empty());
  // The first opening is given up when another follows, and the search finds the inner square at
  // offset 2.
  EXPECT_EQ(ask_squares("{?{?inner}"), (std::vector<AskSquare>{{2, 10, "inner"}}));
  EXPECT_TRUE(ask_squares("{?open").empty());
}

TEST(ProperWord, TakesACapitalThenLettersAndDigitsOfAnyScript) {
  // The third word is split into two literals because a hex escape takes as many hex digits as
  // follow, and the `e` would become part of `\x9F`.
  for (const char* w : {"Q", "Qwen3.5", "Llama-3_b",
                        "Gr\xC3\xBC\xC3\x9F"
                        "e",
                        "Q\xD9\xA3\xC2\xB2"}) {
    EXPECT_TRUE(proper_word(w)) << w;
  }
  // The capital must be a plain A to Z here: the word starting with an accented capital is
  // refused, although such letters are fine further on.
  for (const char* w : {"", "qwen", "\xC3\x84rger", "Q w", "Q!", "Q,", "4B"}) {
    EXPECT_FALSE(proper_word(w)) << w;
  }
}

TEST(FirstTitleLine, PrefersAUsableCandidate) {
  // The blank line and the line holding just a picture are both passed over, so `words` is the
  // first usable one, with its outer blanks trimmed.
  const std::vector<std::string_view> lines{"", "  ![p](x.png) ", " words "};
  EXPECT_EQ(first_title_line(" Named ", lines), "Named");
  // A candidate that is just a picture counts as no candidate, and the lines decide instead.
  EXPECT_EQ(first_title_line("![p](x.png)", lines), "words");
  EXPECT_EQ(first_title_line(std::nullopt, lines), "words");
  EXPECT_FALSE(first_title_line(std::nullopt, std::vector<std::string_view>{"", "\t"}));
}

TEST(LibraryPaths, JoinFoldersAndNameTheDefaultSource) {
  // An empty folder adds no slash; otherwise the result would look like an absolute path.
  EXPECT_EQ(join_path("", "x.md"), "x.md");
  EXPECT_EQ(join_path("Inbox", "x.md"), "Inbox/x.md");
  EXPECT_EQ(join_path("Work/2026", "x.md"), "Work/2026/x.md");
  EXPECT_EQ(default_source(), "editor");
}

}  // namespace
}  // namespace quarl::library::names
