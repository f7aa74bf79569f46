/*
 * Pins how notes and their recorded segments become JSON and are read back. Two notes carry most
 * of the work: one with all fields set, one draft with as little as possible, each paired with its
 * exact compact text. The reading tests run through the text reader, the argument reader or both,
 * since the two share their rules but differ in error positions and in repeated keys. The refusals
 * fix the wording of each error, and the segment tests repeat the pattern for the nested type and
 * for an optional list of it.
 */
#include "library/store/note.h"

#include <gtest/gtest.h>

#include "support/record_reading.h"

namespace quarl {
namespace {

using testing::error_of;
using testing::From;
using testing::read_from;

// The revision is 2^53 + 1, which a double cannot hold: passing through one would give
// 9007199254740992. Any step that treats it as floating point makes the comparisons fail.
const Note full{
    .id = "n1",
    .body = "# Title\nline \"q\"",
    .created_at = 1700000000000,
    .updated_at = 1700000000500,
    .source = "capture",
    .starred = true,
    .archived_at = 1700000001000,
    .recording_ms = 4200,
    .segments = std::vector<RecordedSegment>{{"hi", 0, 1200}},
    .formatted = "Hi.",
    .formatted_for = 1700000000500,
    .formatted_model = "qwen",
    .path = "Inbox/Title.md",
    .revision = 9007199254740993,
};

const char* const full_compact =
    R"({"id":"n1","body":"# Title\nline \"q\"","createdAt":1700000000000,"updatedAt":1700000000500,)"
    R"("source":"capture","starred":true,"archivedAt":1700000001000,"recordingMs":4200,)"
    R"("segments":[{"text":"hi","startMs":0,"endMs":1200}],"formatted":"Hi.",)"
    R"("formattedFor":1700000000500,"formattedModel":"qwen","path":"Inbox/Title.md",)"
    R"("revision":9007199254740993})";

// A draft: no file yet, so no path, and nothing recorded or formatted.
const Note draft{.id = "d", .body = "", .created_at = 1, .updated_at = 2, .source = "editor"};

const char* const draft_compact =
    R"({"id":"d","body":"","createdAt":1,"updatedAt":2,"source":"editor","starred":false,)"
    R"("archivedAt":null,"recordingMs":null,"segments":null,"formatted":null,"formattedFor":null,)"
    R"("formattedModel":null,"revision":1})";

// Absent values are normally written as null, with `path` the exception: a draft's text has no
// such key at all. An empty optional note is null as a whole.
TEST(NoteRecord, WritesEveryKeyInOrderAndLeavesOutOnlyAnAbsentPath) {
  EXPECT_EQ(json::to_compact(full), full_compact);
  EXPECT_EQ(json::to_compact(draft), draft_compact);
  EXPECT_EQ(json::to_compact(std::vector<Note>{draft, draft}),
            std::string("[") + draft_compact + "," + draft_compact + "]");
  EXPECT_EQ(json::to_compact(std::optional<Note>{}), "null");
}

TEST(NoteRecord, ReadsTheObjectAndArrayForms) {
  struct Case {
    const char* text;
    const Note* note;
  };
  // The object form matches keys by exact spelling, so `Path` does not fill `path` and the note
  // still equals the draft. The array form matches by place, and a segment inside it may be an
  // array too.
  const Case cases[] = {
      {full_compact, &full},
      {draft_compact, &draft},
      {R"(["n1","# Title\nline \"q\"",1700000000000,1700000000500,"capture",true,1700000001000,)"
       R"(4200,[["hi",0,1200]],"Hi.",1700000000500,"qwen","Inbox/Title.md",9007199254740993])",
       &full},
      // starred and revision missing take false and 1; the six null-written
      // fields may be missing; unknown keys (and keys in other capitals)
      // are skipped.
      {R"({"source":"editor","updatedAt":2,"createdAt":1,"body":"","id":"d","Path":"x","extra":{"a":[1]}})",
       &draft},
      // 12 values: path and revision cut off the end take their defaults.
      {R"(["d","",1,2,"editor",false,null,null,null,null,null,null])", &draft},
  };
  for (From from : {From::text, From::argument}) {
    for (const Case& c : cases) {
      auto r = read_from<Note>(from, c.text);
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.note) << c.text;
    }
  }
  // With thirteen values the path is present and just the revision is cut off, so it falls back to
  // 1.
  auto thirteen = read_from<Note>(
      From::argument, R"(["d","",1,2,"editor",false,null,null,null,null,null,null,"a.md"])");
  ASSERT_TRUE(thirteen) << thirteen.error();
  EXPECT_EQ(thirteen->path, "a.md");
  EXPECT_EQ(thirteen->revision, 1);
}

TEST(NoteRecord, RefusesWhatIsNotANote) {
  // Four of the five required keys, without braces and without `source`, so a case can add its own
  // ending or leave the fifth key out.
  const std::string base = R"("id":"a","body":"b","createdAt":1,"updatedAt":2)";
  struct Case {
    From from;
    std::string text;
    const char* error;
  };
  const From A = From::argument;
  const From T = From::text;
  // Five array values give `invalid length 6`: the missing sixth value takes its default, and
  // reading stops at the next place, index 6. With three values it stops at once at index 3. The
  // repeated key needs the text reader, because the argument reader sees a repeated key just once;
  // column 66 is the closing quote of the second `id`. 9223372036854775808 is 2^63, one past the
  // largest i64.
  const Case cases[] = {
      {A, "{" + base + "}", "missing field `source`"},
      {A, R"({"createdAt":1,"updatedAt":2,"source":"s"})", "missing field `id`"},
      {A, "{" + base + R"(,"source":"s","starred":null})",
       "invalid type: null, expected a boolean"},
      {A, R"({"id":"a","body":"b","createdAt":1.5,"updatedAt":2,"source":"s"})",
       "invalid type: floating point `1.5`, expected i64"},
      {A, "{" + base + R"(,"source":"s","revision":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {A, "{" + base + R"(,"source":5})", "invalid type: integer `5`, expected a string"},
      {A, R"("a note")", R"(invalid type: string "a note", expected struct Note)"},
      // starred (position 5) has a default, archivedAt (6) has none.
      {A, R"(["a","b",1,2,"s"])", "invalid length 6, expected struct Note with 14 elements"},
      {A, R"(["a","b",1])", "invalid length 3, expected struct Note with 14 elements"},
      {A, R"(["a","b",1,2,"s",false,null,null,null,null,null,null,null,1,0])",
       "invalid length 15, expected fewer elements in array"},
      {T, "{" + base + R"(,"source":"s","id":"c"})", "duplicate field `id` at line 1 column 66"},
      {A, "{" + base + R"(,"source":"s","segments":[{"text":"x","startMs":-5,"endMs":1}]})",
       "invalid value: integer `-5`, expected u64"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of<Note>(c.from, c.text), c.error) << c.text;

  // Negative revisions and recording lengths read as given: checking them
  // is the commands' work.
  auto r = read_from<Note>(A, "{" + base + R"(,"source":"s","revision":-3,"recordingMs":-1})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->revision, -3);
  EXPECT_EQ(r->recording_ms, -1);
}

TEST(RecordedSegmentRecord, ReadsBothFormsAndNeedsAllThreeValues) {
  // The start is the largest u64, 2^64 - 1, and lies after the end. Reading checks the type of
  // each time but not their order.
  const RecordedSegment seg{"hello \"you\"", 18446744073709551615ull, 7};
  EXPECT_EQ(json::to_compact(seg),
            R"({"text":"hello \"you\"","startMs":18446744073709551615,"endMs":7})");
  for (const char* text : {R"({"endMs":7,"startMs":18446744073709551615,"text":"hello \"you\""})",
                           R"(["hello \"you\"",18446744073709551615,7])"}) {
    auto r = read_from<RecordedSegment>(From::text, text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, seg);
  }

