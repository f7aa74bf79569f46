/*
 * Reduces each frame to one loudness number, keeps these in a ring and judges a frame against the
 * ring's minimum; priming fills the same ring without judging.
 */
#include "speech/whisper/vad.h"

#include <algorithm>
#include <cmath>

namespace quarl::whisper::vad {

float level_of(std::span<const float, FRAME_SAMPLES> frame) {
  float squares = 0.0f;
  for (float s : frame) squares += s * s;
  return std::sqrt(squares / static_cast<float>(FRAME_SAMPLES));
}

Classification Vad::classify(std::span<const float, FRAME_SAMPLES> frame) {
  float level = level_of(frame);
  remember(level);
  // Only the first count_ slots are searched, since the zeros in unfilled ones would pull the room
  // down to 0.
  float room = *std::min_element(levels_.begin(), levels_.begin() + count_);
  return {level > std::max(room * VOICED_OVER_ROOM, VOICED_FLOOR), level};
}

void Vad::prime(std::span<const float> samples) {
  for (std::size_t at = 0; at + FRAME_SAMPLES <= samples.size(); at += FRAME_SAMPLES) {
    remember(level_of(samples.subspan(at).first<FRAME_SAMPLES>()));
  }
}

void Vad::remember(float level) {
  if (count_ < LEVEL_HISTORY) {
    levels_[count_++] = level;
    return;
  }
  // Slot 0 was filled first, so the 151st level replaces it and oldest_ moves to 1.
  levels_[oldest_] = level;
  oldest_ = (oldest_ + 1) % LEVEL_HISTORY;
}

}  // namespace quarl::whisper::vad
