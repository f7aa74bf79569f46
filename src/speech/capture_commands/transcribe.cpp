/*
 * Turns a WAV file into cleaned text. The live engine is obtained first, then one blocking-pool
 * job reads the file, makes a decoder and decodes, while the caller waits. The first step that
 * fails ends the call, with no partial text.
 */
#include "speech/capture_commands/transcribe.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "speech/capture_commands/live.h"
#include "framework/runtime.h"
#include "speech/whisper/text.h"
#include "speech/whisper/wav.h"

namespace quarl::capture_commands {

std::expected<Transcription, std::string> transcribe_wav(const paths::Resolved& models,
                                                         files::Files& files, clock::Clock& clock,
                                                         framework::Runtime& runtime,
                                                         CaptureState& state, std::string path) {
  auto engine = live_engine(models, runtime, files, state);
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The seams are the application's, which outlives the wait below.
  auto done =
      runtime
          .spawn_blocking([speech = state.speech, engine = std::move(*engine),
                           path = std::filesystem::path(std::move(path)),
                           abort = state.transcription_abort, clock = &clock, files = &files] {
            return transcribe_file(*speech, engine, path, abort, *clock, *files);
          })
          .wait();
  // This error means the job itself failed. An error from transcribe_file sits inside *done and is
  // returned with its own wording.
  if (!done) return std::unexpected("the transcription did not finish: " + done.error());
  return std::move(*done);
}

std::expected<Transcription, std::string> transcribe_file(
    SpeechSeam& speech, const std::shared_ptr<whisper::engine::SpeechEngine>& engine,
    const std::filesystem::path& path, CancelFlag abort, clock::Clock& clock, files::Files& files) {
  // Read before the decoder is made, so an unreadable file costs no decoding state.
  auto samples = whisper::wav::read_file(path, files);
  if (!samples) return std::unexpected(std::move(samples.error()));
  auto decoder = speech.decoder(engine, std::move(abort));
  if (!decoder) return std::unexpected(std::move(decoder.error()));

  const auto start = clock.monotonic();
  auto raw = (*decoder)->transcribe(*samples, "", true);
  if (!raw) return std::unexpected(std::move(raw.error()));
  // No prompt was given, so there is no echo of one to filter out.
  std::string text = whisper::text::clean(*raw);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - start);
  // Multiplying before dividing keeps the part below a second: 24,000 samples at a rate of 16,000
  // give 1500 ms, where dividing first would give 1000. A negative elapsed time becomes 0 before
  // the cast, which would otherwise turn it into a huge unsigned number.
  return Transcription{
      .text = std::move(text),
      .audio_ms = samples->size() * 1000 / whisper::wav::SAMPLE_RATE,
      .elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)),
      .model = engine->name()};
}

}  // namespace quarl::capture_commands
