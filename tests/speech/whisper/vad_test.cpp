// The voice detector hears a frame as voiced only when it stands clearly
// above the quietest of the last 3 s, and above a fixed floor.

#include "speech/whisper/vad.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarl::whisper::vad {
namespace {

std::vector<float> frame(float level) { return std::vector<float>(FRAME_SAMPLES, level); }

bool voiced(Vad& vad, float level) {
  auto f = frame(level);
  return vad.classify(std::span<const float, FRAME_SAMPLES>(f.data(), FRAME_SAMPLES)).voiced;
}

TEST(Vad, LevelIsTheFramesRootMeanSquare) {
  std::vector<float> f(FRAME_SAMPLES);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = i % 2 ? 0.5f : -0.5f;
  Vad vad;
  EXPECT_FLOAT_EQ(vad.classify(std::span<const float, FRAME_SAMPLES>(f)).level, 0.5f);
}

TEST(Vad, VoicedMeansTenDecibelsOverTheRoomAndOverTheFloor) {
  struct Case {
    float room, level;
    bool voiced;
  } cases[] = {
      {0.01f, 0.03f, false},                         // 9.5 dB over the room
      {0.01f, 0.033f, true}, {0.0f, 0.002f, false},  // a silent room: the floor holds
      {0.0f, 0.004f, true},  {0.001f, 0.1f, true},
  };
  for (const auto& c : cases) {
    Vad vad;
    voiced(vad, c.room);
    EXPECT_EQ(voiced(vad, c.level), c.voiced) << c.room << " then " << c.level;
  }
}

TEST(Vad, TheQuietestFrameIsNeverVoiced) {
  Vad vad;
  EXPECT_FALSE(voiced(vad, 0.5f));  // alone, it is the room itself
  EXPECT_FALSE(voiced(vad, 0.001f));
}

TEST(Vad, RemembersTheLastThreeSecondsOnly) {
  Vad vad;
  voiced(vad, 0.001f);
  for (std::size_t i = 1; i < LEVEL_HISTORY; ++i) {
    ASSERT_TRUE(voiced(vad, 0.1f)) << "frame " << i;
  }
  // The quiet frame is now the oldest of 150 and goes: 0.1 is the room.
  EXPECT_FALSE(voiced(vad, 0.1f));
}

TEST(Vad, PrimeRemembersEveryWholeFrameAndNoRest) {
  // Primed with a quiet room, speech is voiced at once.
  Vad quiet_room;
  quiet_room.prime(std::vector<float>(FRAME_SAMPLES * 3, 0.001f));
  EXPECT_TRUE(voiced(quiet_room, 0.1f));

  // A rest shorter than a frame is left out: the room stays unheard.
  Vad only_rest;
  only_rest.prime(std::vector<float>(FRAME_SAMPLES - 1, 0.0f));
  EXPECT_FALSE(voiced(only_rest, 0.1f));

  // Priming fills the same bounded history: one quiet frame, then 150 loud.
  auto primed = frame(0.001f);
  auto loud = std::vector<float>(FRAME_SAMPLES * LEVEL_HISTORY, 0.1f);
  primed.insert(primed.end(), loud.begin(), loud.end());
  Vad adapted;
  adapted.prime(primed);
  EXPECT_FALSE(voiced(adapted, 0.1f));
}

}  // namespace
}  // namespace quarl::whisper::vad
