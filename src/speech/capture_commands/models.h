#pragma once
// The four speech-model commands: whether each model is in place (answered
// on the dispatch, never an error, under no gate) and its download.

#include <expected>
#include <string>

#include "clock/clock.h"
#include "files/files.h"
#include "framework/runtime.h"
#include "models/model_downloads/manifest_mirrors.h"
#include "models/model_files/status.h"
#include "process/emit.h"
#include "process/paths.h"
#include "speech/capture_commands/state.h"

namespace quarl::framework {
class App;
}

namespace quarl::capture_commands {

// Not present, with an empty path, when the models folder cannot be had.
model_files::ModelStatus capture_model_status(const paths::Resolved& models, files::Files& files,
                                              const CaptureState& state);
model_files::ModelStatus capture_refine_model_status(const paths::Resolved& models,
                                                     files::Files& files,
                                                     const CaptureState& state);
// The download goes through `files`, sends its progress by `emit`, backs
// off on `runtime` and tries the manifest's mirrors first.
std::expected<model_files::ModelStatus, std::string> capture_fetch_model(
    const paths::Resolved& models, files::Files& files, clock::Clock& clock, process::Emit emit,
    framework::Runtime& runtime, const model_downloads::ManifestMirrors& manifest,
    CaptureState& state);
std::expected<model_files::ModelStatus, std::string> capture_fetch_refine_model(
    const paths::Resolved& models, files::Files& files, clock::Clock& clock, process::Emit emit,
    framework::Runtime& runtime, const model_downloads::ManifestMirrors& manifest,
    CaptureState& state);

// Removes the part file that a killed download of either speech model left
// in the models folder: a download resumes only within one fetch, so it
// would only take room until the next fetch of that model. A model whose
// download holds its gate right now keeps its part file. Nothing when the
// folder cannot be had.
void remove_stale_parts(const paths::Resolved& folder, CaptureState& state, files::Files& files);

}  // namespace quarl::capture_commands
