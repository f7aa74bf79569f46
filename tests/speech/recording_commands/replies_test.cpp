/*
 * Compares the whole JSON text of the recording replies, so a renamed, reordered or dropped key
 * fails.
 */
#include "speech/recording_commands/replies.h"

#include <gtest/gtest.h>

namespace quarl::recording_commands {
namespace {

TEST(RecordingReplies, WriteEveryKeyInOrder) {
  // As long as a SHA-256 in hex; the literals around it supply the quotes.
  const std::string digest(64, 'a');
  EXPECT_EQ(json::to_compact(RecordingDigest{digest, 44}),
            R"({"sha256":")" + digest + R"(","bytes":44})");
  EXPECT_EQ(json::to_compact(RecordingRemoval{{"a", "b"}, 1024}),
            R"({"removed":["a","b"],"freedBytes":1024})");
  // Nothing removed: the list is there, empty.
  EXPECT_EQ(json::to_compact(RecordingRemoval{}), R"({"removed":[],"freedBytes":0})");
  EXPECT_EQ(json::to_compact(std::optional<RecordingDigest>{}), "null");
}

}  // namespace
}  // namespace quarl::recording_commands
