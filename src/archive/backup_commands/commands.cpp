/*
 * Answers the backup requests by handing them to the drive lookup and the writer. The calls that
 * read a backup first turn the request into a target, then read the marker there. Drives are
 * looked up afresh in each call, so the only state shared between calls is the BackupState passed
 * in.
 */
#include "archive/backup_commands/commands.h"

#include "archive/backup/writer.h"
#include "archive/backup_commands/drives.h"
#include "archive/backup_commands/run.h"

namespace quarl::backup_commands {

std::vector<backup::Drive> backup_drives(backup::VolumeSource& volumes, files::Files& files) {
  return list_drives(volumes, files);
}

std::expected<std::optional<backup::LastBackup>, std::string> backup_last(
    backup::VolumeSource& volumes, files::Files& files, std::optional<std::string> drive,
    std::optional<std::string> tree) {
  auto target = target_for(volumes, drive, tree, files);
  if (!target) return std::unexpected(target.error());
  // An absent or damaged marker reads as an empty manifest, so neither makes this call fail.
  return backup::last_backup_of(backup::read_manifest(target->folder));
}

std::expected<std::vector<backup::BackupFile>, std::string> backup_files(
    backup::VolumeSource& volumes, files::Files& files, std::optional<std::string> drive,
    std::optional<std::string> tree) {
  auto target = target_for(volumes, drive, tree, files);
  if (!target) return std::unexpected(target.error());
  auto listed = backup::list_files(target->folder);
  if (!listed) return std::unexpected(error_sentence(listed.error()));
  return std::move(*listed);
}

std::expected<void, std::string> backup_eject(backup::VolumeSource& volumes, BackupState& state,
                                              std::string drive) {
  // Checked before the drive is looked up, so during a run the answer is to wait, even if the
  // drive has gone.
  if (state.under_way.load()) return std::unexpected("Wait for the backup to finish.");
  if (auto found = find_drive(volumes, drive); !found) return std::unexpected(found.error());
  return std::unexpected("Eject the drive from the taskbar before unplugging it.");
}

void backup_cancel(BackupState& state) { state.raise_cancel(); }

}  // namespace quarl::backup_commands
