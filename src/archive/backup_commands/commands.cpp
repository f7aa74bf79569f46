#include "archive/backup_commands/commands.h"

#include "archive/backup/writer.h"
#include "archive/backup_commands/drives.h"
#include "archive/backup_commands/run.h"

namespace quarl::backup_commands {

std::vector<backup::Drive> backup_drives() { return list_drives(); }

std::expected<std::optional<backup::LastBackup>, std::string> backup_last(
    std::optional<std::string> drive, std::optional<std::string> tree) {
  auto target = target_for(drive, tree);
  if (!target) return std::unexpected(target.error());
  return backup::last_backup_of(backup::read_manifest(target->folder));
}

std::expected<std::vector<backup::BackupFile>, std::string> backup_files(
    std::optional<std::string> drive, std::optional<std::string> tree) {
  auto target = target_for(drive, tree);
  if (!target) return std::unexpected(target.error());
  auto files = backup::list_files(target->folder);
  if (!files) return std::unexpected(error_sentence(files.error()));
  return std::move(*files);
}

std::expected<void, std::string> backup_eject(BackupState& state, std::string drive) {
  if (state.under_way.load()) return std::unexpected("Wait for the backup to finish.");
  if (auto found = find_drive(drive); !found) return std::unexpected(found.error());
  return std::unexpected("Eject the drive from the taskbar before unplugging it.");
}

void backup_cancel(BackupState& state) { state.raise_cancel(); }

}  // namespace quarl::backup_commands
