/*
 * Covers reading, editing and writing the key block at the top of a note. FrontBlock::parse splits
 * a file into the block's raw lines and the body, get and set work on those lines, and render
 * joins them with the body again. Because the block holds raw lines and not decoded values, what
 * an edit does not touch keeps its quoting, comments and order. The tests also cover quote_value,
 * unquote_value, line_key and only_keys, which decide how a value is written and what counts as a
 * key.
 */
#include "library/markdown/frontmatter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarl::library::frontmatter {
namespace {

using Lines = std::vector<std::string>;

FrontValue text(const char* t) { return FrontValue::text(t); }
FrontValue list(Lines items) { return FrontValue::list(std::move(items)); }

TEST(FrontBlockParse, FindsOnlyACompleteBlockAtTheTop) {
  const std::string bom = "\xEF\xBB\xBF";
  // The opening line must be exactly `---`; a trailing space or a fourth dash leaves the whole
  // text as body. Either `---` or `...` closes the block, but `--- ` is an ordinary line inside
  // it. A block with nothing between its markers still yields one empty line. Carriage returns are
  // taken off the block's lines but kept in the body.
  struct Case {
    std::string text;
    std::optional<Lines> lines;
    std::string body;
  } cases[] = {
      {"id: a\nbody", std::nullopt, "id: a\nbody"},
      {"---\nid: a\nno closing line", std::nullopt, "---\nid: a\nno closing line"},
      {"--- \nid: a\n---\n", std::nullopt, "--- \nid: a\n---\n"},
      {"----\nid: a\n---\n", std::nullopt, "----\nid: a\n---\n"},
      {"---", std::nullopt, "---"},
      {"---\n", std::nullopt, "---\n"},
      // Only the first closing line ends the block.
      {"---\nid: a\n---\nbody\n---\nmore", Lines{"id: a"}, "body\n---\nmore"},
      {"---\nid: a\n--- \n...\nB", Lines{"id: a", "--- "}, "B"},
      {"---\n...\nbody", Lines{""}, "body"},
      {"---\nid: a\n---", Lines{"id: a"}, ""},
      {"---\r\nid: a\r\n\r\n---\r\nbody\r\n", Lines{"id: a", ""}, "body\r\n"},
      // A byte-order mark belongs to neither part of a file with a block.
      {bom + "---\nid: a\n---\nB", Lines{"id: a"}, "B"},
      {bom + "hello", std::nullopt, bom + "hello"},
  };
  for (const Case& c : cases) {
    auto parsed = FrontBlock::parse(c.text);
    // Whether a block exists is asserted first, since the comparison below dereferences it.
    ASSERT_EQ(parsed.block.has_value(), c.lines.has_value()) << c.text;
    if (c.lines) {
      EXPECT_EQ(parsed.block->lines, *c.lines) << c.text;
    }
    EXPECT_EQ(parsed.body, c.body) << c.text;
  }
}

TEST(FrontBlockRender, KeepsEveryLineOfAForeignFileAndItsBodyBytes) {
  // What another program wrote: comments, quoting, a nested map, a block
  // list, blank lines and a "---" inside the body.
  const std::string lf =
      "---\n"
      "# written elsewhere\n"
      "id: 'abc'   \n"
      "source: capture # keep this\n"
      "title: \"Hello: \\\"world\\\"\"\n"
      "meta:\n"
      "  nested: {a: 1}\n"
      "tags:\n"
      "  - a\n"
      "\t- 'b'\n"
      "\n"
      "pinned: True\n"
      "---\n"
      "Body line\n"
      "---\n"
      "tail";
  auto parsed = FrontBlock::parse(lf);
  ASSERT_TRUE(parsed.block);
  // Parsing and rendering with no edit between must give back the same bytes, including the spaces
  // after 'abc' and the tab before the second list item.
  EXPECT_EQ(FrontBlock::render(parsed.block, parsed.body), lf);

  // Equal values change nothing, whatever their quoting.
  FrontBlock b = *parsed.block;
  // set compares decoded values, so 'abc' with trailing spaces already equals abc and the line
  // stays. The same holds for the tags, whose indented items equal the list a, b, and for True,
  // which equals the boolean true.
  b.set("id", text("abc"));
  b.set("source", text("capture"));
  b.set("title", text("Hello: \"world\""));
  b.set("tags", list({"a", "b"}));
  b.set("pinned", FrontValue::boolean(true));
  EXPECT_EQ(FrontBlock::render(b, parsed.body), lf);

  // The same file with a byte-order mark and CRLF line ends: the block comes
  // back with "\n" ends and no mark; its lines and the body's bytes stay.
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto foreign = FrontBlock::parse("\xEF\xBB\xBF" + crlf);
  ASSERT_TRUE(foreign.block);
  EXPECT_EQ(foreign.block->lines, parsed.block->lines);
  EXPECT_EQ(foreign.body, "Body line\r\n---\r\ntail");
  // The expected text takes everything before the body from the LF version and adds the body with
  // its CRLF ends, so the file comes out with mixed line ends.
  EXPECT_EQ(FrontBlock::render(foreign.block, foreign.body),
            lf.substr(0, lf.find("Body")) + "Body line\r\n---\r\ntail");
}

TEST(FrontBlockRender, BlankBlockGivesTheBodyAlone) {
  EXPECT_EQ(FrontBlock::render(std::nullopt, "body"), "body");
  // Lines made up of blanks, a no-break space included, count as an empty block, and render then
  // leaves out the markers too.
  EXPECT_EQ(FrontBlock::render(FrontBlock(Lines{"", " \t", "\xC2\xA0"}), "body"), "body");

  auto parsed = FrontBlock::parse("---\n...\nbody");
  EXPECT_EQ(FrontBlock::render(parsed.block, parsed.body), "body");
  // The new key goes after the empty line that parsing left in the block. That is why the output
  // has a blank line between the opening marker and `id`.
  parsed.block->set("id", text("n1"));
  EXPECT_EQ(FrontBlock::render(parsed.block, parsed.body), "---\n\nid: n1\n---\nbody");
}

TEST(FrontBlockGet, ReadsTopLevelValues) {
  const FrontBlock b(Lines{
      "title: Plain text # a comment",
      "quoted: \"a \\\"b\\\" \\\\ c\"",
      "single: 'it''s'",
      "qc: 'capture' # kept with the quotes",
      "backslash: \"C:\\n\"",
      "flag: true",
      "flagq: \"true\"",
      "Flag2: FALSE",
      "tags: [a, 'b', \"\"]",
      "empty: []",
      "comma: ['x,y']",
      "items:",
      "  - one",
      "  - \"two\"  # c",
      "  nested: map",
      "  -three",
      "gap:",
      "",
      "  - lost",
      "bare:",
      "colon:novalue",
      "id: first",
      "id: second",
      "url: http://x.org/a#b",
      "  indented: no",
  });
  // A plain value ends at a `#` with a blank before it, so the `#` in the url stays. Quotes come
  // off only when they enclose the whole value: a comment after 'capture' leaves quotes and
  // comment in the text. Inline lists are split at commas even inside quotes, and empty items are
  // dropped. Under `items`, the indented `nested: map` is passed over and the list goes on, while
  // the blank line after `gap:` ends that list before its first item.
  struct Case {
    const char* key;
    std::optional<FrontValue> value;
  } cases[] = {
      {"title", text("Plain text")},
      {"quoted", text("a \"b\" \\ c")},
      {"single", text("it's")},
      {"qc", text("'capture' # kept with the quotes")},
      {"backslash", text("C:\\n")},
      {"flag", FrontValue::boolean(true)},
      {"flagq", text("true")},
      {"Flag2", FrontValue::boolean(false)},
      {"flag2", std::nullopt},
      {"tags", list({"a", "b"})},
      {"empty", list({})},
      {"comma", list({"'x", "y'"})},
      // A quoted item with a comment after it is read whole.
      {"items", list({"one", "\"two\"  # c", "three"})},
      {"gap", std::nullopt},
      {"bare", std::nullopt},
      {"colon", std::nullopt},
      {"id", text("first")},
      {"url", text("http://x.org/a#b")},
      {"indented", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(b.get(c.key), c.value) << c.key;

  // Quotes turn true into text, so the boolean getter does not report it as true, while get_text
  // returns it. In the other direction get_text spells a boolean in lower case, so FALSE reads as
  // false.
  EXPECT_FALSE(b.get_bool("flagq"));
  EXPECT_TRUE(b.get_bool("flag"));
  EXPECT_EQ(b.get_text("flagq"), "true");
  EXPECT_EQ(b.get_text("Flag2"), "false");
  EXPECT_EQ(b.get_text("tags"), std::nullopt);
  // find_key gives a half-open range of line indexes, the key line first. `items` stands at 11 and
  // its last indented line at 15, so the end is 16. For `gap` the range is the key line alone.
  EXPECT_EQ(b.find_key("items"), (std::pair<std::size_t, std::size_t>{11, 16}));
  EXPECT_EQ(b.find_key("gap"), (std::pair<std::size_t, std::size_t>{16, 17}));
}

TEST(FrontBlockSet, ReplacesASpanInPlaceAndAppendsNewKeys) {
  FrontBlock b(Lines{
      "# kept",
      "source: 'capture'   ",
      "items:",
      "  - one",
      "  - two",
      "pinned: \"true\"",
      "id: first",
      "id: second",
      "",
  });
  b.set("source", text("capture"));  // equal: the quotes stay
  // The whole three-line span gives way to one inline list. Replacing the key line alone would
  // leave the old items behind.
  b.set("items", list({"one", "two", "three"}));
  // The stored "true" is text because of its quotes, so it differs from the boolean and is
  // rewritten bare.
  b.set("pinned", FrontValue::boolean(true));
  // Giving a value changes the first `id` line only. get reads that one, so the second may stay.
  b.set("id", text("new"));
  b.set("created", text("2024-03-01T10:30:00.000Z"));
  // Removing a key that is not there changes nothing.
  b.set("gone", std::nullopt);
  EXPECT_EQ(b.lines, (Lines{
                         "# kept",
                         "source: 'capture'   ",
                         "items: [one, two, three]",
                         "pinned: true",
                         "id: new",
                         "id: second",
                         "",
                         "created: 2024-03-01T10:30:00.000Z",
                     }));

  b.set("items", std::nullopt);
  // An empty list is a value and is written as `[]`. Only nullopt removes a key.
  b.set("created", list({}));
  EXPECT_EQ(b.lines, (Lines{"# kept", "source: 'capture'   ", "pinned: true", "id: new",
                            "id: second", "", "created: []"}));

  FrontBlock commented(Lines{"source: 'capture' # from the phone", "bare:"});
  // The comment after the quotes makes the old value read as the whole text `'capture' # from the
  // phone`. That differs from capture, so the line is rewritten and the comment goes with it.
  commented.set("source", text("capture"));
  commented.set("bare", std::nullopt);  // read as absent, still removed
  EXPECT_EQ(commented.lines, Lines{"source: capture"});
}

TEST(FrontBlockSet, RemovingAKeyWrittenTwiceTakesEveryLineOfIt) {
  // A person's file may name a key twice; get reads the first one left, so
  // an unpinned note must not stay pinned by its second line.
  FrontBlock b(Lines{"pinned: true", "id: a", "pinned: true", "tags:", "  - x", "pinned: yes"});
  // All three `pinned` lines go, the one with `yes` among them, and the lines between them keep
  // their order.
  b.set("pinned", std::nullopt);
  EXPECT_EQ(b.get("pinned"), std::nullopt);
  EXPECT_EQ(b.lines, (Lines{"id: a", "tags:", "  - x"}));

  // Removal takes the indented item along with the key line; left behind, it would stand under
  // `id`.
  b.set("tags", std::nullopt);
  EXPECT_EQ(b.lines, Lines{"id: a"});
}

TEST(QuoteValue, QuotesWhatWouldReadBackDifferently) {
  // Quotes are added for an empty text, for words such as yes, no, true and null in any case, for
  // certain first characters, for `: ` or ` #` inside, and for blanks at either end. Escaping
  // happens only within quotes: a\"b has none and stays as it is, while `- a\"b` gets quotes and
  // each backslash and quote in it is escaped. A CRLF pair becomes one space, two newlines become
  // two.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"2024-03-01T10:30:00.000Z", "2024-03-01T10:30:00.000Z"},
      {"a:b", "a:b"},
      {"a#b", "a#b"},
      {"", "\"\""},
      {"yes", "\"yes\""},
      {"No", "\"No\""},
      {"~", "\"~\""},
      {"TRUE", "\"TRUE\""},
      {"Null", "\"Null\""},
      {"-x", "\"-x\""},
      {"@x", "\"@x\""},
      {"'x", "\"'x\""},
      {"a: b", "\"a: b\""},
      {"a #b", "\"a #b\""},
      {" lead", "\" lead\""},
      {"trail\xC2\xA0", "\"trail\xC2\xA0\""},
      {"a\\\"b", "a\\\"b"},
      {"- a\\\"b", "\"- a\\\\\\\"b\""},
      // A line break would end the block's line: each becomes a space.
      {"line\nbreak", "\"line break\""},
      {"a\r\nb\rc\n\nd", "\"a b c  d\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_value(c.in), c.out) << c.in;
}

TEST(QuoteValue, EveryTextReadsBackThroughSetAndGet) {
  const char* texts[] = {
      "plain",       "",     "yes",           "\"",     "\\",    "\\\"",     "\"\\", "a\\\\\"b\\",
      "'q'",         "it's", "[not, a list]", "- item", "x # y", "  both  ", "true", "#",
      "\\\\\\\"\"\""};
  for (const char* t : texts) {
    // First the two functions are checked as inverses, then the same text goes through a rendered
    // file. The second route also checks the type: unquoted, `true` would come back as a boolean
    // and `[not, a list]` as a list.
    EXPECT_EQ(unquote_value(quote_value(t)), t) << t;
    FrontBlock b;
    b.set("k", text(t));
    auto reparsed = FrontBlock::parse(FrontBlock::render(b, "body"));
    ASSERT_TRUE(reparsed.block) << t;
    EXPECT_EQ(reparsed.block->get("k"), text(t)) << t;
  }
}

TEST(QuoteValue, ALineBreakNeverEndsTheBlockEarly) {
  FrontBlock b(Lines{"id: n1"});
  // Written as it is, this title would close the block at its second line and turn `second` into a
  // key or body text. Joined with spaces and quoted, it stays on one line.
  b.set("title", text("first\n---\nsecond: x"));
  std::string file = FrontBlock::render(b, "the body\n");
  EXPECT_EQ(file, "---\nid: n1\ntitle: \"first --- second: x\"\n---\nthe body\n");
  auto back = FrontBlock::parse(file);
  ASSERT_TRUE(back.block);
  EXPECT_EQ(back.block->lines, b.lines);
  EXPECT_EQ(back.body, "the body\n");
  EXPECT_EQ(back.block->get("second"), std::nullopt);
}

TEST(LineKey, TakesOnlyTopLevelKeyLines) {
  // A key starts in the first column and its colon must be followed by a blank or the end of the
  // line, so `id:a` has no key. Blanks before the colon are cut, which makes `id :` the key `id`.
  // In the table `{}` stands for no key.
  struct Case {
    const char* line;
    std::optional<std::string_view> key;
  } cases[] = {
      {"id: a", "id"}, {"id:", "id"},    {"id :\tx", "id"},   {"a b: c", "a b"}, {"id:a", {}},
      {" id: a", {}},  {"\tid: a", {}},  {"#id: a", {}},      {"-id: a", {}},    {": a", {}},
      {"", {}},        {"no colon", {}}, {"\xC2\xA0: a", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(line_key(c.line), c.key) << c.line;
}

TEST(FrontBlockOnlyKeys, TrueOnlyForLinesOfTheGivenKeys) {
  const std::vector<std::string_view> names = {"id", "created", "source"};
  // Blank lines are allowed, and an empty block passes. A comment, a list item or a line without a
  // colon fails even beside allowed keys. The check is looser than line_key about the colon:
  // `source:capture` passes here with no blank after it.
  struct Case {
    Lines lines;
    bool only;
  } cases[] = {
      {{}, true},
      {{"id: a", "", "created: 2024-03-01", " ", "source:capture"}, true},
      {{"id: a", "# comment"}, false},
      {{"id: a", "pinned: true"}, false},
      {{"id: a", "  - item"}, false},
      {{"id: a", "- item"}, false},
      {{"id"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(FrontBlock(c.lines).only_keys(names), c.only);
}

}  // namespace
}  // namespace quarl::library::frontmatter
