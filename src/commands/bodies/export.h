#pragma once
// The bodies of the export and backup commands, under the names the command
// table calls. A body not in this build yet is `not_built`. Its subsystem
// plugs the body in by replacing that one line with the body itself: a
// declaration of the function, or a using-declaration of the one that does
// the work. Its parameters are the table row's, in order, and it answers what
// wrapper.h can write; anything else fails to compile.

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
