// The streaming transcriber on the real speech engine and the tiny model,
// which reads "x" in any audio.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/note_printing.h"
#include "support/speech_audio.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "speech/whisper/engine.h"
#include "speech/whisper/engine_decoder.h"
#include "speech/whisper/stream.h"

namespace quarl::whisper::stream {
namespace {

using testing::audio;
using testing::join;
using testing::QUIET;
using testing::SPEECH;

TEST(StreamerOnTheEngine, OnePhraseIsCommittedWithTheModelsText) {
  testing::TempDir dir;
  testing::write_tiny_whisper(dir / "tiny.bin");
  auto engine = engine::SpeechEngine::load(dir / "tiny.bin", 2);
  // ASSERT rather than EXPECT, since the dereference of engine below is undefined when the load
  // failed.
  ASSERT_TRUE(engine) << engine.error();
  auto state = engine::SpeechEngine::new_state(*engine, CancelFlag{});
  ASSERT_TRUE(state) << state.error();
  // The decoder takes over the state, so *state is moved-from after this line.
  Streamer streamer(std::make_unique<EngineDecoder>(std::move(*state)));

  auto events = testing::feed_stepping(
      streamer, join({audio(QUIET, 500), audio(SPEECH, 2000), audio(QUIET, 1500)}));
  auto rest = streamer.finish();
  ASSERT_TRUE(rest) << rest.error();
  // Steps and finish are checked as one list, so a phrase committed a second time at finish would
  // fail the comparison.
  events.insert(events.end(), rest->begin(), rest->end());
  // The phrase starts at 0, taking in the leading quiet, and ends 300 ms into the pause: 500 +
  // 2000 + 300 = 2800.
  EXPECT_EQ(testing::segments_of(events),
            (std::vector<RecordedSegment>{{testing::TINY_WHISPER_TEXT, 0, 2800}}));
}

}  // namespace
}  // namespace quarl::whisper::stream
