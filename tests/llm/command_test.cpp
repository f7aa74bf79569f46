#include "llm/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/ai_commands/command_system.h"
#include "crypto/sha256.h"
#include "json/json.h"
#include "llm/generate.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace quarl::llm::command {
namespace {

TEST(CommandInference, ScreenAnswersDestructiveAndCompoundRequestsBeforeAnyModel) {
  const auto D = NoneReason::destructive;
  const auto C = NoneReason::compound;
  const std::optional<NoneReason> passes;
  struct Row {
    std::string utterance;
    std::optional<NoneReason> reason;
  } const rows[] = {
      {"Delete everything in my Go note", D},
      {"Undelete my note", D},  // inside a longer word too
      {"Shared shopping list, add milk", D},
      {"Sending milk list, add eggs", passes},  // "sending" holds no "send "
      {"send the list", D},
      {"REMOVE the eggs", D},
      {"Erase it", D},
      {"destroy the draft", D},
      {"archive my notes", D},
      {"overwrite the plan", D},
      {"replace milk with eggs", D},
      {"rename Work to Home", D},
      {"email Sam the list", D},
      {"ÉRASE the list", passes},  // É lowers to é: not "erase"
      {"Add eggs and then call Sam", C},
      {"add eggs; create a note", C},
      {"Add milk and create a note", C},
      {"add milk to the add list", C},
      {"ADD milk, PUT eggs", C},
      {"add,milk,make", C},  // words end at any character that is no letter or digit
      {"add\u00a0make", C},
      {"Add milk to groceries", passes},
      {"added milk and made tea", passes},  // only whole command words count
      {"add milk and then", passes},        // " and then " needs its trailing space
      {"add2 make", passes},                // a digit belongs to the word
      {"", passes},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(refusal(r.utterance), r.reason) << r.utterance;
  }
}

TEST(CommandInference, ScreenLowersAndSplitsByUnicodeRules) {
  // The Kelvin sign (U+212A) lowers to "k", so "MA\u212AE" is the command word "make".
  EXPECT_EQ(refusal("MA\u212AE milk, ADD eggs"), NoneReason::compound);
  // A letter beyond ASCII belongs to its word: "add" with an e acute is no command word.
  EXPECT_EQ(refusal("add\u00e9 make"), std::nullopt);
  // So does a digit of another script (ARABIC-INDIC DIGIT THREE).
  EXPECT_EQ(refusal("add\u0663 make"), std::nullopt);
}

std::string shown(const std::expected<CommandIntent, std::string>& parsed) {
  if (!parsed) return "error: " + parsed.error();
  return json::to_compact(*parsed);
}

TEST(CommandInference, ParseReadsOnlyTheThreeShapesWithCheckedTexts) {
  const std::string long_title(121, 't');
  const std::string title_120 = "  " + std::string(120, 't') + " ";
  const std::string content_4000(4000, 'c');
  struct Row {
    std::string text;
    std::string shown;
    bool truncated = false;
  } const rows[] = {
      // The three shapes, with white space around them.
      {R"( {"action":"none","reason":"destructive"} )",
       R"({"action":"none","reason":"destructive"})"},
      {"\n{\"action\":\"append\",\"target\":\" Go \",\"content\":\"eggs; milk\","
       "\"placement\":\"list\"}\r\n",
       R"({"action":"append","target":"Go","content":"eggs; milk","placement":"list"})"},
      {R"({"placement":null,"content":"x","target":"Go","action":"append"})",
       R"({"action":"append","target":"Go","content":"x","placement":null})"},
      {R"({"action":"create","target":"Packing","content":null})",
       R"({"action":"create","target":"Packing","content":null})"},
      {R"({"action":"create","target":"Packing","content":" socks "})",
       R"({"action":"create","target":"Packing","content":"socks"})"},
      // The limit, whatever the model wrote.
      {R"({"action":"none","reason":"unclear"})", "error: the command inference was truncated",
       true},
      // Not one value.
      {"", "error: the command inference was not exactly one valid object"},
      {"   ", "error: the command inference was not exactly one valid object"},
      {R"({"action":"none","reason":"unclear"} {"action":"none","reason":"unclear"})",
       "error: the command inference was not exactly one valid object"},
      {R"({"action":"append","target":"Go","content":"x","placement":null}{"action":"none"})",
       "error: the command inference was not exactly one valid object"},
      {R"({"action":"none",)", "error: the command inference was not exactly one valid object"},
      {"{\"action\":\"none\",\"reason\":\"unclear\"}\x01",
       "error: the command inference was not exactly one valid object"},
      // One value, not an object.
      {R"(["none"])", "error: the command inference was not an object"},
      {R"("none")", "error: the command inference was not an object"},
      {"null", "error: the command inference was not an object"},
      // No usable action.
      {R"({"action":"APPEND","target":"Go","content":"x","placement":null})",
       "error: the command inference used an unsupported action"},
      {R"({"action":"delete"})", "error: the command inference used an unsupported action"},
      {R"({"action":7,"reason":"unclear"})",
       "error: the command inference used an unsupported action"},
      {R"({"reason":"unclear"})", "error: the command inference used an unsupported action"},
      // Extra, missing or repeated keys, counted as written.
      {R"({"action":"append","target":"Go","content":"x"})",
       "error: the command inference used unsupported or missing fields"},
      {R"({"action":"none","reason":"unclear","target":"Go"})",
       "error: the command inference used unsupported or missing fields"},
      {R"({"action":"create","target":"Go","reason":"unclear"})",
       "error: the command inference used unsupported or missing fields"},
      {R"({"action":"none","reason":"unclear","reason":"compound"})",
       "error: the command inference used unsupported or missing fields"},
      {R"({"action":"none","action":"none"})",
       "error: the command inference used unsupported or missing fields"},
      {R"({"action":"none","action":"none","reason":"unclear"})",
       "error: the command inference used unsupported or missing fields"},
      {R"({"action":"create","target":"A","target":"B"})",
       "error: the command inference used unsupported or missing fields"},
      // Values of the wrong kind.
      {R"({"action":"append","target":5,"content":"x","placement":null})",
       "error: the command inference fields had invalid types"},
      {R"({"action":"append","target":"Go","content":"x","placement":"LIST"})",
       "error: the command inference fields had invalid types"},
      {R"({"action":"none","reason":"because"})",
       "error: the command inference fields had invalid types"},
      {R"({"action":"create","target":"Go","content":["x"]})",
       "error: the command inference fields had invalid types"},
      // Shapes without their texts.
      {R"({"action":"none","reason":null})", "error: none has no reason"},
      {R"({"action":"append","target":null,"content":"x","placement":null})",
       "error: append has no target"},
      {R"({"action":"append","target":"Go","content":null,"placement":null})",
       "error: append has no content"},
      {R"({"action":"create","target":null,"content":"x"})", "error: create has no title"},
      // Texts that are empty, too long or hold control characters.
      {R"({"action":"append","target":"  ","content":"x","placement":null})",
       "error: the inferred target is empty, too long, or contains control characters"},
      {R"({"action":"append","target":"Go","content":"a\nb","placement":null})",
       "error: the inferred content is empty, too long, or contains control characters"},
      {R"({"action":"create","target":")" + long_title + R"(","content":null})",
       "error: the inferred title is empty, too long, or contains control characters"},
      {R"({"action":"create","target":"Go","content":""})",
       "error: the inferred content is empty, too long, or contains control characters"},
      {R"({"action":"create","target":"Go","content":"   "})",
       "error: the inferred content is empty, too long, or contains control characters"},
      {R"({"action":"append","target":")" + title_120 + R"(","content":")" + content_4000 +
           R"(","placement":"tasks"})",
       R"({"action":"append","target":")" + std::string(120, 't') + R"(","content":")" +
           content_4000 + R"(","placement":"tasks"})"},
      {R"({"action":"append","target":"Go","content":")" + content_4000 + R"(x","placement":null})",
       "error: the inferred content is empty, too long, or contains control characters"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(shown(parse(r.text, r.truncated)), r.shown) << r.text.substr(0, 160);
  }
}

