// The bounds of one real take, each at its edge: the page's recording is
// kept or refused with the sentence it shows.
#include "library/commands/check_recording.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarl::library {
namespace {

// Runs check_recording over hand-made takes and compares one string: the word "kept", or the exact
// sentence of the refusal. Folding both outcomes into that string lets a take kept by mistake show
// up as a plain mismatch. The phrase list is built by count and the long texts by number of
// repeats, so a case can stand exactly on a bound and another just past it.
std::string refusal(std::int64_t length, std::vector<RecordedSegment> segments) {
  auto checked = check_recording(length, std::move(segments));
  return checked ? "kept" : checked.error();
}

std::vector<RecordedSegment> phrases(std::size_t n) {
  return std::vector<RecordedSegment>(n, RecordedSegment{.text = "a", .start_ms = 1, .end_ms = 2});
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CheckRecording, LengthIsADayAtMost) {
  EXPECT_EQ(refusal(0, {}), "kept");
  EXPECT_EQ(refusal(86'400'000, {}), "kept");
  EXPECT_EQ(refusal(86'400'001, {}), "a recording of 86400001 ms is not a length");
  EXPECT_EQ(refusal(-1, {}), "a recording of -1 ms is not a length");
  // The smallest 64-bit value has no positive counterpart, so a message built by flipping the sign
  // would overflow here.
  EXPECT_EQ(refusal(std::numeric_limits<std::int64_t>::min(), {}),
            "a recording of -9223372036854775808 ms is not a length");
  // The length is checked before the phrases.
  EXPECT_EQ(refusal(-1, phrases(20'001)), "a recording of -1 ms is not a length");
}

TEST(CheckRecording, AtMostTwentyThousandPhrases) {
  EXPECT_EQ(refusal(10, phrases(20'000)), "kept");
  EXPECT_EQ(refusal(10, phrases(20'001)), "20001 segments is more than a recording can have");
}

TEST(CheckRecording, ThePhraseThatFailsFirstDecidesItsTimesBeforeItsText) {
  EXPECT_EQ(refusal(10, {{"same", 5, 5}}), "kept");
  // Segments 2 and 3 both run backwards. The answer names 2, counted from zero, so the first
  // failure decides.
  EXPECT_EQ(refusal(10, {{"a", 0, 1}, {"b", 1, 2}, {"c", 3, 2}, {"d", 9, 1}}),
            "segment 2 ends before it starts");
  const std::string too_long = repeated("x", 10'001);
  EXPECT_EQ(refusal(10, {{too_long, 0, 1}, {"b", 3, 2}}), "segment 0 is too long to be one phrase");
  EXPECT_EQ(refusal(10, {{"a", 0, 1}, {too_long, 3, 2}}), "segment 1 ends before it starts");
}

TEST(CheckRecording, APhrasesLengthIsCountedInCharactersNotBytes) {
  EXPECT_EQ(refusal(10, {{repeated("x", 10'000), 0, 1}}), "kept");
  EXPECT_EQ(refusal(10, {{repeated("\xC3\xA9", 10'000), 0, 1}}), "kept");  // 20,000 bytes
  // Each piece is one character of four bytes, which UTF-16 holds as two units, so a count in
  // bytes or in UTF-16 units would refuse this text.
  EXPECT_EQ(refusal(10, {{repeated("\xF0\x9F\x8E\xA4", 10'000), 0, 1}}), "kept");
  EXPECT_EQ(refusal(10, {{repeated("\xC3\xA9", 10'001), 0, 1}}),
            "segment 0 is too long to be one phrase");
}

TEST(CheckRecording, AnswersThePhrasesAsGivenWithTheLength) {
  std::vector<RecordedSegment> given{{"one", 0, 4}, {"two", 4, 9}};
  auto checked = check_recording(9, given);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, (library::Recording{.length_ms = 9, .segments = given}));
}

}  // namespace
}  // namespace quarl::library
