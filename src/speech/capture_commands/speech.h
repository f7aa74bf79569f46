#pragma once
// How a capture reaches the speech engine: the live model's load, the
// decoder each capture's streamer (and each WAV transcription) is handed
// over a loaded engine, and the timed decode of the better-words pass. The
// real one is whisper.cpp; tests bring one that blocks, fails or counts.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_flag.h"
#include "process/recorded_segment.h"
#include "speech/whisper/decoder.h"
#include "speech/whisper/engine.h"

namespace quarl::capture_commands {

class SpeechSeam {
 public:
  virtual ~SpeechSeam() = default;

  // Loads the model file, with `threads` decoding threads; or the load's
  // sentence.
  virtual std::expected<std::shared_ptr<whisper::engine::SpeechEngine>, std::string> load(
      const std::filesystem::path& model, std::int32_t threads) = 0;

  // A decoder on a new decoding state of `engine`, whose decodes stop early
  // while `abort` is raised; or the sentence of the state that could not
  // be made.
  virtual std::expected<std::unique_ptr<whisper::Decoder>, std::string> decoder(
      const std::shared_ptr<whisper::engine::SpeechEngine>& engine, CancelFlag abort) = 0;

  // The timed phrases of `samples`, decoded with `prompt` on a new decoding
  // state of `engine` that stops early while `abort` is raised, whisper's
  // progress percentages stored in `progress` as it goes; or the sentence
  // of the state or the decode. The speech engine's transcribe_segments
  // unless a seam says otherwise.
  virtual std::expected<std::vector<RecordedSegment>, std::string> segments(
      const std::shared_ptr<whisper::engine::SpeechEngine>& engine, CancelFlag abort,
      std::span<const float> samples, std::string_view prompt,
      std::shared_ptr<std::atomic<std::int32_t>> progress);
};

// The speech engine itself: SpeechEngine::load, an EngineDecoder over
// SpeechEngine::new_state, and transcribe_segments.
std::shared_ptr<SpeechSeam> speech_engine();

}  // namespace quarl::capture_commands
