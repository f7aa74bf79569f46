#pragma once
// The language-model commands: the catalogue as the page sees it, a
// generation on the engine thread, its cancellation, and a model file's
// download and removal. Each takes what the command table hands it.

#include <expected>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "files/files.h"
#include "framework/runtime.h"
#include "llm/ai_commands/state.h"
#include "llm/engine.h"
#include "llm/generation.h"
#include "llm/model.h"
#include "models/model_downloads/manifest_mirrors.h"
#include "models/model_downloads/settings.h"
#include "models/model_files/status.h"
#include "process/emit.h"
#include "process/paths.h"

namespace quarl::ai_commands {

// Every catalogue model, in catalogue order; an unresolvable models folder
// answers them all absent with empty paths.
std::vector<model_files::ModelFileStatus> ai_models(const llm::model::Catalogue& catalogue,
                                                    files::Files& files,
                                                    const paths::Resolved& models);

// Runs one generation on the engine thread of `engine` (started now when it
// has not), its progress sent as "ai://progress", and waits for it on the
// blocking pool. The job is registered under its id from just before it is
// submitted until its outcome is back, whatever the outcome.
std::expected<llm::Output, std::string> ai_generate(
    AiState& state, llm::engine::Cell& engine, const llm::model::Catalogue& catalogue,
    files::Files& files, const paths::Resolved& models, const process::Emit& emit,
    framework::Runtime& runtime, llm::GenerateRequest request);

// Raises the flag of the newest run under `id`; false when none runs.
bool ai_cancel(AiState& state, const std::string& id);

// Raises every job's flag, unloads a started engine's model, then removes
// the model's file and its ".part", and answers the status read afresh.
std::expected<model_files::ModelFileStatus, std::string> ai_delete_model(
    AiState& state, const llm::engine::Cell& engine, const llm::model::Catalogue& catalogue,
    files::Files& files, const paths::Resolved& models, const std::string& id);

// Downloads the model's file, verified, through the download gate of the
// language models (one at a time): the manifest's mirrors first, then the
// model server, then the model's hub. Answers the status read afresh.
std::expected<model_files::ModelFileStatus, std::string> ai_fetch_model(
    AiState& state, const llm::model::Catalogue& catalogue,
    const model_downloads::FixedMirrors& fixed, const model_downloads::ManifestMirrors& manifest,
    files::Files& files, clock::Clock& clock, const paths::Resolved& models,
    const process::Emit& emit, framework::Runtime& runtime, const std::string& id);

}  // namespace quarl::ai_commands
