#pragma once
// Synthetic capture audio for streamer tests: runs of 20 ms frames at one
// loudness, fed as the capture worker feeds it (appended to the take as
// 16-bit PCM, then pushed, then a step).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "library/store/note.h"
#include "speech/whisper/stream.h"
#include "speech/whisper/wav.h"

namespace quarl::testing {

// A 440 Hz tone at 16 kHz.
inline std::vector<float> tone(std::size_t samples) {
  std::vector<float> s(samples);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  return s;
}

// A take file's bytes: `n` samples, each the two bytes `v`.
inline std::string take(std::size_t n, char v) {
  return whisper::wav::take_header(n * 2) + std::string(n * 2, v);
}

// Frame levels that the detector hears as quiet and as speech.
inline constexpr float QUIET = 0.001f;
inline constexpr float SPEECH = 0.1f;

// `ms` milliseconds of constant samples at `level` (whose RMS is `level`).
inline std::vector<float> audio(float level, std::size_t ms) {
  return std::vector<float>(ms * 16, level);
}

// The pieces one after the other.
inline std::vector<float> join(std::initializer_list<std::vector<float>> pieces) {
  std::vector<float> all;
  for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline std::vector<std::int16_t> as_pcm(const std::vector<float>& samples) {
  std::vector<std::int16_t> pcm;
  pcm.reserve(samples.size());
  for (float s : samples) pcm.push_back(static_cast<std::int16_t>(std::lround(s * 32767.0f)));
  return pcm;
}

// Appends to the take, then pushes, in one piece.
inline void feed(whisper::stream::Streamer& streamer, const std::vector<float>& samples) {
  auto pcm = as_pcm(samples);
  streamer.take().insert(streamer.take().end(), pcm.begin(), pcm.end());
  streamer.push(samples);
}

// The worker's pace: 100 ms pieces with a step after each; answers the
// events in order and stops at the first failure, which it records.
inline std::vector<whisper::stream::StreamEvent> feed_stepping(whisper::stream::Streamer& streamer,
                                                               const std::vector<float>& samples,
                                                               std::string* failure = nullptr) {
  std::vector<whisper::stream::StreamEvent> events;
  constexpr std::size_t PIECE = 1'600;
  for (std::size_t at = 0; at < samples.size(); at += PIECE) {
    std::size_t end = std::min(samples.size(), at + PIECE);
    feed(streamer, std::vector<float>(samples.begin() + at, samples.begin() + end));
    auto stepped = streamer.step();
    if (!stepped) {
      if (failure) *failure = stepped.error();
      break;
    }
    events.insert(events.end(), stepped->begin(), stepped->end());
  }
  return events;
}

inline std::vector<RecordedSegment> segments_of(
    const std::vector<whisper::stream::StreamEvent>& events) {
  std::vector<RecordedSegment> found;
  for (const auto& e : events) {
    if (auto* s = std::get_if<whisper::stream::Segment>(&e)) found.push_back(*s);
  }
  return found;
}

}  // namespace quarl::testing
