#include "speech/capture_commands/models.h"

#include <string>
#include <utility>

#include "files/ops.h"
#include "framework/app.h"
#include "models/model_downloads/fetch.h"
#include "models/model_files/presence.h"
#include "process/paths.h"

namespace quarl::capture_commands {

namespace {

std::expected<model_files::ModelStatus, std::string> fetch(const framework::App& app,
                                                           framework::Gate& gate,
                                                           const model_files::ModelSpec& spec,
                                                           std::string event,
                                                           const CaptureState& state) {
  auto folder = paths::models_dir(app.path());
  if (!folder) return std::unexpected(folder.error());
  static const model_downloads::ManifestMirrors none{};
  const auto* manifest = app.state<model_downloads::ManifestMirrors>();
  return model_downloads::fetch(
      {app.runtime(),
       [app](std::string e, std::string p) { return app.emit(std::move(e), std::move(p)); },
       files::system(), manifest ? *manifest : none},
      gate,
      {spec, std::move(event), std::nullopt, *folder, state.model_server, state.speech_model_hub});
}

}  // namespace

model_files::ModelStatus capture_model_status(const framework::App& app) {
  const auto* state = app.state<CaptureState>();
  return model_files::models_dir_status(app.path(), state ? state->active : whisper::model::ACTIVE,
                                        files::system());
}

model_files::ModelStatus capture_refine_model_status(const framework::App& app) {
  const auto* state = app.state<CaptureState>();
  return model_files::models_dir_status(app.path(), state ? state->refine : whisper::model::REFINE,
                                        files::system());
}

std::expected<model_files::ModelStatus, std::string> capture_fetch_model(const framework::App& app,
                                                                         CaptureState& state) {
  return fetch(app, state.fetching, state.active, "capture://model-progress", state);
}

std::expected<model_files::ModelStatus, std::string> capture_fetch_refine_model(
    const framework::App& app, CaptureState& state) {
  return fetch(app, state.fetching_refine, state.refine, "capture://refine-model-progress", state);
}

void remove_stale_parts(const framework::App& app, CaptureState& state) {
  auto folder = paths::models_dir(app.path());
  if (!folder) return;
  const std::pair<framework::Gate*, const model_files::ModelSpec*> models[] = {
      {&state.fetching, &state.active}, {&state.fetching_refine, &state.refine}};
  for (const auto& [gate, spec] : models) {
    // Held while the part file goes, so no download can start on it.
    const auto held = gate->try_lock();
    if (!held) continue;
    (void)files::remove_if_present(*state.files, *folder / (std::string(spec->file) + ".part"));
  }
}

}  // namespace quarl::capture_commands
