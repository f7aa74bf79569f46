#pragma once
// The bodies of the library-folder commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/library_root.h"
#include "commands/wrapper.h"

namespace quarl::commands::bodies {

using commands::library_root;
inline constexpr auto library_inspect = not_built;
inline constexpr auto library_choose_folder = not_built;
inline constexpr auto library_move = not_built;
inline constexpr auto library_use_app_folder = not_built;

}  // namespace quarl::commands::bodies
