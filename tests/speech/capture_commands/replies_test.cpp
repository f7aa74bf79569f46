/*
 * Pins the compact JSON of both reply structs to exact strings, so a renamed key, a changed key
 * order or a number written as a string fails here.
 */
#include "speech/capture_commands/replies.h"

#include <gtest/gtest.h>

namespace quarl::capture_commands {
namespace {

TEST(CaptureReplies, WriteEveryKeyWithNullForNoRecording) {
  EXPECT_EQ(json::to_compact(CaptureResult{"One. Two.", 61000}),
            R"({"transcript":"One. Two.","recordedMs":61000})");
  // An absent recordedMs keeps its key.
  EXPECT_EQ(json::to_compact(CaptureResult{"", std::nullopt}),
            R"({"transcript":"","recordedMs":null})");
  EXPECT_EQ(json::to_compact(Transcription{"Hi.", 5000, 812, "ggml-base.en.bin"}),
            R"({"text":"Hi.","audioMs":5000,"elapsedMs":812,"model":"ggml-base.en.bin"})");
}

}  // namespace
}  // namespace quarl::capture_commands