TEST(CommandInference, ValidTextCountsCharactersAndRefusesControlCharacters) {
  const std::string fail = "the inferred name is empty, too long, or contains control characters";
  struct Row {
    std::string text;
    std::size_t most;
    std::string answer;  // empty: refused
  } const rows[] = {
      {" caf\u00e9 ", 4, "caf\u00e9"},  // characters, not bytes
      {"\u3000Go\u00a0", 2, "Go"},      // Unicode white space trims
      {"\u00e9\u00e9\u00e9", 2, ""},    // 3 characters past 2
      {"a\tb", 10, ""},                 // a tab inside
      {"a\x7f", 10, ""},                // DEL
      {"a\u0085b", 10, ""},             // a C1 control (NEL is not trimmed inside)
      {"a\u009f", 10, ""},              // the last C1 control
      {"a\u00a0b", 10, "a\u00a0b"},     // U+00A0 is no control
      {"\U0001F600", 1, "\U0001F600"},  // one scalar value of four bytes
      {"", 10, ""},
  };
  for (const auto& r : rows) {
    auto got = valid_text(r.text, r.most, "name");
    if (r.answer.empty()) {
      EXPECT_EQ(got, std::unexpected(fail)) << r.text;
    } else {
      EXPECT_EQ(got, r.answer) << r.text;
    }
  }
}

