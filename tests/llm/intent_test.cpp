/*
 * Checks how the JSON of a command inference is read and written. Reading tests pass rows to a
 * shared helper, each pairing an input with either the compact JSON of the value it reads as or
 * the exact error message. Input comes in two modes: text, whose errors carry a line and column,
 * and an already parsed argument, whose errors don't. Requests, the model's raw answer and its two
 * word lists go through the readers, while the reply to the caller is compared as written text.
 * Both key order and error wording are therefore part of what is held fixed.
 */
#include "llm/intent.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/record_reading.h"

namespace quarl::llm {
namespace {

using testing::From;

// The object form takes keys in any order, while the array form takes the fields by position and
// needs exactly three. When several fields are absent the first declared one is named, so an
// object with just `utterance` reports `id` and not `preferredModel`. In text the position is
// where the reader stood when it refused: in the `Utterance` row the key fills columns 12 to 22,
// so column 22 is its closing quote.
TEST(CommandInferenceRequest, ReadsBothFormsAndRefusesUnknownKeys) {
  const From T = From::text;
  const From A = From::argument;
  // Serves as input and as expected output: whatever form a request arrives in, it is written back
  // as an object with its fields in declared order.
  const char* read = R"({"id":"c1","utterance":"add milk","preferredModel":"qwen"})";
  testing::expect_read<CommandInferenceRequest>({
      {T, read, read},
      {A, R"({"preferredModel":"qwen","utterance":"add milk","id":"c1"})", read},
      {T, R"(["c1","add milk","qwen"])", read},
      {A, R"(["c1","add milk","qwen"])", read},
      {A, R"({"id":"c1","utterance":"add milk","preferredModel":"qwen","model":"x"})",
       "unknown field `model`, expected one of `id`, `utterance`, `preferredModel`"},
      {T, R"({"id":"c1","Utterance":"add milk"})",
       "unknown field `Utterance`, expected one of `id`, `utterance`, `preferredModel` at line 1 "
       "column 22"},
      // An argument's keys arrive sorted: of an unknown key and a value of
      // the wrong kind, the one under the smaller key is named.
      {A, R"({"zz":1,"id":5})", "invalid type: integer `5`, expected a string"},
      {A, R"({"id":5,"aa":1})",
       "unknown field `aa`, expected one of `id`, `utterance`, `preferredModel`"},
      {A, R"({"utterance":"u"})", "missing field `id`"},
      {A, R"({"id":"c1","utterance":"u"})", "missing field `preferredModel`"},
      {A, R"(["c1","u"])",
       "invalid length 2, expected struct CommandInferenceRequest with 3 elements"},
      {A, R"(["c1","u","m","x"])", "invalid length 4, expected fewer elements in array"},
      {A, "null", "invalid type: null, expected struct CommandInferenceRequest"},
  });
}

// Just `action` is required. The other four fields read as null when left out, in the array form
// too, so `["none"]` is complete while `[]` fails. An array may stop early but may not exceed five
// elements, and an object may not carry an unknown key. A placement given as `{"bugs":null}` is
// the same value as `"bugs"` and is written back as the plain word.
TEST(RawIntent, ReadsTheModelsAnswerAndRefusesAnythingElse) {
  // The command reader hands over a value it has parsed, read as an argument.
  testing::expect_read<RawIntent>(
      From::argument,
      {
          {R"({"action":"create","target":"Groceries","content":null})",
           R"({"action":"create","target":"Groceries","content":null,"placement":null,"reason":null})"},
          {R"({"action":"append","target":"Bugs","content":"crash on save","placement":{"bugs":null}})",
           R"({"action":"append","target":"Bugs","content":"crash on save","placement":"bugs","reason":null})"},
          {R"({"action":"none","reason":"compound"})",
           R"({"action":"none","target":null,"content":null,"placement":null,"reason":"compound"})"},
          {R"(["none"])",
           R"({"action":"none","target":null,"content":null,"placement":null,"reason":null})"},
          {R"(["append","T","c","list",null])",
           R"({"action":"append","target":"T","content":"c","placement":"list","reason":null})"},
          // Any action text reads here; the command reader narrows it.
          {R"({"action":"delete"})",
           R"({"action":"delete","target":null,"content":null,"placement":null,"reason":null})"},
          {"[]", "invalid length 0, expected struct RawIntent with 5 elements"},
          {R"(["none",null,null,null,null,null])",
           "invalid length 6, expected fewer elements in array"},
          {R"({"target":"T"})", "missing field `action`"},
          {R"({"action":"none","reason":"unsupported","why":"x"})",
           "unknown field `why`, expected one of `action`, `target`, `content`, `placement`, "
           "`reason`"},
          {R"({"action":"none","reason":"rude"})",
           "unknown variant `rude`, expected one of `unsupported`, `destructive`, `compound`, "
           "`unclear`"},
          {R"({"action":"append","placement":"top"})",
           "unknown variant `top`, expected one of `bugs`, `tasks`, `list`, `notes`"},
          {R"({"action":"append","placement":{}})",
           "invalid value: map, expected map with a single key"},
          {R"({"action":"append","placement":{"bugs":null,"list":null}})",
           "invalid value: map, expected map with a single key"},
          {R"({"action":"append","placement":3})",
           "invalid type: integer `3`, expected string or map"},
          {R"({"action":"none","reason":["unclear"]})",
           "invalid type: sequence, expected string or map"},
          {R"({"action":1})", "invalid type: integer `1`, expected a string"},
      });
}

// A word is accepted as a string or as an object whose single key is the word and whose value is
// null, which is why `{"list":1}` fails with "expected unit". Matching is case-sensitive. The two
// modes refuse the same input in different words: `true` is an invalid type as an argument but
// "expected value" in text. For the two-key object, column 12 is the last letter of the first
// `null`, just before the comma that should have been a closing brace.
TEST(IntentWords, PlacementAndNoneReasonReadersInBothModes) {
  const From T = From::text;
  const From A = From::argument;
  testing::expect_read<Placement>({
      {A, R"("notes")", R"("notes")"},
      {T, R"({"tasks":null})", R"("tasks")"},
      {A, R"("Bugs")", "unknown variant `Bugs`, expected one of `bugs`, `tasks`, `list`, `notes`"},
      {A, "true", "invalid type: boolean `true`, expected string or map"},
      {T, "true", "expected value at line 1 column 1"},
      {A, "{}", "invalid value: map, expected map with a single key"},
      {A, R"({"list":1})", "invalid type: integer `1`, expected unit"},
      // File text takes only the string or the one-entry object; anything
      // else is "expected value" where the reader stopped.
      {T, "{}", "expected value at line 1 column 2"},
      {T, R"({"bugs":null,"list":null})", "expected value at line 1 column 12"},
      {T, R"(["bugs"])", "expected value at line 1 column 1"},
  });
  // The same rules hold for the second word list. A bare null is refused here, although
  // `RawIntent` accepts null for its `reason`: absence belongs to the field that holds the word,
  // not to the word itself. An unknown word in text is reported at its closing quote, so `"x"`
  // gives column 3.
  testing::expect_read<NoneReason>({
      {A, R"("destructive")", R"("destructive")"},
      {A, R"({"unclear":null})", R"("unclear")"},
      {T, R"("x")",
       "unknown variant `x`, expected one of `unsupported`, `destructive`, `compound`, `unclear` "
       "at line 1 column 3"},
      {A, "null", "invalid type: null, expected string or map"},
      {A, "2", "invalid type: integer `2`, expected string or map"},
      {T, "2", "expected value at line 1 column 1"},
      {T, "null", "expected value at line 1 column 1"},
      {T, R"({"compound":null})", R"("compound")"},
  });
}

// The outer object is told apart by `status` and the inner one by `action`, each written before
// the other keys. An absent `content` or `placement` is written as null and not dropped, so a
// reader finds the same keys for a given action. A none intent carries its reason inside `intent`,
// whereas an unavailable reply has its own `reason` at the top level and no `model`.
TEST(CommandInference, WritesTheTagFirstAndTheIntentNested) {
  using namespace command_intent;
  using command_inference::Intent;
  using command_inference::Unavailable;
  // Either alternative converts to `CommandInference`, so one table covers both kinds of reply.
  struct Case {
    CommandInference reply;
    const char* written;
  };
  const Case cases[] = {
      {Unavailable{"No model is downloaded yet."},
       R"({"status":"unavailable","reason":"No model is downloaded yet."})"},
      {Intent{Append{"Shopping", "milk", Placement::list}, "qwen"},
       R"({"status":"intent","intent":{"action":"append","target":"Shopping","content":"milk",)"
       R"("placement":"list"},"model":"qwen"})"},
      {Intent{Append{"Shopping", "milk", std::nullopt}, "qwen"},
       R"({"status":"intent","intent":{"action":"append","target":"Shopping","content":"milk",)"
       R"("placement":null},"model":"qwen"})"},
      {Intent{Create{"Trip", std::nullopt}, "qwen"},
       R"({"status":"intent","intent":{"action":"create","target":"Trip","content":null},"model":"qwen"})"},
      {Intent{Create{"Trip", "Pack"}, "qwen"},
       R"({"status":"intent","intent":{"action":"create","target":"Trip","content":"Pack"},"model":"qwen"})"},
      {Intent{None{NoneReason::destructive}, "qwen"},
       R"({"status":"intent","intent":{"action":"none","reason":"destructive"},"model":"qwen"})"},
  };
  // Compared as strings, not as parsed JSON, so a changed key order or an added space fails the
  // test.
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_compact(c.reply), c.written);
  }
}

}  // namespace
}  // namespace quarl::llm
