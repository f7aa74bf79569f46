/*
 * Compares the whole JSON text of the computer-sound replies, so a renamed, reordered or dropped
 * key fails; a reason that is not set must still appear, as null.
 */
#include "speech/system_audio/replies.h"

#include <gtest/gtest.h>

namespace quarl::system_audio {
namespace {

TEST(SystemAudioReplies, WriteEveryKeyWithNullForNoReason) {
  EXPECT_EQ(
      json::to_compact(AudioSupport{false, "Only the Mac app can record the computer's sound."}),
      R"({"supported":false,"reason":"Only the Mac app can record the computer's sound."})");
  EXPECT_EQ(json::to_compact(AudioSupport{true, std::nullopt}),
            R"({"supported":true,"reason":null})");
  // The two flags differ, so swapped fields would show in the text.
  EXPECT_EQ(json::to_compact(AudioStatus{false, true}), R"({"capturing":false,"heard":true})");
  EXPECT_EQ(json::to_compact(AudioStart{true, std::nullopt}),
            R"({"capturing":true,"reason":null})");
  EXPECT_EQ(json::to_compact(AudioStart{false, "no"}), R"({"capturing":false,"reason":"no"})");
}

}  // namespace
}  // namespace quarl::system_audio
