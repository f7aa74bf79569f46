/*
 * Pins the JSON forms of the recording job records: the exact text written, and what reading
 * accepts or refuses. A record arrives either as an object with named keys or as an array in field
 * order, and both must give equal values. Text read as a file reports errors with a line and
 * column, while text read as an argument from the page reports them without. Tables of cases drive
 * both paths, and the whole value or whole message is compared, so one changed word or column
 * fails.
 */
#include "speech/recording_commands/job_files.h"

#include <gtest/gtest.h>

#include "support/record_reading.h"

namespace quarl::recording_commands {
namespace {

using testing::error_of;
using testing::From;
using testing::read_from;

// Each field differs from its default, so one that the reader drops or the summary mixes up shows
// as a mismatch. percent holds the largest unsigned 32-bit value and updated_at is negative, which
// pins the first as unsigned and the second as signed.
const Progress full{
    .id = "rec-1",
    .title = "Standup",
    .phase = JobState::needs_model,
    .waiting_for = "battery",
    .percent = 4294967295u,
    .tries = 2,
    .error = "no room",
    .updated_at = -5,
    .recorded_ms = 600000,
    .spans = std::vector<Span>{{0, 30000}, {30000, 60000}},
    .spans_done = 1,
    .segments = {{"Hi.", 0, 900}},
    .transcript = "Hi.",
    .transcript_chars = 3,
    .pieces = {"a", "b"},
    .model = "qwen",
};

// The array form has no keys, so position alone picks the field, and a field inserted before the
// end would shift the meaning of arrays already written. Places left off the end take defaults:
// ["j","T"] stops after the title.
TEST(ProgressRecord, ReadsBothFormsAndTakesDefaultsForAllButTheId) {
  struct Case {
    const char* text;
    Progress progress;
  };
  // Keys match by exact case: in the last case Phase is just another unknown key, so the state
  // comes from phase and is cancelled, not done. null is accepted for spans and waitingFor, where
  // it means none.
  const Case cases[] = {
      {R"({"id":"rec-1","title":"Standup","phase":"needsModel","waitingFor":"battery","percent":4294967295,)"
       R"("tries":2,"error":"no room","updatedAt":-5,"recordedMs":600000,"spans":[[0,30000],[30000,60000]],)"
       R"("spansDone":1,"segments":[{"text":"Hi.","startMs":0,"endMs":900}],"transcript":"Hi.",)"
       R"("transcriptChars":3,"pieces":["a","b"],"model":"qwen"})",
       full},
      {R"(["rec-1","Standup","needsModel","battery",4294967295,2,"no room",-5,600000,)"
       R"([[0,30000],[30000,60000]],1,[["Hi.",0,900]],"Hi.",3,["a","b"],"qwen"])",
       full},
      {R"({"id":"j"})", {.id = "j"}},
      {R"(["j"])", {.id = "j"}},
      {R"(["j","T"])", {.id = "j", .title = "T"}},
      {R"({"id":"j","phase":{"waiting":null},"spans":null,"waitingFor":null})",
       {.id = "j", .phase = JobState::waiting}},
      // Unknown keys are skipped whatever they hold.
      {R"({"later":{"a":[1,{"b":null}]},"id":"j","Phase":"done","phase":"cancelled"})",
       {.id = "j", .phase = JobState::cancelled}},
  };
  for (const Case& c : cases) {
    auto r = json::read_text<Progress>(c.text);
    // Leaves the test on a failed read, since the dereference below needs a value.
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.progress) << c.text;
  }
}

// Spells the defaults out as text. Comparing with a Progress built in the test would not notice a
// default changed in the struct, because both sides would change together.
TEST(ProgressRecord, AFileHoldingOnlyTheIdShowsEveryOtherFieldAtItsDefault) {
  // Written back compact only to show all sixteen values read.
  const char* const defaults =
      R"({"id":"j","title":"","phase":"queued","waitingFor":null,"percent":0,"tries":0,"error":null,)"
      R"("updatedAt":0,"recordedMs":null,"spans":null,"spansDone":0,"segments":[],"transcript":null,)"
      R"("transcriptChars":0,"pieces":[],"model":null})";
  // Each pair is an input and the compact text it must give once read and written again; blanks
  // and line breaks around the tokens make no difference.
  testing::expect_read<Progress>(From::text, {
                                                 {R"({"id":"j"})", defaults},
                                                 {R"(["j"])", defaults},
                                                 {" \n{ \"id\" : \"j\" }\n", defaults},
                                             });
}

// Columns count from 1. A wrong number or string is reported at its last character, but a wrong
// object or array just before its opening bracket: with spans at [5] the 5 sits at column 20 and
// is reported there, while with [{"0":1,"1":2}] the brace sits at column 20 and the error says 19.
TEST(ProgressRecord, AFileThatIsNotAProgressFailsWithItsPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // An empty array fails although ["j"] passes, because the id has no default. A repeated key is
  // refused at the end of its second name, before its value is read. For percent the written type
  // decides, so 50.0 fails though it is a whole number. The long array near the end has seventeen
  // elements for sixteen fields, and reading stops at the extra one.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"title":"T"})", "missing field `id` at line 1 column 13"},
      {"[]", "invalid length 0, expected struct Progress with 16 elements at line 1 column 2"},
      {R"({"id":"j","id":"k"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"j","phase":"Done"})",
       "unknown variant `Done`, expected one of `queued`, `listening`, `summarizing`, `waiting`, "
       "`needsModel`, `failed`, `done`, `cancelled` at line 1 column 24"},
      {R"({"id":"j","percent":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"id":"j","percent":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"id":"j","percent":50.0})",
       "invalid type: floating point `50.0`, expected u32 at line 1 column 24"},
      // A span is exactly a pair.
      {R"({"id":"j","spans":[[1]]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 22"},
      {R"({"id":"j","spans":[[]]})",
       "invalid length 0, expected a tuple of size 2 at line 1 column 21"},
      {R"({"id":"j","spans":[[1,2,3]]})", "trailing characters at line 1 column 25"},
      {R"({"id":"j","spans":[[1,-2]]})",
       "invalid value: integer `-2`, expected u64 at line 1 column 24"},
      {R"({"id":"j","spans":[5]})",
       "invalid type: integer `5`, expected a tuple of size 2 at line 1 column 20"},
      {R"({"id":"j","spans":[{"0":1,"1":2}]})",
       "invalid type: map, expected a tuple of size 2 at line 1 column 19"},
      {R"({"id":"j","spans":[1,2]})",
       "invalid type: integer `1`, expected a tuple of size 2 at line 1 column 20"},
      {R"({"id":"j","spans":[[1,2],[3]]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 28"},
      {R"({"id":"j","spans":{}})", "invalid type: map, expected a sequence at line 1 column 18"},
      {R"({"id":"j","segments":null})",
       "invalid type: null, expected a sequence at line 1 column 25"},
      {R"(["j","","queued",null,0,0,null,0,null,null,0,[["Hi.",0]]])",
       "invalid length 2, expected struct RecordedSegment with 3 elements at line 1 column 55"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"("rec-1")", "invalid type: string \"rec-1\", expected struct Progress at line 1 column 7"},
      {R"({"id":"j","segments":[{"text":"a","startMs":1}]})",
       "missing field `endMs` at line 1 column 46"},
      {R"({"id":"j","pieces":["a",1]})",
       "invalid type: integer `1`, expected a string at line 1 column 25"},
      {R"(["j","","queued",null,0,0,null,0,null,null,0,[],null,0,[],null,1])",
       "trailing characters at line 1 column 64"},
      // A phase is a word: null is no word.
      {R"(["j","",null])", "expected value at line 1 column 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of<Progress>(From::text, c.text), c.error) << c.text;
}

// The words are the stored form of a state, apart from the enumerator's name: needs_model is
// written as needsModel. Changing a word would make existing text unreadable.
TEST(JobStateWords, EightWordsInDeclarationOrderReadAsWordOrSingleKeyObject) {
  struct Case {
    JobState state;
    std::string word;
  };
  const Case cases[] = {
      {JobState::queued, "queued"},
      {JobState::listening, "listening"},
      {JobState::summarizing, "summarizing"},
      {JobState::waiting, "waiting"},
      {JobState::needs_model, "needsModel"},
      {JobState::failed, "failed"},
      {JobState::done, "done"},
      {JobState::cancelled, "cancelled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::to_compact(c.state), "\"" + c.word + "\"");
    // Both forms must read back to the same state, but the plain string is the one written. The
    // temporary strings live until the loop ends, so the reference stays valid.
    for (const std::string& text : {"\"" + c.word + "\"", "{\"" + c.word + "\":null}"}) {
      auto r = json::read_text<JobState>(text);
      ASSERT_TRUE(r) << text << ": " << r.error();
      EXPECT_EQ(*r, c.state) << text;
    }
  }

  // This list ends each unknown-word message, here and in the progress test, so a new state has to
  // be added in both.
  const std::string words =
      "expected one of `queued`, `listening`, `summarizing`, `waiting`, `needsModel`, `failed`, "
      "`done`, `cancelled`";
  // Here the second string of a pair is an error, not written text. An empty string is still a
  // word, only an unknown one, while a number or an array is refused at its first character.
  testing::expect_read<JobState>(
      From::text,
      {
          {R"("needsmodel")", "unknown variant `needsmodel`, " + words + " at line 1 column 12"},
          {R"("Queued")", "unknown variant `Queued`, " + words + " at line 1 column 8"},
          {R"({"Done":null})", "unknown variant `Done`, " + words + " at line 1 column 7"},
          {R"("")", "unknown variant ``, " + words + " at line 1 column 2"},
          {"5", "expected value at line 1 column 1"},
          {"[\"done\"]", "expected value at line 1 column 1"},
      });
}

TEST(JobSummaryRecord, CarriesSevenValuesOfAProgressWithNullForNone) {
  // The summary leaves out tries and the bulky parts such as segments and transcript, so none of
  // those keys may turn up in the text.
  EXPECT_EQ(
      json::to_compact(summary_of(*json::read_text<Progress>(R"({"id":"j"})"))),
      R"({"id":"j","title":"","phase":"queued","waitingFor":null,"percent":0,"error":null,"updatedAt":0})");
  EXPECT_EQ(json::to_compact(std::vector<JobSummary>{summary_of(full)}),
            R"([{"id":"rec-1","title":"Standup","phase":"needsModel","waitingFor":"battery",)"
            R"("percent":4294967295,"error":"no room","updatedAt":-5}])");
  EXPECT_EQ(json::to_compact(std::vector<JobSummary>{}), "[]");
}

TEST(JobResultRecord, WritesAndReadsWithTheSummaryOptionalButNotDefaulted) {
  // The finishing time needs more than 32 bits, and the line break in the summary must come out as
  // an escape.
  const JobResult result{"# Standup\n- ship it", "qwen", 1234, 1700000000000};
  const char* const compact =
      R"({"summary":"# Standup\n- ship it","model":"qwen","transcriptChars":1234,"finishedAt":1700000000000})";
  EXPECT_EQ(json::to_compact(result), compact);
  EXPECT_EQ(json::to_compact(std::optional<JobResult>{}), "null");
  for (const char* text : {compact, R"(["# Standup\n- ship it","qwen",1234,1700000000000])"}) {
    auto r = json::read_text<JobResult>(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, result);
  }
  // An absent summary reads as none, yet writing puts the key back with null, so the text that
  // comes out is longer than the text that went in.
  auto without = json::read_text<JobResult>(R"({"model":"m","transcriptChars":0,"finishedAt":1})");
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(json::to_compact(*without),
            R"({"summary":null,"model":"m","transcriptChars":0,"finishedAt":1})");

  struct Case {
    const char* text;
    const char* error;
  };
  // In the array form each of the four places must be filled. ["m",0,1] leaves the summary out, so
  // "m" is taken as the summary and 0 lands on the model, which fails at column 6; a result
  // without a summary needs null in front.
  const Case cases[] = {
      {R"({"summary":"s","model":"m","transcriptChars":0})",
       "missing field `finishedAt` at line 1 column 47"},
      {R"({"finishedAt":1})", "missing field `model` at line 1 column 16"},
      {R"(["m",0,1])", "invalid type: integer `0`, expected a string at line 1 column 6"},
      {R"([null,"m",0])",
       "invalid length 3, expected struct JobResult with 4 elements at line 1 column 12"},
      {"[]", "invalid length 0, expected struct JobResult with 4 elements at line 1 column 2"},
      {"[null]", "invalid length 1, expected struct JobResult with 4 elements at line 1 column 6"},
      {R"({"model":"m","transcriptChars":-1,"finishedAt":1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 33"},
      {R"({"summary":5,"model":"m","transcriptChars":0,"finishedAt":1})",
       "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"null", "invalid type: null, expected struct JobResult at line 1 column 4"},
      {R"([null,"m",0,1,2])", "trailing characters at line 1 column 15"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of<JobResult>(From::text, c.text), c.error) << c.text;
}

TEST(JobConfigRecord, DefaultsWrittenCompact) {
  const char* const defaults =
      R"({"model":"","prompts":{"summary":"","notes":"","piece":"","parts":""},"onePassChars":0,)"
      R"("pieceChars":0,"temperature":0.0,"writeUp":"","summaries":""})";
  // No key is required here, unlike the id of a Progress, so an empty object and an empty array
  // both give a whole config.
  for (const char* text : {"{}", "[]", R"({"unknown":[{"x":1}]})"}) {
    auto r = read_from<JobConfig>(From::argument, text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, JobConfig{}) << text;
    EXPECT_EQ(json::to_compact(*r), defaults) << text;
  }
}

// An argument is read more loosely than a file: a repeated key takes its last value, where a
// Progress file fails with a duplicate field.
TEST(JobConfigRecord, ReadsTheArgumentAndWritesEveryKey) {
  const JobConfig config{
      .model = "qwen",
      .prompts = {"S", "N", "P", "Q"},
      .one_pass_chars = 12000,
      .piece_chars = 4000,
      .temperature = 0.7f,
      .write_up = "notes",
      .summaries = "short",
  };
  const char* const compact =
      R"({"model":"qwen","prompts":{"summary":"S","notes":"N","piece":"P","parts":"Q"},"onePassChars":12000,)"
      R"("pieceChars":4000,"temperature":0.7,"writeUp":"notes","summaries":"short"})";
  // 0.7f is written as 0.7 and not as its wider value of about 0.69999999, so the text stays short
  // and reads back to the same float.
  EXPECT_EQ(json::to_compact(config), compact);
  for (const char* text :
       {compact, R"(["qwen",["S","N","P","Q"],12000,4000,0.7,"notes","short"])"}) {
    auto r = read_from<JobConfig>(From::argument, text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, config) << text;
  }

  // The page wrote "model" twice: the last one reaches the reader.
  EXPECT_EQ(read_from<JobConfig>(From::argument, R"({"model":"a","model":"b"})")->model, "b");
  EXPECT_EQ(read_from<JobConfig>(From::argument, R"({"temperature":1})")->temperature, 1.0f);
  // A short array fills from the front: S becomes the summary prompt, N the notes prompt, and the
  // other two stay empty.
  EXPECT_EQ(read_from<JobConfig>(From::argument, R"({"prompts":["S","N"]})")->prompts,
            (Prompts{"S", "N", "", ""}));
  // Too large for 32 bits: infinite, and written as null.
  auto huge = read_from<JobConfig>(From::argument, R"({"temperature":1e300})");
  ASSERT_TRUE(huge) << huge.error();
  EXPECT_NE(json::to_compact(*huge).find(R"("temperature":null,)"), std::string::npos);

  struct Case {
    const char* text;
    const char* error;
  };
  // null is refused for the temperature on reading, although an infinite one is written as null.
  // Surplus array elements are reported by total length: five for the four prompts, eight for the
  // seven config fields.
  const Case cases[] = {
      {R"({"temperature":null})", "invalid type: null, expected f32"},
      {R"({"temperature":"warm"})", R"(invalid type: string "warm", expected f32)"},
      {R"({"onePassChars":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"pieceChars":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"prompts":"S"})", R"(invalid type: string "S", expected struct Prompts)"},
      {R"({"prompts":{"notes":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"prompts":["a","b","c","d","e"]})",
       "invalid length 5, expected fewer elements in array"},
      {R"(["m",{},0,0,0,"","",""])", "invalid length 8, expected fewer elements in array"},
      {R"("qwen")", R"(invalid type: string "qwen", expected struct JobConfig)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of<JobConfig>(From::argument, c.text), c.error) << c.text;
}

}  // namespace
}  // namespace quarl::recording_commands
