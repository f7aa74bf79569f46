#pragma once
// The four speech-model commands: whether each model is in place (answered
// on the dispatch, never an error, under no gate) and its download.

#include <expected>
#include <string>

#include "speech/capture_commands/state.h"
#include "models/model_files/status.h"

namespace quarl::framework {
class App;
}

namespace quarl::capture_commands {

model_files::ModelStatus capture_model_status(const framework::App& app);
model_files::ModelStatus capture_refine_model_status(const framework::App& app);
std::expected<model_files::ModelStatus, std::string> capture_fetch_model(const framework::App& app,
                                                                         CaptureState& state);
std::expected<model_files::ModelStatus, std::string> capture_fetch_refine_model(
    const framework::App& app, CaptureState& state);

// Removes the part file that a killed download of either speech model left
// in the models folder: a download resumes only within one fetch, so it
// would only take room until the next fetch of that model. A model whose
// download holds its gate right now keeps its part file.
void remove_stale_parts(const framework::App& app, CaptureState& state);

}  // namespace quarl::capture_commands
