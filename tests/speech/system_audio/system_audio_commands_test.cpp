// The computer-sound commands as the page meets them: this platform
// refuses to record the computer's sound, and the feed stays idle.
#include <gtest/gtest.h>

#include "support/command_fixture.h"
#include "support/system_audio_feed.h"

namespace quarl::system_audio {
namespace {

using framework::testing::Harness;
using framework::testing::shown;
using system_audio::SystemAudio;

TEST(SystemAudioCommands, StartIsRefusedAndTheStatusStaysIdle) {
  Harness h(testing::surface(true));
  // Stopping before anything was started is no error; the reply is a plain null.
  EXPECT_EQ(shown(h.invoke("system_audio_stop")), "ok: null");
  // The refusal travels inside an ok reply, so a caller has to look at capturing and reason
  // instead of waiting for an error.
  EXPECT_EQ(
      shown(h.invoke("system_audio_start")),
      R"(ok: {"capturing":false,"reason":"Only the Mac app can record the computer's sound."})");
  EXPECT_EQ(shown(h.invoke("system_audio_status")), R"(ok: {"capturing":false,"heard":false})");
  EXPECT_EQ(
      shown(h.invoke("system_audio_available")),
      R"(ok: {"supported":false,"reason":"Only the Mac app can record the computer's sound."})");
}

TEST(SystemAudioCommands, StartLeavesTheFeedAloneAndStopResetsAllButHeard) {
  Harness h(testing::surface(true));
  // The commands below act on this same object, so what is set here shows in their replies.
  SystemAudio& feed = *h.app().state<SystemAudio>();
  // Start is refused here, so the capturing state has to be set by hand.
  SystemAudio::TestFeed::set_capturing(feed, true);
  SystemAudio::TestFeed::set_heard(feed, true);
  const float samples[] = {0.1f, 0.2f, 0.3f};
  SystemAudio::TestFeed::queue(feed, samples);

  EXPECT_EQ(
      shown(h.invoke("system_audio_start")),
      R"(ok: {"capturing":false,"reason":"Only the Mac app can record the computer's sound."})");
  EXPECT_EQ(shown(h.invoke("system_audio_status")), R"(ok: {"capturing":true,"heard":true})");
  // A refused start must not drop what is already queued: all three samples are still there.
  EXPECT_EQ(SystemAudio::TestFeed::queued(feed), 3u);

  EXPECT_EQ(shown(h.invoke("system_audio_stop")), "ok: null");
  // Stop clears the capture flag and the queue, but heard outlives it.
  EXPECT_EQ(shown(h.invoke("system_audio_status")), R"(ok: {"capturing":false,"heard":true})");
  EXPECT_EQ(SystemAudio::TestFeed::queued(feed), 0u);
}

}  // namespace
}  // namespace quarl::system_audio
