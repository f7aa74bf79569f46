#pragma once
// The bodies of the language-model commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "llm/ai_commands/commands.h"
#include "app/commands/wrapper.h"
#include "framework/app.h"
#include "llm/hardware_report.h"
#include "llm/intent.h"

namespace quarl::commands::bodies {

using ai_commands::ai_models;
// The device report of this machine; it cannot fail.
llm::HardwareReport ai_device(const framework::App& app);
using ai_commands::ai_generate;
// Reads one spoken sentence as a command about a note; see infer_command.cpp.
std::expected<llm::CommandInference, std::string> ai_infer_command(
    const framework::App& app, ai_commands::AiState& state, llm::CommandInferenceRequest request);
using ai_commands::ai_cancel;
using ai_commands::ai_delete_model;

}  // namespace quarl::commands::bodies
