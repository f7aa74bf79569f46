/*
 * Pins the JSON contract of generation requests, results, progress reports and phase words,
 * comparing whole strings so that key order and number format count too. Requests are parsed and
 * then written back in compact form, which lets one table check reading, defaults and writing
 * together. A refused request yields its error message in place of the JSON, and that wording is
 * pinned as well. The remaining tests fill a value in memory and only write it.
 */
#include "llm/generation.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"
#include "support/record_reading.h"

namespace quarl::llm {
namespace {

using testing::From;

// Serves as input and as expected output, so its keys must stand in the order the writer uses.
// Adjacent literals join without a line break, which keeps this a single line of JSON.
const char* const full_request =
    R"({"id":"r1","model":"qwen","system":"Be brief.","context":"ctx","prompt":"Sum up",)"
    R"("maxTokens":256,"temperature":0.7,"think":true,"thinkBudget":64,"background":true})";
// What a request holds when the optional keys are missing: temperature 0.3, no thinking, a budget
// of 0 and no background run. The absent context is written as null, not left out.
const char* const defaults_request =
    R"({"id":"r1","model":"qwen","system":"Be brief.","context":null,"prompt":"Sum up",)"
    R"("maxTokens":256,"temperature":0.3,"think":false,"thinkBudget":0,"background":false})";

TEST(GenerateRequest, ReadsBothFormsWithItsDefaults) {
  // An array gives the values by position, in the key order of full_request. It may stop after the
  // sixth value, maxTokens, because the four fields behind it have defaults; context lies before
  // that point, so an array has to hold its place with null.
  const testing::TextRow rows[] = {
      {full_request, full_request},
      {R"(["r1","qwen","Be brief.","ctx","Sum up",256,0.7,true,64,true])", full_request},
      // Keys in any order; an unknown key is skipped with its value.
      {R"({"background":true,"thinkBudget":64,"think":true,"temperature":0.7,"maxTokens":256,)"
       R"("prompt":"Sum up","context":"ctx","system":"Be brief.","model":"qwen","id":"r1",)"
       R"("extra":{"a":[1,{"b":null}]}})",
       full_request},
      // Only the five required keys; a null context reads like a missing one.
      {R"({"id":"r1","model":"qwen","system":"Be brief.","prompt":"Sum up","maxTokens":256})",
       defaults_request},
      {R"({"id":"r1","model":"qwen","system":"Be brief.","context":null,"prompt":"Sum up","maxTokens":256})",
       defaults_request},
      {R"(["r1","qwen","Be brief.",null,"Sum up",256])", defaults_request},
      // An integer temperature is a float all the same.
      {R"(["r1","qwen","Be brief.",null,"Sum up",256,1])",
       R"({"id":"r1","model":"qwen","system":"Be brief.","context":null,"prompt":"Sum up",)"
       R"("maxTokens":256,"temperature":1.0,"think":false,"thinkBudget":0,"background":false})"},
  };
  // Both sources must give the same result for accepted input; they differ only in how they word
  // some refusals, as the next test shows.
  for (From from : {From::text, From::argument}) {
    for (const auto& r : rows) {
      EXPECT_EQ(testing::compact_or_error<GenerateRequest>(from, r.text), r.outcome) << r.text;
    }
  }
}

TEST(GenerateRequest, RefusalsNameTheFaultAndItsPlace) {
  // Errors from text end with a line and column, while those from an argument carry no position.
  // They also treat an overlong array differently: the argument form reports its length of 11, the
  // text form stops at the eleventh value, in column 43.
  const From T = From::text;
  const From A = From::argument;
  // Ends in a comma so that each row can finish the object with the keys under test. Context is
  // absent but has a default, so it never becomes the reported fault.
  const std::string head = R"({"id":"r","model":"m","system":"s","prompt":"p",)";
  // A default stands in for a missing key, not for a null: think and temperature refuse null.
  // Number types are strict in one direction, since 64.0 is no u32 although it is whole.
  // 4294967296 is 2^32, one above the largest u32. When several required fields are missing, the
  // first in order is named. The repeated id is refused at column 66, the end of its key, before
  // its value is read.
  testing::expect_errors<GenerateRequest>({
      {A, head + R"("maxTokens":64.0})", "invalid type: floating point `64.0`, expected u32"},
      {A, head + R"("maxTokens":-1})", "invalid value: integer `-1`, expected u32"},
      {A, head + R"("maxTokens":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {A, head + R"("maxTokens":5,"think":null})", "invalid type: null, expected a boolean"},
      {A, head + R"("maxTokens":5,"temperature":null})", "invalid type: null, expected f32"},
      {A, R"({"system":"s"})", "missing field `id`"},
      {A, R"({"id":"r","system":"s","prompt":"p","maxTokens":5})", "missing field `model`"},
      {A, R"("r1")", R"(invalid type: string "r1", expected struct GenerateRequest)"},
      {T, "[]",
       "invalid length 0, expected struct GenerateRequest with 10 elements at line 1 column 2"},
      // The defaulted "context" stands between the third value and "prompt".
      {A, R"(["r","m","s"])", "invalid length 4, expected struct GenerateRequest with 10 elements"},
      {T, R"(["r","m","s"])",
       "invalid length 4, expected struct GenerateRequest with 10 elements at line 1 column 13"},
      {A, R"(["r","m","s",null,"p"])",
       "invalid length 5, expected struct GenerateRequest with 10 elements"},
      // Without the null, the prompt stands where "context" belongs and the
      // count where "prompt" does.
      {A, R"(["r","m","s","p",5])", "invalid type: integer `5`, expected a string"},
      {A, R"(["r","m","s",null,"p",5,0.3,false,0,false,1])",
       "invalid length 11, expected fewer elements in array"},
      {T, R"(["r","m","s",null,"p",5,0.3,false,0,false,1])",
       "trailing characters at line 1 column 43"},
      {T, head + R"("maxTokens":5,"id":"again"})", "duplicate field `id` at line 1 column 66"},
  });
}

TEST(Output, WritesEveryKeyInOrder) {
  // The members are filled by position, so reordering them in the struct breaks this line. The six
  // counts all differ, which makes two swapped keys show up in the comparison.
  Output o{"Done.", 120, 7, 1500, 96, 300, 900, 12.5f, true, false};
  EXPECT_EQ(
      json::to_compact(o),
      R"({"text":"Done.","promptTokens":120,"outputTokens":7,"ms":1500,"cachedTokens":96,)"
      R"("prefillMs":300,"loadMs":900,"tokensPerSecond":12.5,"truncated":true,"thinking":false})");
  // JSON has no infinity, so the value becomes null while its key stays. The comma in the searched
  // text proves that the value ends there.
  o.tokens_per_second = std::numeric_limits<float>::infinity();
  EXPECT_NE(json::to_compact(o).find(R"("tokensPerSecond":null,)"), std::string::npos);
}

TEST(GenerationProgress, LeavesOutAnAbsentMessageAndHardware) {
  GenerationProgress p;
  p.id = "r1";
  p.phase = GenerationPhase::generating;
  p.prompt_tokens = 40;
  p.prompt_tokens_done = 40;
  p.output_tokens = 3;
  p.tokens_per_second = 8.25f;
  p.elapsed_ms = 2000;
  // A quote and a line break both need escaping. In the raw literals below, \" and \n are two
  // characters each, exactly as they stand in the JSON.
  p.partial = "Hel\"lo\n";
  p.thinking = true;
  EXPECT_EQ(json::to_compact(p),
            R"({"id":"r1","phase":"generating","promptTokens":40,"promptTokensDone":40,)"
            R"("outputTokens":3,"tokensPerSecond":8.25,"elapsedMs":2000,"partial":"Hel\"lo\n",)"
            R"("thinking":true})");