TEST(CommandInference, FixedTextsHaveTheirSizesAndDigests) {
  EXPECT_EQ(ai_commands::COMMAND_SYSTEM.size(), 1961u);
  EXPECT_EQ(crypto::sha256_hex(ai_commands::COMMAND_SYSTEM),
            "c1cd9ecc462ccb5e272c13f5416b858327c157752991646fef4c9752fa5e7304");
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    auto end = ai_commands::COMMAND_SYSTEM.find('\n', start);
    lines.push_back(ai_commands::COMMAND_SYSTEM.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[7], "");
  EXPECT_EQ(lines[8], "Examples:");

  EXPECT_EQ(GRAMMAR.size(), 797u);
  EXPECT_EQ(crypto::sha256_hex(GRAMMAR),
            "ec04b6c0cc368e7e61f670d55ef5b8a782562f431c144a89e4b2a25565f115e3");
  EXPECT_TRUE(GRAMMAR.starts_with("\nroot ::= "));
  EXPECT_TRUE(GRAMMAR.ends_with("\n"));
}

// The command job on a tiny model that ranks the pieces of a none answer
// first: greedy under the grammar, it can only spell one of the three
// shapes, and the ranking picks "none" and "destructive" where it may
// choose, and the end over more white space.
TEST(CommandInference, GrammarCompilesInLlamaAndHoldsTheModelToItsShapes) {
  testing::TempDir dir;
  const auto path = dir / "ranked.gguf";
  testing::write_tiny_llama(
      path, {.ranked = {"</s>", "<0x7B>", "<0x22>", "<0x3A>", "<0x2C>", "<0x7D>", "n", "d"}});
  generate::LlamaRunner runner{files::system(), clock::system_shared()};
  ASSERT_TRUE(runner.backend());
  auto loaded = runner.load(path);
  ASSERT_TRUE(loaded) << loaded.error();

  engine::Job job;
  job.id = "command";
  job.system = std::string(ai_commands::COMMAND_SYSTEM);
  job.prompt = "Command: add milk to groceries";
  job.grammar = std::string(GRAMMAR);
  job.max_tokens = 384;
  job.temperature = 0;
  job.threads = 2;
  job.sink = [](const GenerationProgress&) {};
  report::Reporter reporter(job.id, std::chrono::steady_clock::now(),
                            {.files = &files::system(), .clock = &clock::system()});
  report::RunCounters counters;
  auto out = runner.run(job, reporter, counters, std::chrono::steady_clock::now(), 0);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->text, R"({"action":"none","reason":"destructive"})");
  EXPECT_FALSE(out->truncated);
  EXPECT_EQ(shown(parse(out->text, out->truncated)), R"({"action":"none","reason":"destructive"})");
}

}  // namespace
}  // namespace quarl::llm::command
