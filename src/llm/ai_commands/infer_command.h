#pragma once
// ai_infer_command: one spoken sentence read as a command about a note.

#include <expected>
#include <optional>
#include <string>

#include "files/files.h"
#include "framework/runtime.h"
#include "llm/ai_commands/state.h"
#include "llm/engine.h"
#include "llm/intent.h"
#include "llm/job.h"
#include "llm/model.h"
#include "process/paths.h"

namespace quarl::ai_commands {

// The screen answers first; then only an installed model is used, and only
// while no other run is registered. The job runs on the engine of `engine`,
// started now when it has not.
std::expected<llm::CommandInference, std::string> ai_infer_command(
    AiState& state, llm::engine::Cell& engine, const llm::model::Catalogue& catalogue,
    files::Files& files, const paths::Resolved& models, framework::Runtime& runtime,
    llm::CommandInferenceRequest request);

// How its wait for the engine ends, as the page is answered.

// `waited`: the pool task's result, or the text of its failure; the task
// holds the job's outcome, or none when the reply closed unanswered.
// `model`: the catalogue id of the model that ran the job. A cancelled or
// failed job and an answer that does not read are unavailable replies; a
// failed task and a closed reply fail the command.
std::expected<llm::CommandInference, std::string> inference_answer(
    std::expected<std::optional<llm::JobOutcome>, std::string> waited, std::string model);

}  // namespace quarl::ai_commands
