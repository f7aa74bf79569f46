/*
 * Checks through a table of texts that a recorded segment list is parsed whole or refused whole.
 */
#include "store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarl::store {
namespace {

TEST(SegmentsFromJson, ReadsOneListOfSegmentsOrNothing) {
  using Segments = std::vector<RecordedSegment>;
  // `nullopt` means refused, which differs from the empty list that "[]" gives. A segment may be
  // an object or a [text, start, end] array, and whitespace may follow the list, but a second
  // value may not.
  struct Case {
    std::string text;
    std::optional<Segments> segments;
  } cases[] = {
      {R"([{"text":"Hello","startMs":0,"endMs":1200},["again",1200,2500]])" "\n ",
       Segments{{"Hello", 0, 1200}, {"again", 1200, 2500}}},
      {"[]", Segments{}},
      {"[] []", std::nullopt},
      {R"({"text":"a","startMs":0,"endMs":1})", std::nullopt},
      {R"([{"text":"a","startMs":-5,"endMs":1}])", std::nullopt},
      {R"([{"text":"a","startMs":0}])", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segments_from_json(c.text), c.segments) << c.text;
  }
}

}  // namespace
}  // namespace quarl::store
