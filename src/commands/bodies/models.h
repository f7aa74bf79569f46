#pragma once
// The bodies of the model-file commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "capture_commands/models.h"
#include "commands/wrapper.h"

namespace quarl::commands::bodies {

using capture_commands::capture_model_status;
using capture_commands::capture_refine_model_status;
inline constexpr auto ai_fetch_model = not_built;

}  // namespace quarl::commands::bodies
