#pragma once
// The backup writer: copies the library's files and the media beside them
// into the folder named for the product (FOLDER) of a target, writing only
// what changed or went missing since the marker of the last backup, and
// taking off what that marker listed and this backup lacks. It knows no
// drive, command or framework: progress goes to a callback, the time comes
// from a clock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/backup/item.h"
#include "archive/backup/manifest.h"
#include "archive/backup/target.h"
#include "base/hex.h"
#include "base/product.h"
#include "clock/clock.h"
#include "files/files.h"

namespace quarl::backup {

inline constexpr std::string_view FOLDER = base::PRODUCT_NAME;
inline constexpr std::string_view MARKER_PATH = QUARL_PRODUCT_NAME "/.voradodi-backup.json";
inline constexpr std::string_view README_PATH = QUARL_PRODUCT_NAME "/README.txt";
// A marker longer than this is not one of ours; it reads as no marker.
inline constexpr std::uint64_t MARKER_LIMIT = 128ull << 20;
// Room kept free beyond the bytes a backup writes.
inline constexpr std::uint64_t ROOM_MARGIN = 1'048'576;
inline constexpr std::int64_t PROGRESS_EVERY_MS = 150;

// A bytes item's hash in the marker.
using base::fnv1a_hex;

// "999 bytes", "1.0 KB", "12.3 MB", "150 GB", "1500 TB": units of 1,000.
std::string human_size(std::uint64_t bytes);

// A folder of media and the label its files are backed up under
// ("Attachments/<label>/").
struct MediaFolder {
  std::filesystem::path folder;
  std::string label;
  bool takes = false;  // the recordings' folder, whose files are takes
};

// The items of one backup: the library files in the order given (with
// "workspaces/" and "orgs/" capitalised as the backup folder shows them),
// then each media folder's files sorted by name. Hidden names, names
// ending in ".tmp" and links are left out, and so is any path check_path
// refuses. A media file whose metadata cannot be read, or a folder that
// cannot be listed, fails the gathering; a missing folder gives nothing.
// Each file's size and time are those its folder's listing gave, but a
// take's size, which is what its reader counts (whisper::wav::open_take).
Result<std::vector<BackupItem>> gather_media(
    std::vector<std::pair<std::string, std::string>> library_files,
    const std::vector<MediaFolder>& media, files::Files& files);

// The mark an item leaves in the marker: size and hash for bytes, size and
// modified time for a file.
Mark mark_of(const BackupItem& item);

// Whether the item must be written: its mark differs from the old one, or
// the target lost it (the drive is asked for a size only when the marks
// match).
Result<bool> plan(const Manifest& old, BackupTarget& target, const BackupItem& item);
// The same, with the item's mark already worked out.
Result<bool> plan(const Manifest& old, BackupTarget& target, const BackupItem& item,
                  const Mark& mark);

using ProgressSink = std::function<void(const BackupProgress&)>;

// Runs one backup, first taking away the temporary files that a backup cut
// short left in the target's folder. `free` is the drive's free space,
// none when not known (no room check then). `cancel` is read before each
// item written; once they are written the removals, the read-me and the
// marker follow. The items (and the removals) are put in place by one
// flush of the target, the read-me and the marker by a second, so a marker
// never counts a file whose copy is not on the drive whole, and a backup
// that fails leaves the old marker (and in place, whole, what it had
// written).
Result<BackupOutcome> write(BackupTarget& target, const std::vector<BackupItem>& items,
                            std::string_view readme, std::string_view backed_up_at,
                            std::optional<std::uint64_t> free, const std::atomic<bool>& cancel,
                            const ProgressSink& progress, clock::Clock& clock);

// The target's marker; absent, unreadable or damaged gives the empty one.
Manifest read_manifest(BackupTarget& target);

// What the target's backup holds: one row per marker member, then
// "README.txt" when there is one, then the marker itself. No marker, no
// rows.
Result<std::vector<BackupFile>> list_files(BackupTarget& target);

}  // namespace quarl::backup
