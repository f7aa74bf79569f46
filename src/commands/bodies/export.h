#pragma once
// The bodies of the export and backup commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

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
