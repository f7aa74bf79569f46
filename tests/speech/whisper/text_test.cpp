#include "speech/whisper/text.h"

#include <unicode/locid.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quarl::whisper::text {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::string ABC = std::string(CUE_VOCABULARY_A) + " " + std::string(CUE_VOCABULARY_B) + " " +
                        std::string(CUE_VOCABULARY_C);

TEST(Tail, KeepsTheLastCharactersLessAWordCutInTwo) {
  // 40 words of five characters: "w\u00e9rd " is 5 characters in 6 bytes,
  // so counting bytes instead of characters cuts elsewhere.
  const std::string words = repeat("w\xC3\xA9rd ", 40);  // 200 characters
  struct Case {
    std::string text;
    std::string tail;
  } cases[] = {
      {words, words},
      {"  \xC2\xA0" + words.substr(0, words.size() - 18), words.substr(0, words.size() - 18)},
      {"xy " + words, words},                 // the cut falls after white space
      {"x" + words, words.substr(6)},         // "xwérd" is cut, so its rest goes
      {"pre" + repeat("\xC3\xA9", 200), ""},  // no white space in the last 200
      {"abc " + repeat("\xC3\xA9", 199), repeat("\xC3\xA9", 199)},  // the cut falls on white space
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tail(c.text, PROMPT_TAIL_CHARS), c.tail) << c.text;
  EXPECT_EQ(tail("ab cd", 0), "");
  EXPECT_EQ(tail("ab cd", 3), "cd");
}

TEST(Prompt, TakesOneOfThreeFormsByTheTail) {
  const std::string A(CUE_VOCABULARY_A);
  struct Case {
    std::string committed;
    std::string prompt;
  } cases[] = {
      {"", ABC},
      {"   ", ABC},
      {"Buy milk.", ABC + " Buy milk."},
      {"Really!", ABC + " Really!"},
      {" Is it? \n", ABC + " Is it? \n"},  // trailing white space goes in as it is
      {"Buy milk and", A + " Buy milk and"},
      {"Buy milk,", A + " Buy milk,"},
      {"xyz" + repeat("\xC3\xA9", 200) + ".", ABC},  // the tail is empty
  };
  for (const Case& c : cases) EXPECT_EQ(prompt(c.committed, PROMPT_TAIL_CHARS), c.prompt);
  EXPECT_EQ(prompt("x " + repeat("a", 300) + " last one.", PROMPT_TAIL_CHARS), ABC + " last one.");
}

TEST(Clean, LeavesPlainWords) {
  struct Case {
    std::string decoded;
    std::string cleaned;
  } cases[] = {
      {" Hello [MUSIC] world \xE2\x99\xAA\xE2\x99\xAB again", "Hello world again"},
      {"(laughs) yes", "yes"},
      {"before (unclosed and the rest", "before"},
      {"[nested (x] y) z", "z"},  // one counter for both kinds
      {"a) b]] c", "a b c"},      // a close at depth 0 stays at 0
      {"x[a\nb]y", "x y"},        // a control is a space inside brackets too
      {"one\ttwo\x01three\xC2\x80"
       "four",
       "one two three four"},
      {"hello , world .", "hello, world."},
      {"time : now ; ok ! really ?", "time: now; ok! really?"},
      {", first", ", first"},
      {"...", ""},
      {" ?! , ", ""},
      {"[BLANK_AUDIO]", ""},
      {"\xE2\x99\xAA \xE2\x99\xAA", ""},
      {"42", "42"},
      {"\xC2\xBD", "\xC2\xBD"},  // "½": Numeric, not a letter
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clean(c.decoded), c.cleaned) << c.decoded;
}

TEST(Sentences, EndAfterClosingMarksFollowedByWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string_view> sentences;
  } cases[] = {
      {"3.5 litres.", {"3.5 litres."}},
      {"  One.  Two!? three  ", {"One.", "Two!?", "three"}},
      {"Wait... what?", {"Wait...", "what?"}},
      {"a.b. c", {"a.b.", "c"}},
      {"end.\xE3\x80\x80next", {"end.", "next"}},
      {"", {}},
      {" \n ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sentences(c.text), c.sentences) << c.text;
}

TEST(DropEcho, DropsRunsOfThreeCuesOrMore) {
  struct Case {
    std::string cleaned;
    std::string filtered;
  } cases[] = {
      {"Title. Heading. Quote. The meeting is at noon.", "The meeting is at noon."},
      {"TITLE! heading? Bold, end bold. Hi.", "Hi."},
      {"Hi.  Title. Quote. Divider.   Bye", "Hi. Bye"},
      {"Subheading. Title. Maths.", ""},  // B's cues count with A's
      {std::string(CUE_VOCABULARY_A), ""},
      {ABC, std::string(CUE_VOCABULARY_C)},
      // Left byte for byte: runs shorter than three, spacing and all.
      {"Title. Heading.   The meeting.", "Title. Heading.   The meeting."},
      {"Title.\tThe meeting.  Quote. ", "Title.\tThe meeting.  Quote. "},
      {"Bold end bold. Title. Quote. Hi.", "Bold end bold. Title. Quote. Hi."},  // no comma
      {"Scratch that. Scratch that. Scratch that. Never mind. Hey Pellow. No wait.",
       "Scratch that. Scratch that. Scratch that. Never mind. Hey Pellow. No wait."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(drop_echo(c.cleaned), c.filtered) << c.cleaned;
}

TEST(DropEcho, CuesDoNotDependOnTheDefaultLocale) {
  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  // In Turkish "I" lowers to a dotless "ı", so these would miss the cues.
  const std::string filtered = drop_echo("TITLE! ITALICS, END ITALICS. INFO BOX? Hi.");
  icu::Locale::setDefault(before, status);
  EXPECT_EQ(filtered, "Hi.");
}

}  // namespace
}  // namespace quarl::whisper::text
