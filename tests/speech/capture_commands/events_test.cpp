/*
 * Compares the compact JSON of the capture event payloads with exact strings, so a renamed key,
 * another key order or added white space fails here. Default-built and empty payloads are
 * included, to show that a key is written even when it has nothing to hold.
 */
#include "speech/capture_commands/events.h"

#include <gtest/gtest.h>

namespace quarl::capture_commands {
namespace {

TEST(CaptureEvents, PayloadsWriteEveryKeyInOrder) {
  EXPECT_EQ(json::to_compact(CapturePartial{"hello wor"}), R"({"text":"hello wor"})");
  EXPECT_EQ(json::to_compact(CapturePartial{}), R"({"text":""})");
  // The end time is 2^64 - 1, whose digits would not survive a detour through a double or a signed
  // integer.
  EXPECT_EQ(json::to_compact(CaptureSegment{"Hello world.", 1200, 18446744073709551615ull}),
            R"({"text":"Hello world.","startMs":1200,"endMs":18446744073709551615})");
  EXPECT_EQ(json::to_compact(CaptureRewound{3000, {{"One.", 0, 1500}, {"Two.", 1500, 3000}}}),
            R"({"toMs":3000,"segments":[{"text":"One.","startMs":0,"endMs":1500},)"
            R"({"text":"Two.","startMs":1500,"endMs":3000}]})");
  EXPECT_EQ(json::to_compact(CaptureRewound{0, {}}), R"({"toMs":0,"segments":[]})");
  EXPECT_EQ(json::to_compact(CaptureError{"The microphone \"USB\" went away."}),
            R"({"message":"The microphone \"USB\" went away."})");
  EXPECT_EQ(json::to_compact(RefineProgress{"note-1", 100}), R"({"id":"note-1","percent":100})");
  // A negative percent is written as it stands, not clamped to 0.
  EXPECT_EQ(json::to_compact(RefineProgress{"n", -1}), R"({"id":"n","percent":-1})");
}

}  // namespace
}  // namespace quarl::capture_commands
