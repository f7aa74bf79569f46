#pragma once
// The live-capture commands: the page starts a capture, pushes microphone
// audio again and again, may rewind, and stops (keeping the take as a
// note's recording when asked) or cancels; the exit stops what still runs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "files/files.h"
#include "framework/invoke.h"
#include "process/emit.h"
#include "process/exiting.h"
#include "process/paths.h"
#include "speech/capture_commands/replies.h"
#include "speech/capture_commands/state.h"
#include "speech/system_audio/state.h"

namespace quarl::framework {
class App;
class Runtime;
}  // namespace quarl::framework

namespace quarl::capture_commands {

// Raises refine_cancel, enters "capturing", stops the computer sound, takes
// the live engine and starts a worker that sends its events to the page.
// The capture it replaces is cancelled in the background. A failure leaves
// a running capture as it was. Once the exit has begun, the start ends
// cancelled: "The capture was cancelled: the application is closing.", its
// worker, if one was started, joined. The worker, which the state keeps,
// sends its events by `emit`, which holds no application; the engine loads
// and the replaced capture is cancelled on `runtime`; `latch` tells whether
// the exit has begun.
std::expected<void, std::string> capture_start(const paths::Resolved& models, files::Files& files,
                                               process::Emit emit, framework::Runtime& runtime,
                                               const process::ExitLatch& latch, CaptureState& state,
                                               system_audio::SystemAudio& feed);

// The request's body: raw little-endian f32 samples, or a JSON object whose
// "pcm" holds them in strict base64. Mixed with the computer sound, then
// handed to the running capture's worker.
std::expected<void, std::string> capture_push(CaptureState& state, system_audio::SystemAudio& feed,
                                              const framework::Payload& payload);

// Ends the capture (always first, so a bad `record_as` still ends it) and
// answers its transcript; with `record_as` and audio taken, writes or
// appends the take to recordings/<record_as>.wav and answers its length.
std::expected<CaptureResult, std::string> capture_stop(
    const paths::Resolved& recordings, files::Files& files, framework::Runtime& runtime,
    CaptureState& state, system_audio::SystemAudio& feed, std::optional<std::string> record_as,
    std::optional<bool> append);

// Ends the capture and throws it away; none running is success.
std::expected<void, std::string> capture_cancel(framework::Runtime& runtime, CaptureState& state,
                                                system_audio::SystemAudio& feed);

// Asks the worker to rewind to `to_ms` and waits, at most the state's
// rewind wait, until it has (its "capture://rewound" is then sent).
std::expected<void, std::string> capture_rewind(CaptureState& state, std::uint64_t to_ms);

// The exit step: resets the computer sound, stops a better-words pass and
// every WAV transcription (their flags raised), then cancels and joins, on
// the calling thread, the running capture and every replaced one still
// ending. Either may be none (a start that failed before registering it):
// nothing is done with it.
void shutdown(CaptureState* state, system_audio::SystemAudio* feed);

}  // namespace quarl::capture_commands
