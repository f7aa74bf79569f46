#pragma once
// The model-file commands' bodies (model files and downloads).
// The command table calls each by this name. A body not in this build yet
// is `not_built`; its subsystem replaces that one line with the body (a
// declaration of it, or a using of the function that does the work), whose
// parameters are the table row's, in order (wrapper.h).

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto capture_model_status = not_built;
inline constexpr auto capture_refine_model_status = not_built;
inline constexpr auto ai_fetch_model = not_built;

}  // namespace quarl::commands::bodies
