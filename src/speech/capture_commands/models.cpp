#include "speech/capture_commands/models.h"

#include "framework/app.h"
#include "models/model_downloads/fetch.h"
#include "models/model_files/presence.h"
#include "app/paths.h"

namespace quarl::capture_commands {

namespace {

std::expected<model_files::ModelStatus, std::string> fetch(const framework::App& app,
                                                           framework::Gate& gate,
                                                           const model_files::ModelSpec& spec,
                                                           std::string event,
                                                           const CaptureState& state) {
  auto folder = paths::models_dir(app.path());
  if (!folder) return std::unexpected(folder.error());
  return model_downloads::fetch(
      app, gate,
      {spec, std::move(event), std::nullopt, *folder, state.model_server, state.speech_model_hub});
}

}  // namespace

model_files::ModelStatus capture_model_status(const framework::App& app) {
  const auto* state = app.state<CaptureState>();
  return model_files::models_dir_status(app.path(), state ? state->active : whisper::model::ACTIVE);
}

model_files::ModelStatus capture_refine_model_status(const framework::App& app) {
  const auto* state = app.state<CaptureState>();
  return model_files::models_dir_status(app.path(), state ? state->refine : whisper::model::REFINE);
}

std::expected<model_files::ModelStatus, std::string> capture_fetch_model(const framework::App& app,
                                                                         CaptureState& state) {
  return fetch(app, state.fetching, state.active, "capture://model-progress", state);
}

std::expected<model_files::ModelStatus, std::string> capture_fetch_refine_model(
    const framework::App& app, CaptureState& state) {
  return fetch(app, state.fetching_refine, state.refine, "capture://refine-model-progress", state);
}

}  // namespace quarl::capture_commands
