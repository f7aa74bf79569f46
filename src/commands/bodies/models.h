#pragma once
// The bodies of the model-file commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto capture_model_status = not_built;
inline constexpr auto capture_refine_model_status = not_built;
inline constexpr auto ai_fetch_model = not_built;

}  // namespace quarl::commands::bodies
