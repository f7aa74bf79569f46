/*
 * Pins how an Orphans record is read from JSON, as an object or as an array, and how it is written
 * back in compact form. Each pair in the table gives an input and then either the text expected
 * after reading and writing it, or the exact error with its position.
 */
#include "media/videos/orphans.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/record_reading.h"

namespace quarl::videos {
namespace {

using testing::From;

TEST(Orphans, ReadsBothFormsAndWritesTheNamesInOrder) {
  // The second value is 2^64 - 1, the largest u64; read through a signed integer or a double it
  // would not come back the same.
  const char* two =
      R"({"sweptAt":1700000000000,"unnamed":{"a.mp4":1699000000000,"b.webm":18446744073709551615}})";
  // In the array form b.webm comes twice, first as 1, and the later value is kept. The unknown key
  // extra is skipped, but both fields must be there.
  testing::expect_read<Orphans>(
      From::text,
      {
          {two, two},
          {R"({"unnamed":{"b.webm":18446744073709551615,"a.mp4":1699000000000},"sweptAt":1700000000000})",
           two},
          {R"([1700000000000,{"b.webm":1,"a.mp4":1699000000000,"b.webm":18446744073709551615}])",
           two},
          {R"({"sweptAt":0,"unnamed":{},"extra":[true]})", R"({"sweptAt":0,"unnamed":{}})"},
          {R"({"sweptAt":1})", "missing field `unnamed` at line 1 column 13"},
          {R"({"unnamed":{}})", "missing field `sweptAt` at line 1 column 14"},
          {R"({"sweptAt":-1,"unnamed":{}})",
           "invalid value: integer `-1`, expected u64 at line 1 column 13"},
          {R"({"sweptAt":1,"unnamed":{"a.mp4":1.5}})",
           "invalid type: floating point `1.5`, expected u64 at line 1 column 35"},
          {R"([1])",
           "invalid length 1, expected struct Orphans with 2 elements at line 1 column 3"},
          {R"([1,{},2])", "trailing characters at line 1 column 7"},
      });
  // Read from an argument, the same short array gives the message without line and column.
  EXPECT_EQ(testing::error_of<Orphans>(From::argument, R"([1])"),
            "invalid length 1, expected struct Orphans with 2 elements");
  // A sweep that found every film named still writes the empty map.
  EXPECT_EQ(json::to_compact(Orphans{1700000000000, {}}),
            R"({"sweptAt":1700000000000,"unnamed":{}})");
}

}  // namespace
}  // namespace quarl::videos
