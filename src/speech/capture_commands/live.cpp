#include "speech/capture_commands/live.h"

#include "base/mutex.h"
#include "framework/runtime.h"
#include "models/model_files/presence.h"

namespace quarl::capture_commands {

using whisper::engine::SpeechEngine;

std::expected<std::shared_ptr<SpeechEngine>, std::string> live_engine(const paths::Resolved& models,
                                                                      framework::Runtime& runtime,
                                                                      files::Files& files,
                                                                      CaptureState& state) {
  {
    base::MutexLock lock(state.live_mutex);
    if (state.live) return state.live;
  }
  if (!models) return std::unexpected(models.error());
  const std::filesystem::path& folder = *models;
  const auto spec = state.active;
  if (!model_files::status(folder, spec, files).present) {
    return std::unexpected("The transcription model (" + std::string(spec.file) +
                           ") has not been downloaded yet - call capture_fetch_model first.");
  }
  auto loaded = runtime
                    .spawn_blocking([seam = state.speech, path = folder / spec.file] {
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
