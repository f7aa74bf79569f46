#pragma once
// The decoder of a live capture: the speech engine on the capture's own
// decoding state, whose abort flag stops a decode in progress.

#include <utility>

#include "speech/whisper/decoder.h"
#include "speech/whisper/engine.h"

namespace quarl::whisper {

class EngineDecoder : public Decoder {
 public:
  explicit EngineDecoder(engine::DecodingState state) : state_(std::move(state)) {}

  std::expected<std::string, std::string> transcribe(std::span<const float> window,
                                                     std::string_view prompt,
                                                     bool timestamps) override {
    return engine::SpeechEngine::transcribe_text(state_, window, prompt, timestamps);
  }

 private:
  engine::DecodingState state_;
};

}  // namespace quarl::whisper
