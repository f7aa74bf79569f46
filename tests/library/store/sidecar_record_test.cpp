/*
 * Holds the JSON form of a Sidecar to exact text in both directions. One full value and its
 * compact text serve the writing test and the reading test, so neither direction can drift alone.
 * Accepted texts are compared as whole parsed values, and refused ones by their full message with
 * line and column.
 */
#include "library/store/sidecar_record.h"

#include <gtest/gtest.h>

#include "support/record_reading.h"

namespace quarl::library {
namespace {

using testing::error_of;
using testing::From;

const Sidecar full{
    .recording_ms = 61000,
    .segments = std::vector<RecordedSegment>{{"one", 0, 900}, {"two", 900, 2000}},
    .formatted = "One. Two.",
    .formatted_for = 1700000000000,
    .formatted_model = "qwen",
};

// The key order here is also the order of values in the array form, so changing it affects both
// forms.
const char* const full_compact =
    R"({"recordingMs":61000,"segments":[{"text":"one","startMs":0,"endMs":900},)"
    R"({"text":"two","startMs":900,"endMs":2000}],"formatted":"One. Two.",)"
    R"("formattedFor":1700000000000,"formattedModel":"qwen"})";

TEST(SidecarRecord, WritesOnlyWhatIsPresent) {
  EXPECT_EQ(json::to_compact(full), full_compact);
  EXPECT_EQ(json::to_compact(Sidecar{}), "{}");
  EXPECT_EQ(json::to_compact(Sidecar{.formatted = "F"}), R"({"formatted":"F"})");
}

TEST(SidecarRecord, ReadsFileTextWithEveryKeyMayBeMissingOrNull) {
  struct Case {
    const char* text;
    Sidecar sidecar;
  };
  // A missing key and a null both leave the field empty. An unknown key is skipped along with its
  // nested value, and keys are case-sensitive, so Formatted does not replace formatted.
  const Case cases[] = {
      {full_compact, full},
      {"{}", {}},
      {" \n{ }\n", {}},
      {R"({"recordingMs":5})", {.recording_ms = 5}},
      {R"({"recordingMs":null,"segments":null,"formatted":null,"formattedFor":null,"formattedModel":null})",
       {}},
      {R"({"note":{"x":[1,2]},"formatted":"F","Formatted":"G"})", {.formatted = "F"}},
      // The array form may stop after any value.
      {"[]", {}},
      {"[5,null,\"F\"]", {.recording_ms = 5, .formatted = "F"}},
      {R"([61000,[["one",0,900],["two",900,2000]],"One. Two.",1700000000000,"qwen"])", full},
  };
  for (const Case& c : cases) {
    auto r = json::read_text<Sidecar>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.sidecar) << c.text;
  }
}

TEST(SidecarRecord, AFileThatIsNotASidecarFailsWithItsPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The column is where reading stopped. In the duplicate case the comma is column 17, so the
  // second 13-character key spans 18 to 30. In the six-value array the five fields are used up,
  // and the extra value starts at 24.
  const Case cases[] = {
      {R"({"recordingMs":5} {})", "trailing characters at line 1 column 19"},
      {R"({"recordingMs":5,"recordingMs":6})", "duplicate field `recordingMs` at line 1 column 30"},
      {R"({"segments":[{"text":"a","startMs":1}]})", "missing field `endMs` at line 1 column 37"},
      {"[1,null,null,null,null,null]", "trailing characters at line 1 column 24"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\"{}\"", "invalid type: string \"{}\", expected struct Sidecar at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of<Sidecar>(From::text, c.text), c.error) << c.text;
}

}  // namespace
}  // namespace quarl::library
