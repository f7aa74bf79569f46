/*
 * Answers the engine held in the state, or else checks that the model file is there, loads it and
 * stores it for later calls. Every failure returns before the store, so the next call simply tries
 * again.
 */
#include "speech/capture_commands/live.h"

#include "base/mutex.h"
#include "framework/app.h"
#include "models/model_files/presence.h"
#include "process/paths.h"

namespace quarl::capture_commands {

using whisper::engine::SpeechEngine;

std::expected<std::shared_ptr<SpeechEngine>, std::string> live_engine(const framework::App& app,
                                                                      CaptureState& state) {
  {
    base::MutexLock lock(state.live_mutex);
    if (state.live) return state.live;
  }
  auto folder = paths::models_dir(app.path());
  if (!folder) return std::unexpected(folder.error());
  const auto spec = state.active;
  if (!model_files::status(*folder, spec, files::system()).present) {
    return std::unexpected("The transcription model (" + std::string(spec.file) +
                           ") has not been downloaded yet - call capture_fetch_model first.");
  }
  // The calling thread blocks until the job ends. The outer result says whether the job finished,
  // the inner one whether the load itself worked, so both are checked before the engine is taken
  // out.
  auto loaded = app.runtime()
                    .spawn_blocking([seam = state.speech, path = *folder / spec.file] {
                      return seam->load(path, whisper::engine::decoding_threads());
                    })
                    .wait();
  if (!loaded) return std::unexpected("the model load did not finish: " + loaded.error());
  if (!*loaded) return std::unexpected(std::move(loaded->error()));
  std::shared_ptr<SpeechEngine> engine = std::move(**loaded);
  {
    base::MutexLock lock(state.live_mutex);
    state.live = engine;
  }
  return engine;
}

}  // namespace quarl::capture_commands
