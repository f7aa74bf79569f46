#pragma once
// The bodies of the export and backup commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "archive/backup_commands/commands.h"
#include "app/commands/wrapper.h"
#include "archive/export_commands/export_everything.h"

namespace quarl::commands::bodies {

inline constexpr auto export_save = export_commands::export_everything;
using backup_commands::backup_drives;
using backup_commands::backup_eject;
using backup_commands::backup_files;
using backup_commands::backup_last;
using backup_commands::backup_run;
using export_commands::export_fd;

}  // namespace quarl::commands::bodies
