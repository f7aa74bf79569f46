#pragma once
// The live speech engine, loaded from the models folder once per process
// and shared by every capture after.

#include <expected>
#include <memory>
#include <string>

#include "files/files.h"
#include "process/paths.h"
#include "speech/capture_commands/state.h"
#include "speech/whisper/engine.h"

namespace quarl::framework {
class Runtime;
}

namespace quarl::capture_commands {

// The cached engine, else the live model in `models` (looked at through
// `files`) loaded on `runtime`'s blocking pool (the cache's lock is not held
// meanwhile: two starts that both find none both load, and the later store
// wins). Sentences: the models folder's, "The transcription model (<file>)
// has not been downloaded yet - call capture_fetch_model first.", "the model
// load did not finish: <why>", the load's own.
std::expected<std::shared_ptr<whisper::engine::SpeechEngine>, std::string> live_engine(
    const paths::Resolved& models, framework::Runtime& runtime, files::Files& files,
    CaptureState& state);

}  // namespace quarl::capture_commands
