#pragma once
// The bodies of the model-file commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "llm/ai_commands/commands.h"
#include "speech/capture_commands/models.h"
#include "app/commands/wrapper.h"

namespace quarl::commands::bodies {

using ai_commands::ai_fetch_model;
using capture_commands::capture_model_status;
using capture_commands::capture_refine_model_status;

}  // namespace quarl::commands::bodies
