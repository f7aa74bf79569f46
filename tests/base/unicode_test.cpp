#include "base/unicode.h"

#include <gtest/gtest.h>

namespace quarl::unicode {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xE9z", false, "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                   // cut short: one replacement
      {"\xE2\x82x", false, "\xEF\xBF\xBDx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.bytes;
    // Runs of ASCII are checked a word at a time: the same answer wherever
    // the sequence falls against the word's edges.
    for (std::size_t before = 0; before <= 9; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string padded = std::string(before, 'a') + c.bytes + std::string(after, 'z');
        EXPECT_EQ(valid_utf8(padded), c.valid) << before << " " << after << " " << c.bytes;
      }
    }
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\n\xC2\xA0x y\xE3\x80\x80\xE2\x80\xA8\r"), "x y");
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  EXPECT_EQ(trim_end("a\x80 "), "a\x80");  // a stray byte stops the trimming
  EXPECT_EQ(trim(" \xC2\xA0 "), "");
}

}  // namespace
}  // namespace quarl::unicode
