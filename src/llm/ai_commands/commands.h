#pragma once
// The language-model commands: the catalogue as the page sees it, a
// generation on the engine thread, its cancellation, and a model file's
// download and removal. Each takes what the command table hands it.

#include <expected>
#include <string>
#include <vector>

#include "llm/ai_commands/state.h"
#include "files/files.h"
#include "llm/generation.h"
#include "models/model_files/status.h"

namespace quarl::framework {
class App;
}

namespace quarl::ai_commands {

// Every catalogue model, in catalogue order; an unresolvable models folder
// answers them all absent with empty paths.
std::vector<model_files::ModelFileStatus> ai_models(const framework::App& app);

// Runs one generation on the engine thread, its progress sent as
// "ai://progress", and waits for it on the blocking pool. The job is
// registered under its id from just before it is submitted until its
// outcome is back, whatever the outcome.
std::expected<llm::Output, std::string> ai_generate(const framework::App& app, AiState& state,
                                                    llm::GenerateRequest request);

// Raises the flag of the newest run under `id`; false when none runs.
bool ai_cancel(AiState& state, const std::string& id);

// Raises every job's flag, unloads a started engine's model, then removes
// the model's file and its ".part", and answers the status read afresh.
std::expected<model_files::ModelFileStatus, std::string> ai_delete_model(const framework::App& app,
                                                                         AiState& state,
                                                                         const std::string& id);
// ai_delete_model over `files`, so a test can make a removal fail.
std::expected<model_files::ModelFileStatus, std::string> delete_model_files(
    const framework::App& app, AiState& state, const std::string& id, files::Files& files);

// Downloads the model's file, verified, through the download gate of the
// language models (one at a time), and answers the status read afresh.
std::expected<model_files::ModelFileStatus, std::string> ai_fetch_model(const framework::App& app,
                                                                        AiState& state,
                                                                        const std::string& id);

}  // namespace quarl::ai_commands
