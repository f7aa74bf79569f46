#pragma once
// The export and backup commands' bodies (export and backup).
// The command table calls each by this name. A body not in this build yet
// is `not_built`; its subsystem replaces that one line with the body (a
// declaration of it, or a using of the function that does the work), whose
// parameters are the table row's, in order (wrapper.h).

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto export_save = not_built;
inline constexpr auto export_fd = not_built;
inline constexpr auto backup_drives = not_built;
inline constexpr auto backup_run = not_built;
inline constexpr auto backup_files = not_built;
inline constexpr auto backup_last = not_built;
inline constexpr auto backup_eject = not_built;

}  // namespace quarl::commands::bodies
