/*
 * Reports on, downloads and tidies up after the two speech models, which share the same code and
 * differ in the spec, gate and progress event taken from the state or named here. The status calls
 * and the fetch calls each go through one helper that deals with a models folder that could not be
 * resolved. The clean-up takes the same gates as the downloads.
 */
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

std::expected<model_files::ModelStatus, std::string> fetch(
    const model_downloads::FetchSeams& seams, const paths::Resolved& models, framework::Gate& gate,
    const model_files::ModelSpec& spec, std::string event, const CaptureState& state) {
  // A folder error is answered before the gate or the network is used.
  if (!models) return std::unexpected(models.error());
  return model_downloads::fetch(
      seams, gate,
      {spec, std::move(event), std::nullopt, *models, state.model_server, state.speech_model_hub});
}

model_files::ModelStatus status_in(const paths::Resolved& models,
                                   const model_files::ModelSpec& spec, files::Files& files) {
  // The file name and byte count still come from the spec, so the caller can tell which model is
  // absent and how big it is.
  if (!models) return {false, std::string(spec.file), "", spec.bytes};
  return model_files::status(*models, spec, files);
}

}  // namespace

model_files::ModelStatus capture_model_status(const paths::Resolved& models, files::Files& files,
                                              const CaptureState& state) {
  return status_in(models, state.active, files);
}

model_files::ModelStatus capture_refine_model_status(const paths::Resolved& models,
                                                     files::Files& files,
                                                     const CaptureState& state) {
  return status_in(models, state.refine, files);
}

std::expected<model_files::ModelStatus, std::string> capture_fetch_model(
    const paths::Resolved& models, files::Files& files, clock::Clock& clock, process::Emit emit,
    framework::Runtime& runtime, const model_downloads::ManifestMirrors& manifest,
    CaptureState& state) {
  return fetch({runtime, std::move(emit), files, clock, manifest}, models, state.fetching,
               state.active, "capture://model-progress", state);
}

// This download has its own gate, so it neither waits for nor refuses because of a fetch of the
// other model.
std::expected<model_files::ModelStatus, std::string> capture_fetch_refine_model(
    const paths::Resolved& models, files::Files& files, clock::Clock& clock, process::Emit emit,
    framework::Runtime& runtime, const model_downloads::ManifestMirrors& manifest,
    CaptureState& state) {
  return fetch({runtime, std::move(emit), files, clock, manifest}, models, state.fetching_refine,
               state.refine, "capture://refine-model-progress", state);
}

void remove_stale_parts(const paths::Resolved& folder, CaptureState& state, files::Files& files) {
  if (!folder) return;
  const std::pair<framework::Gate*, const model_files::ModelSpec*> models[] = {
      {&state.fetching, &state.active}, {&state.fetching_refine, &state.refine}};
  // Each gate is held for one pass only. A spec file named "a.bin" has "a.bin.part" removed, and a
  // failed removal is ignored so that the other model still gets its turn.
  for (const auto& [gate, spec] : models) {
    // Held while the part file goes, so no download can start on it.
    const auto held = gate->try_lock();
    // A gate that is taken means a download may be writing that part file, so it is skipped
    // without waiting.
    if (!held) continue;
    (void)files::remove_if_present(files, *folder / (std::string(spec->file) + ".part"));
  }
}

}  // namespace quarl::capture_commands
