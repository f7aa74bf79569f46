/*
 * Joins the speech seam to the whisper engine. Loading is handed straight through, while each
 * decoder and each timed decode first gets a new decoding state on the shared engine, so calls on
 * one engine do not share a state. When the state cannot be made, its error is passed on and
 * nothing is decoded.
 */
#include "speech/capture_commands/speech.h"

#include "speech/whisper/engine_decoder.h"

namespace quarl::capture_commands {
namespace {

using whisper::engine::SpeechEngine;

class RealSpeech : public SpeechSeam {
 public:
  std::expected<std::shared_ptr<SpeechEngine>, std::string> load(const std::filesystem::path& model,
                                                                 std::int32_t threads) override {
    return SpeechEngine::load(model, threads);
  }

  std::expected<std::unique_ptr<whisper::Decoder>, std::string> decoder(
      const std::shared_ptr<SpeechEngine>& engine, CancelFlag abort) override {
    auto state = SpeechEngine::new_state(engine, std::move(abort));
    if (!state) return std::unexpected(std::move(state.error()));
    // The state moves into the decoder, so the decoder stays usable after this call returns.
    return std::make_unique<whisper::EngineDecoder>(std::move(*state));
  }
};

}  // namespace

// RealSpeech inherits this body. The state is local and ends with the call.
std::expected<std::vector<RecordedSegment>, std::string> SpeechSeam::segments(
    const std::shared_ptr<SpeechEngine>& engine, CancelFlag abort, std::span<const float> samples,
    std::string_view prompt, std::shared_ptr<std::atomic<std::int32_t>> progress) {
  auto state = SpeechEngine::new_state(engine, std::move(abort));
  if (!state) return std::unexpected(std::move(state.error()));
  return SpeechEngine::transcribe_segments(*state, samples, prompt, std::move(progress));
}

std::shared_ptr<SpeechSeam> speech_engine() { return std::make_shared<RealSpeech>(); }

}  // namespace quarl::capture_commands
