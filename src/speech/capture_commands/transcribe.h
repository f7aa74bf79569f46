#pragma once
// A whole WAV file decoded in one run with the live model, answered as its
// cleaned text with the audio's length, the time the decode took and the
// model's name. Runs beside a live capture on the shared live engine.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "base/cancel_flag.h"
#include "speech/capture_commands/replies.h"
#include "speech/capture_commands/speech.h"
#include "speech/capture_commands/state.h"
#include "clock/clock.h"
#include "files/files.h"
#include "process/paths.h"
#include "speech/whisper/engine.h"

namespace quarl::framework {
class Runtime;
}

namespace quarl::capture_commands {

// The live engine (live_engine's sentences), then transcribe_file on
// `runtime`'s blocking pool over the state's transcription abort flag;
// "the transcription did not finish: <why>" when that task could not end.
std::expected<Transcription, std::string> transcribe_wav(const paths::Resolved& models,
                                                         files::Files& files, clock::Clock& clock,
                                                         framework::Runtime& runtime,
                                                         CaptureState& state, std::string path);

// Reads the file (read_file: a FIFO or a device is refused before it is
// opened), decodes all of it with timestamps and no prompt on a new
// decoding state over `abort`, and cleans the text. elapsedMs runs from
// the decode's start to the end of the clean-up. Sentences: read_file's
// and the engine's.
std::expected<Transcription, std::string> transcribe_file(
    SpeechSeam& speech, const std::shared_ptr<whisper::engine::SpeechEngine>& engine,
    const std::filesystem::path& path, CancelFlag abort, clock::Clock& clock, files::Files& files);

}  // namespace quarl::capture_commands
