#pragma once
// The bodies of the export and backup commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/wrapper.h"
#include "export_commands/export_everything.h"

namespace quarl::commands::bodies {

inline constexpr auto export_save = export_commands::export_everything;
using export_commands::export_fd;
inline constexpr auto backup_drives = not_built;
inline constexpr auto backup_run = not_built;
inline constexpr auto backup_files = not_built;
inline constexpr auto backup_last = not_built;
inline constexpr auto backup_eject = not_built;

}  // namespace quarl::commands::bodies
