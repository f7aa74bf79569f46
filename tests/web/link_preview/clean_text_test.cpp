// The cleaning of every text taken from a document: references, white
// space and the length cap.

#include "web/link_preview/clean_text.h"

#include <gtest/gtest.h>

#include <string>

#include "web/link_preview/command.h"

namespace quarl::link_preview {
namespace {

// Tables of text go through clean_text, site_of and is_html, which need no server. clean_text
// works in a fixed order that the rows depend on: references are decoded, then white space is
// collapsed and trimmed, and the length is capped last. So a space written as a reference
// collapses like a typed one, and only what remains counts towards the cap.
TEST(CleanText, DecodesOnlyWholeReferencesWithinTheirWindow) {
  struct Row {
    std::string in;
    std::string out;
  };
  // Anything that can't be decoded stays as written: surrogates, numbers past 1114111, unknown
  // names and names in capitals. With nine decimal digits the ";" is the twelfth byte and the
  // reference is decoded; with ten it is the thirteenth. The zero character's row gives a length,
  // because a plain literal would end there.
  const Row rows[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&copy; 2024", "&copy; 2024"},
      {"&#169;", "\u00a9"},
      {"&#x1F600;", "\U0001F600"},
      {"&#X1f600;", "\U0001F600"},
      {"&#xD800;", "&#xD800;"},
      {"&AMP;", "&AMP;"},
      {"a&nbsp;&nbsp;b", "a b"},
      {"&lt;b&gt; &quot;q&quot; &apos;a&#39;", "<b> \"q\" 'a'"},
      {"x&mdash;y&ndash;z&hellip;", "x\u2014y\u2013z\u2026"},
      {"&#+65;&#x+41;", "AA"},
      {"&#0;", std::string("\0", 1)},
      {"&#1114111;&#1114112;", "\U0010FFFF&#1114112;"},
      {"&#x110000;", "&#x110000;"},
      {"&#xFFFFFFFF;", "&#xFFFFFFFF;"},
      {"&#999999999;", "&#999999999;"},
      {"&#;&#x;&;&#-5;&#x-1;&#12a;", "&#;&#x;&;&#-5;&#x-1;&#12a;"},
      // The ";" must lie within the twelve bytes from the "&".
      {"&#000000065;", "A"},
      {"&#0000000065;", "&#0000000065;"},
      {"&#x00000041;", "A"},
      {"&#x000000041;", "&#x000000041;"},
      {"&amp", "&amp"},
      // After a reference, copying goes on past its ";": nothing is decoded twice.
      {"&amp;lt;", "&lt;"},
      {"&&amp;", "&&"},
      {"a &unknown; b", "a &unknown; b"},
  };
  for (const Row& row : rows) EXPECT_EQ(clean_text(row.in), row.out) << row.in;
}

TEST(CleanText, CollapsesWhiteSpaceRunsOfEveryKind) {
  struct Row {
    std::string in;
    std::string out;
  };
  // Runs at the ends vanish instead of becoming one space, so text made only of white space comes
  // out empty.
  const Row rows[] = {
      {"  a \t\n b\r\n", "a b"},
      {"\u00a0a\u2003\u3000b\u2028c\u0085", "a b c"},
      {"a&#10;&#160;b", "a b"},
      {" \t ", ""},
      {"", ""},
      {"a\u200bb", "a\u200bb"},  // a zero-width space is no White_Space
  };
  for (const Row& row : rows) EXPECT_EQ(clean_text(row.in), row.out) << row.in;
}

TEST(CleanText, ALongTextKeepsItsFirst299CharactersLessTrailingSpaceAndAnEllipsis) {
  const std::string thousand(1000, 'x');
  // The ellipsis counts: 299 characters and it make 300, the longest result. Exactly 300 pass
  // uncut.
  EXPECT_EQ(clean_text(thousand), std::string(299, 'x') + "\u2026");
  const std::string exactly(300, 'x');
  EXPECT_EQ(clean_text(exactly), exactly);
  // Characters, not bytes.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\u00e9";
  EXPECT_EQ(clean_text(accents), accents);
  // Each accented letter takes two bytes, so the 299 characters kept are 598 bytes.
  EXPECT_EQ(clean_text(accents + "e"), accents.substr(0, 2 * 299) + "\u2026");
  // The 299th character is a space: it goes before the ellipsis.
  const std::string spaced = std::string(298, 'x') + "    " + std::string(10, 'y');
  // The four spaces collapse to one, leaving 309 characters, so the cut falls just after that
  // space.
  EXPECT_EQ(clean_text(spaced), std::string(298, 'x') + "\u2026");
  // Collapsing comes first: 300 words' worth of spaces do not count.
  EXPECT_EQ(clean_text(std::string(150, 'a') + std::string(500, ' ') + std::string(149, 'b')),
            std::string(150, 'a') + " " + std::string(149, 'b'));
}

TEST(LinkPreviewSite, EveryLeadingWwwGoes) {
  struct Row {
    const char* host;
    const char* site;
  };
  const Row rows[] = {
      {"www.x.com", "x.com"},
      {"www.www.x.com", "x.com"},
      {"www2.x.com", "www2.x.com"},
      {"www.", ""},
      {"www.www.", ""},
      {"x.www.com", "x.www.com"},
      {"wwwx.com", "wwwx.com"},
      {"[::1]", "[::1]"},
      {"127.0.0.1", "127.0.0.1"},
  };
  for (const Row& row : rows) EXPECT_EQ(site_of(row.host), row.site) << row.host;
}

TEST(LinkPreviewHtml, TheContentTypeDecidesWhetherTheBodyIsRead) {
  struct Row {
    std::optional<std::string> type;
    bool html;
  };
  // A missing type counts as HTML but an empty one doesn't, and the comparison minds case. A value
  // holding a control character other than tab, or bytes outside ASCII, gets the same result as a
  // missing one.
  const Row rows[] = {
      {std::nullopt, true},
      {"text/html; charset=utf-8", true},
      {"application/xhtml+xml", true},
      {"text/HTML", false},
      {"image/png", false},
      {"", false},
      {"text/plain\t", false},
      {"image/png\x01", true},
      {"image/p\xc3\xa9ng", true},
  };
  for (const Row& row : rows) EXPECT_EQ(is_html(row.type), row.html) << row.type.value_or("none");
}

}  // namespace
}  // namespace quarl::link_preview
