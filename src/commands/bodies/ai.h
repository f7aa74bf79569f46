#pragma once
// The bodies of the language-model commands, under the names the command
// table calls. A body not in this build yet is `not_built`. Its subsystem
// plugs the body in by replacing that one line with the body itself: a
// declaration of the function, or a using-declaration of the one that does
// the work. Its parameters are the table row's, in order, and it answers what
// wrapper.h can write; anything else fails to compile.

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto ai_models = not_built;
inline constexpr auto ai_device = not_built;
inline constexpr auto ai_generate = not_built;
inline constexpr auto ai_infer_command = not_built;
inline constexpr auto ai_cancel = not_built;
inline constexpr auto ai_delete_model = not_built;

}  // namespace quarl::commands::bodies
