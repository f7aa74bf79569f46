#pragma once
// The energy voice detector: it hears speech where a 20 ms frame is clearly
// louder than the quietest frame of the last 3 s, so it follows the room's
// own noise rather than a fixed level.

#include <array>
#include <cstddef>
#include <span>

namespace quarl::whisper::vad {

// One frame: 320 samples of 16 kHz audio, 20 ms.
inline constexpr std::size_t FRAME_SAMPLES = 320;
// The frame levels the detector remembers: the last 3 s.
inline constexpr std::size_t LEVEL_HISTORY = 150;
// A voiced frame is louder than the room by this factor (10 dB) ...
inline constexpr float VOICED_OVER_ROOM = 3.16f;
// ... and never quieter than this (about -50 dBFS), so a silent room does
// not make every breath speech.
inline constexpr float VOICED_FLOOR = 0.003f;

struct Classification {
  bool voiced = false;
  float level = 0.0f;  // the frame's root mean square
};

// The root mean square of one frame, summed in single precision.
float level_of(std::span<const float, FRAME_SAMPLES> frame);

class Vad {
 public:
  // Remembers the frame's level, forgetting the oldest of a full history,
  // and tells whether it is voiced: its level strictly over
  // max(room x VOICED_OVER_ROOM, VOICED_FLOOR), where the room is the
  // smallest remembered level, the new one included. So a frame that is
  // itself the quietest is never voiced.
  Classification classify(std::span<const float, FRAME_SAMPLES> frame);

  // Remembers the level of every whole frame of `samples`, in order; a
  // shorter rest at the end is left out.
  void prime(std::span<const float> samples);

 private:
  void remember(float level);

  std::array<float, LEVEL_HISTORY> levels_{};
  std::size_t count_ = 0;   // levels remembered, at most LEVEL_HISTORY
  std::size_t oldest_ = 0;  // where the oldest sits once the ring is full
};

}  // namespace quarl::whisper::vad