  // The same object is used again, so the earlier fields must come out unchanged and the two
  // optional keys must follow behind them.
  p.phase = GenerationPhase::error;
  p.message = "the model could not be loaded";
  // Nested stats are written as an object of their own. 150.5 per cent is a valid load, as more
  // than one core can be busy, and 55.0 keeps its decimal although it is whole.
  p.hardware = SystemStats{1024, 2048, 4096, 150.5f, 4, 8, 55.0f};
  EXPECT_EQ(json::to_compact(p),
            R"({"id":"r1","phase":"error","promptTokens":40,"promptTokensDone":40,)"
            R"("outputTokens":3,"tokensPerSecond":8.25,"elapsedMs":2000,"partial":"Hel\"lo\n",)"
            R"("thinking":true,"message":"the model could not be loaded",)"
            R"("hardware":{"rssBytes":1024,"freeBytes":2048,"totalBytes":4096,"cpuPercent":150.5,)"
            R"("threads":4,"cores":8,"tempC":55.0}})");
}

TEST(GenerationPhase, WordsInDeclarationOrder) {
  // Writing a vector checks the words in a single array. A phase added to the enum is not picked
  // up here by itself and needs its own entry.
  EXPECT_EQ(json::to_compact(std::vector<GenerationPhase>{
                GenerationPhase::loading, GenerationPhase::prefill, GenerationPhase::generating,
                GenerationPhase::done, GenerationPhase::error, GenerationPhase::cancelled}),
            R"(["loading","prefill","generating","done","error","cancelled"])");
}

}  // namespace
}  // namespace quarl::llm
