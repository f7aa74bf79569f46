#pragma once
// The removable drives as the backup commands see them: found afresh on
// every call from the volume source handed in, named as the page shows
// them, and turned into a target for the writer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "archive/backup/drive.h"
#include "archive/backup/target.h"
#include "archive/backup/volumes.h"
#include "files/files.h"

namespace quarl::backup_commands {

// A removable drive as found: its root folder and the name shown for it.
struct FoundDrive {
  std::string root;  // the mount point
  std::string name;  // "BACKUP (sdb1)", or "USB drive (sdb1)" without a label
};

// The drives present, in the byte order of their device names.
std::vector<FoundDrive> removable_drives(backup::VolumeSource& volumes);

// The drive's free and total bytes; none when they cannot be read.
std::optional<backup::Space> free_space(backup::VolumeSource& volumes, const std::string& root);

// The root of the drive the id names, compared component by component
// ("/media/a/" names "/media/a"); "That drive isn’t plugged in any more."
std::expected<std::string, std::string> find_drive(backup::VolumeSource& volumes,
                                                   const std::string& id);

struct Target {
  backup::FolderTarget folder;
  std::optional<std::uint64_t> free;  // bytes, none when not known
};

// The target for a request's drive, rooted at the drive's mount point as
// listed (never at the page's text) and written through `files`, or the
// sentence that refuses it.
std::expected<Target, std::string> target_for(backup::VolumeSource& volumes,
                                              const std::optional<std::string>& drive,
                                              const std::optional<std::string>& tree,
                                              files::Files& files);

// The rows of `backup_drives`, sorted by lower-cased name, then by name.
std::vector<backup::Drive> list_drives(backup::VolumeSource& volumes, files::Files& files);

}  // namespace quarl::backup_commands
