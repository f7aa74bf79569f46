#pragma once
// The deep-link and starting-over commands' bodies (application shell).
// The command table calls each by this name. A body not in this build yet
// is `not_built`; its subsystem replaces that one line with the body (a
// declaration of it, or a using of the function that does the work), whose
// parameters are the table row's, in order (wrapper.h).

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto links_take = not_built;
inline constexpr auto reset_local_data = not_built;

}  // namespace quarl::commands::bodies
