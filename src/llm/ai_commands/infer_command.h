#pragma once
// How ai_infer_command's wait for the engine ends, as the page is answered.

#include <expected>
#include <optional>
#include <string>

#include "llm/intent.h"
#include "llm/job.h"

namespace quarl::commands::bodies {

// `waited`: the pool task's result, or the text of its failure; the task
// holds the job's outcome, or none when the reply closed unanswered.
// `model`: the catalogue id of the model that ran the job. A cancelled or
// failed job and an answer that does not read are unavailable replies; a
// failed task and a closed reply fail the command.
std::expected<llm::CommandInference, std::string> inference_answer(
    std::expected<std::optional<llm::JobOutcome>, std::string> waited, std::string model);

}  // namespace quarl::commands::bodies