  // All three values are required in both forms, with no defaults to fall back on. A negative time
  // is refused by the u64 type itself.
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"text":"x","startMs":-5,"endMs":1})", "invalid value: integer `-5`, expected u64"},
      {R"({"text":"x","startMs":5})", "missing field `endMs`"},
      {R"(["x",5])", "invalid length 2, expected struct RecordedSegment with 3 elements"},
      {"7", "invalid type: integer `7`, expected struct RecordedSegment"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of<RecordedSegment>(From::argument, c.text), c.error) << c.text;
}

TEST(RecordedSegmentRecord, ASegmentsArgumentIsAnOptionalList) {
  using Segments = std::optional<std::vector<RecordedSegment>>;
  auto none = read_from<Segments>(From::argument, "null");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // One list may mix the two forms, since the form is chosen anew for each element.
  auto two =
      read_from<Segments>(From::argument, R"([["a",0,5],{"text":"b","startMs":5,"endMs":9}])");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(**two, (std::vector<RecordedSegment>{{"a", 0, 5}, {"b", 5, 9}}));
  // A lone segment is not taken as a list of one. A fault inside an element is reported in the
  // element's own words, without its index.
  EXPECT_EQ(error_of<Segments>(From::argument, R"({"text":"a"})"),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(error_of<Segments>(From::argument, R"([["a",0]])"),
            "invalid length 2, expected struct RecordedSegment with 3 elements");
}

}  // namespace
}  // namespace quarl
