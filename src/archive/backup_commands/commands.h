#pragma once
// The bodies of the backup commands, as the command table calls them.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "archive/backup/drive.h"
#include "archive/backup/item.h"
#include "archive/backup/request.h"
#include "archive/backup/volumes.h"
#include "archive/backup_commands/state.h"
#include "files/files.h"

namespace quarl::backup_commands {

// Every removable drive `volumes` finds, with its space and last backup,
// read through `files`; never fails.
std::vector<backup::Drive> backup_drives(backup::VolumeSource& volumes, files::Files& files);
// The drive's last backup, or null when its marker tells of none.
std::expected<std::optional<backup::LastBackup>, std::string> backup_last(
    backup::VolumeSource& volumes, files::Files& files, std::optional<std::string> drive,
    std::optional<std::string> tree);
std::expected<std::vector<backup::BackupFile>, std::string> backup_files(
    backup::VolumeSource& volumes, files::Files& files, std::optional<std::string> drive,
    std::optional<std::string> tree);
// Never succeeds: nothing is ejected here, the answer tells how.
std::expected<void, std::string> backup_eject(backup::VolumeSource& volumes, BackupState& state,
                                              std::string drive);

// Raises the cancel flag, whether or not a run is under way; a flag raised
// with nothing running stays raised until the next run clears it as it
// starts.
void backup_cancel(BackupState& state);

}  // namespace quarl::backup_commands
