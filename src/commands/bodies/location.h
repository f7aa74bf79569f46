#pragma once
// The library-folder commands' bodies (library location and migration).
// The command table calls each by this name. A body not in this build yet
// is `not_built`; its subsystem replaces that one line with the body (a
// declaration of it, or a using of the function that does the work), whose
// parameters are the table row's, in order (wrapper.h).

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto library_root = not_built;
inline constexpr auto library_inspect = not_built;
inline constexpr auto library_choose_folder = not_built;
inline constexpr auto library_move = not_built;
inline constexpr auto library_use_app_folder = not_built;

}  // namespace quarl::commands::bodies
