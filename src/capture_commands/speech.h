#pragma once
// How a capture reaches the speech engine: the live model's load, and the
// decoder each capture's streamer is handed over a loaded engine. The real
// one is whisper.cpp; tests bring one that blocks, fails or counts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "cancel_flag.h"
#include "whisper/decoder.h"
#include "whisper/engine.h"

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
};

// The speech engine itself: SpeechEngine::load, and an EngineDecoder over
// SpeechEngine::new_state.
std::shared_ptr<SpeechSeam> speech_engine();

}  // namespace quarl::capture_commands
