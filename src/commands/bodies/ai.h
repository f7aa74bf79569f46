#pragma once
// The language-model commands' bodies (on-device language models).
// The command table calls each by this name. A body not in this build yet
// is `not_built`; its subsystem replaces that one line with the body (a
// declaration of it, or a using of the function that does the work), whose
// parameters are the table row's, in order (wrapper.h).

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto ai_models = not_built;
inline constexpr auto ai_device = not_built;
inline constexpr auto ai_generate = not_built;
inline constexpr auto ai_infer_command = not_built;
inline constexpr auto ai_cancel = not_built;
inline constexpr auto ai_delete_model = not_built;

}  // namespace quarl::commands::bodies
