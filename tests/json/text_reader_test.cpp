/*
 * Exercises the JSON parser through parse_argument, from raw bytes to a Value. The tests cover the
 * words and position of each syntax error, the nesting limit, the kind a number is given, the
 * decoding of strings and the order of keys. Where a whole result matters, the Value is written
 * out again with to_compact and compared as text, so those tests lean on the writer as well.
 */
#include "json/text_reader.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace quarl::json {
namespace {

// Input that should have failed but reads shows up in the test output as the value it gave, which
// says more than a bare mismatch.
std::string error_of(std::string_view text) {
  auto v = parse_argument(text);
  return v ? "no error, read " + to_compact(*v) : v.error();
}

TEST(TextReader, SyntaxErrorsNameWhereTheReaderStopped) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Columns count bytes from 1, and input that ends early gives the last byte read, hence column 0
  // for empty text. A line ends at "\n"; the "\r" before it is an ordinary column. Some faults
  // show late: the byte 0xff at column 2 is reported at column 3, the closing quote, while a
  // control character is reported where it stands.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n \r\n\t ", "EOF while parsing a value at line 3 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"nx", "expected ident at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      // A byte-order mark is not white space.
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
  }
}

TEST(TextReader, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) +
           std::string(static_cast<std::size_t>(depth), close);
  };
  // 127 levels is the deepest that reads. The bracket that would open level 128 is refused as it
  // is met, before anything behind it is looked at.
  EXPECT_TRUE(parse_argument(nested(127, '[', ']')));
  EXPECT_EQ(error_of(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");

  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  EXPECT_TRUE(parse_argument(objects + "1" + std::string(127, '}')));
  // Objects and arrays share one count. Each {"a": takes 5 bytes, so 127 of them fill 635 columns
  // and the array that would be level 128 opens at 636.
  EXPECT_EQ(error_of(objects + "[]" + std::string(127, '}')),
            "recursion limit exceeded at line 1 column 636");

  // A hostile argument deep beyond any stack ends as an error, not a crash.
  EXPECT_EQ(error_of(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(TextReader, NumbersKeepTheirKindAtThe64BitEdges) {
  struct Case {
    const char* text;
    Number number;
  };
  // Integers from zero up are held as unsigned, even where they would fit a signed type, and
  // negative ones as signed. A point or an exponent makes a float of any value, so 5.0 and 1E2 are
  // not integers. A float too small to hold becomes 0, whereas one too large, such as 1e400, is an
  // error.
  const Case cases[] = {
      {"0", Number::of_unsigned(0)},
      {"18446744073709551615", Number::of_unsigned(18446744073709551615u)},
      {"9223372036854775807", Number::of_unsigned(9223372036854775807u)},
      {"-9223372036854775808", Number::of_signed(std::numeric_limits<std::int64_t>::min())},
      {"-1", Number::of_signed(-1)},
      // Beyond 64 bits, or "-0", an integer is a float.
      {"18446744073709551616", Number::of_float(18446744073709551616.0)},
      {"-9223372036854775809", Number::of_float(-9223372036854775809.0)},
      {"-0", Number::of_float(-0.0)},
      {"5.0", Number::of_float(5.0)},
      {"1E2", Number::of_float(100.0)},
      {"2.5e-3", Number::of_float(0.0025)},
      {"1e-400", Number::of_float(0.0)},
  };
  for (const auto& c : cases) {
    auto v = parse_argument(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->as_number(), c.number) << c.text;
  }
  // Zero and minus zero compare equal as doubles, so the comparison in the table cannot vouch for
  // the sign.
  EXPECT_TRUE(std::signbit(parse_argument("-0")->as_number().float_value()));
  EXPECT_EQ(to_compact(*parse_argument("[-0,18446744073709551616,9007199254740993]")),
            "[-0.0,1.8446744073709552e19,9007199254740993]");
}

TEST(TextReader, StringsDecodeEscapesAndSurrogatePairs) {
  auto v = parse_argument(R"(["\"\\\/\b\f\n\r\t", "\u00e9\uD83D\uDE00", "\u0000"])");
  ASSERT_TRUE(v) << v.error();
  const Array& a = v->as_array();
  EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
  // The escape 00e9 becomes the two bytes c3 a9. The pair D83D DE00 joins to 0x10000 + 0x3D *
  // 0x400 + 0x200 = 0x1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(a[1].as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
  // The length is given because a literal would end at the null byte and compare as an empty
  // string.
  EXPECT_EQ(a[2].as_string(), std::string(1, '\0'));
}

// The order is that of bytes, so "B" (0x42) comes before "a" (0x61). Nested objects follow the
// same rule: the inner "y" ends as 3.
TEST(TextReader, ArgumentFormSortsKeysAndKeepsTheLastOfARepeatedKey) {
  auto v = parse_argument(R"({"b":1,"a":{"y":1,"x":2,"y":3},"B":2,"b":4})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(to_compact(*v), R"({"B":2,"a":{"x":2,"y":3},"b":4})");
}

TEST(TextReader, WhiteSpaceMayStandAroundTheValue) {
  auto v = parse_argument(" \t\r\n{ \"a\" : [ 1 , 2 ] } \n");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(to_compact(*v), R"({"a":[1,2]})");
}

}  // namespace
}  // namespace quarl::json
