#pragma once
// The live speech engine, loaded from the models folder once per process
// and shared by every capture after.

#include <expected>
#include <memory>
#include <string>

#include "speech/capture_commands/state.h"
#include "speech/whisper/engine.h"

namespace quarl::framework {
class App;
}

namespace quarl::capture_commands {

// The cached engine, else the live model loaded on the blocking pool (the
// cache's lock is not held meanwhile: two starts that both find none both
// load, and the later store wins). Sentences: the models folder's,
// "The transcription model (<file>) has not been downloaded yet - call
// capture_fetch_model first.", "the model load did not finish: <why>", the
// load's own.
std::expected<std::shared_ptr<whisper::engine::SpeechEngine>, std::string> live_engine(
    const framework::App& app, CaptureState& state);

}  // namespace quarl::capture_commands
