/*
 * Turns the volumes a source reports into named drives, and a request's drive id into a target the
 * writer can use. The ids handed out by list_drives come back through target_for, where find_drive
 * matches them against a fresh listing. No list of drives is kept between calls, so an id whose
 * drive has gone ends in an error sentence.
 */
#include "archive/backup_commands/drives.h"

#include <algorithm>
#include <string_view>

#include "archive/backup/writer.h"
#include "base/unicode.h"

namespace quarl::backup_commands {

using backup::Drive;
using backup::FolderTarget;
using backup::Space;
using backup::Volume;

namespace {

const char* const GONE = "That drive isn’t plugged in any more.";

// A path's components: repeated and trailing separators count for nothing;
// "." and ".." are kept as they are, not resolved.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  // The root is a component of its own, so "/media/a" gives "/", "media", "a" and does not equal
  // the relative "media/a". The views point into `path`, whose text must outlive the result.
  if (!path.empty() && path.front() == '/') out.push_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) out.push_back(path.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::vector<FoundDrive> removable_drives(backup::VolumeSource& source) {
  std::vector<Volume> volumes = source.removable_volumes();
  // The source promises no order. Names compare as bytes, so "sdb10" comes before "sdb2".
  std::stable_sort(volumes.begin(), volumes.end(),
                   [](const Volume& a, const Volume& b) { return a.device < b.device; });
  std::vector<FoundDrive> out;
  out.reserve(volumes.size());
  for (const Volume& v : volumes) {
    std::string label(unicode::trim(unicode::lossy_utf8(v.label)));
    std::string device = unicode::lossy_utf8(v.device);
    out.push_back(
        {v.root, (label.empty() ? std::string("USB drive") : label) + " (" + device + ")"});
  }
  return out;
}

std::optional<Space> free_space(backup::VolumeSource& volumes, const std::string& root) {
  return volumes.space(root);
}

std::expected<std::string, std::string> find_drive(backup::VolumeSource& volumes,
                                                   const std::string& id) {
  const auto wanted = components(id);
  for (const FoundDrive& d : removable_drives(volumes)) {
    // The listed root is decoded the same way as the id list_drives gave out, so a mount point
    // that is not UTF-8 can still match. The root returned is the undecoded one, which the file
    // system knows.
    if (components(unicode::lossy_utf8(d.root)) == wanted) return d.root;
  }
  return std::unexpected(GONE);
}

std::expected<Target, std::string> target_for(backup::VolumeSource& volumes,
                                              const std::optional<std::string>& drive,
                                              const std::optional<std::string>& tree,
                                              files::Files& files) {
  if (drive) {
    auto root = find_drive(volumes, *drive);
    if (!root) return std::unexpected(root.error());
    // Unknown space stays empty and does not refuse the drive; the writer then skips its room
    // check.
    std::optional<std::uint64_t> free;
    if (auto space = free_space(volumes, *root)) free = space->free;
    return Target{FolderTarget(*root, files), free};
  }
  if (tree) return std::unexpected("Only the Android app backs up through a drive's tree.");
  return std::unexpected("Choose a drive to back up to.");
}

std::vector<Drive> list_drives(backup::VolumeSource& volumes, files::Files& files) {
  std::vector<Drive> rows;
  for (const FoundDrive& d : removable_drives(volumes)) {
    Drive row{.id = unicode::lossy_utf8(d.root), .name = d.name};
    if (auto space = free_space(volumes, d.root)) {
      row.free = space->free;
      row.total = space->total;
    }
    FolderTarget target(d.root, files);
    row.last = backup::last_backup_of(backup::read_manifest(target));
    rows.push_back(std::move(row));
  }
  std::vector<std::pair<std::string, Drive>> keyed;
  keyed.reserve(rows.size());
  // The lower-cased name is worked out once per row, not at each comparison. std::move is only a
  // cast here, so the name is still whole when it is read, whichever argument is evaluated first.
  for (Drive& row : rows) keyed.emplace_back(unicode::lower(row.name), std::move(row));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  rows.clear();
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
  return rows;
}

}  // namespace quarl::backup_commands
