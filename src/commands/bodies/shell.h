#pragma once
// The bodies of the deep-link and starting-over commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto links_take = not_built;
inline constexpr auto reset_local_data = not_built;

}  // namespace quarl::commands::bodies
