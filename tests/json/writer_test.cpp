/*
 * Checks the bytes the JSON writer puts out: escapes, compact and pretty layout, and the order of
 * members. The tests go through to_compact and to_pretty, except for the one on long text, which
 * drives a Writer by hand to choose its reservation: open the array, add the strings, close it,
 * then take the text.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace quarl::json {
namespace {

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    const char* out;
  };
  // A slash, the byte 0x7f and characters beyond ASCII pass through unchanged, U+2028 among them.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"quote \" and \\ back", R"("quote \" and \\ back")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ and \x7f stay", "\"/ and \x7f stay\""},
      {"\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80", "\"\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact(c.in), c.out) << c.out;
  }
  // Plain stretches are passed over many bytes at a time: each byte that
  // needs an escape is still found wherever it falls against their edges.
  const std::pair<char, std::string> escaped[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\0', "\\u0000"}, {'\x1f', "\\u001f"}};
  for (const auto& [byte, escape] : escaped) {
    for (std::size_t before = 0; before <= 33; ++before) {
      // The filler 0xc3 has its top bit set, so it is negative where char is signed. A check for
      // bytes below 0x20 that forgot this would escape it by mistake.
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string in = std::string(before, 'a') + byte + std::string(after, '\xc3');
        EXPECT_EQ(to_compact(in),
                  "\"" + std::string(before, 'a') + escape + std::string(after, '\xc3') + "\"")
            << before << " " << after << " " << escape;
      }
    }
  }
}

TEST(Writer, ALongTextIsWrittenWholeIntoItsReservation) {
  // Past the size from which the writer advises the kernel on its block,
  // and past the reservation too, so the text also outgrows that block.
  std::string line(1 << 20, 'a');
  // The newline at the very end makes each string finish with an escape after a long plain
  // stretch.
  line.back() = '\n';
  // The result takes about 6 MiB, so it fits the first reservation and outgrows the second.
  for (const std::size_t expected : {std::size_t{8} << 20, std::size_t{4} << 20}) {
    Writer w(Layout::compact, expected);
    w.begin_array();
    for (int i = 0; i < 6; ++i) w.string(line);
    w.end_array();
    const std::string text = w.take();
    const std::string quoted = "\"" + line.substr(0, line.size() - 1) + "\\n\"";
    // Two brackets, six quoted strings and the five commas between them. String i therefore starts
    // at 1 + i * (quoted.size() + 1), which the loop below relies on.
    ASSERT_EQ(text.size(), 2 + 6 * quoted.size() + 5) << expected;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(text.compare(1 + i * (quoted.size() + 1), quoted.size(), quoted), 0) << i;
    }
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.back(), ']');
  }
}

TEST(Writer, PrettyIndentsTwoSpacesPerLevelWithNoNewlineAtTheEnd) {
  Value v(Object{{"a", 1},
                 {"list", Array{Value(true), Value(Object{{"b", nullptr}})}},
                 {"empty", Object{}},
                 {"none", Array{}}});
  // Empty objects and arrays stay on one line, with no line break between their brackets.
  EXPECT_EQ(to_pretty(v),
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [\n"
            "    true,\n"
            "    {\n"
            "      \"b\": null\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": []\n"
            "}");
  EXPECT_EQ(to_compact(v), R"({"a":1,"list":[true,{"b":null}],"empty":{},"none":[]})");
  EXPECT_EQ(to_pretty(Value(Object{})), "{}");
}

// An Object built in code is not sorted, unlike one that comes from parse_argument, so "z" stays
// ahead of "a".
TEST(Writer, ValueKeepsItsMembersInTheOrderHeld) {
  Value v(Object{{"z", 1}, {"a", -2}, {"m", 0.5}});
  EXPECT_EQ(to_compact(v), R"({"z":1,"a":-2,"m":0.5})");
}

}  // namespace
}  // namespace quarl::json
