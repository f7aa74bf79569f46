/*
 * Controls what may be used and deleted in the picked folder. `check_picked` accepts a path only
 * if it leads to a regular file directly inside the folder, and `remove_picked` deletes only what
 * passes it. `sweep_picked` goes by age instead and takes its names from the folder's own listing.
 */
#include "media/videos/picked.h"

#include <limits>

#include "files/ops.h"

namespace quarl::videos {

namespace fs = std::filesystem;

std::optional<fs::path> check_picked(const fs::path& picked, const fs::path& path,
                                     files::Files& files) {
  const auto folder = files.canonical(picked);
  if (!folder) return std::nullopt;
  auto file = files.canonical(path);
  // Both sides are canonical, so a link that leads out of the folder, or a file in a subfolder,
  // has a different parent and is refused.
  if (!file || !file->has_parent_path() || file->parent_path() != *folder) return std::nullopt;
  auto st = files.stat(*file);
  if (!st || st->kind != files::Kind::file) return std::nullopt;
  return std::move(*file);
}

std::expected<void, std::string> remove_picked(const fs::path& picked, const fs::path& path,
                                               files::Files& files) {
  // This has to come before `check_picked`, which would answer a missing file with NOT_PICKED
  // instead of success.
  if (!files.stat(path)) return {};
  const auto file = check_picked(picked, path, files);
  if (!file) return std::unexpected(std::string(NOT_PICKED));
  if (auto gone = files::remove_if_present(files, *file); !gone) {
    return std::unexpected(std::move(gone.error().text));
  }
  return {};
}

std::size_t sweep_picked(const fs::path& picked, std::int64_t now_ms, files::Files& files) {
  auto entries = files.list(picked);
  if (!entries) return 0;
  constexpr std::int64_t MS_NS = 1'000'000;
  // Nanoseconds reach to 2262; a later clock reads as the last of them.
  const std::int64_t now_ns = now_ms > std::numeric_limits<std::int64_t>::max() / MS_NS
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : now_ms * MS_NS;
  std::size_t removed = 0;
  for (const files::Entry& e : *entries) {
    // Folders and links stay however old they are. A file dated later than now has a negative age
    // below and stays too.
    if (e.stat.kind == files::Kind::folder || e.stat.kind == files::Kind::link) continue;
    // Both times are at least 0, so the difference cannot overflow.
    if (now_ns - e.stat.modified_ns <= PICKED_KEPT_NS) continue;
    // A removal that fails is not counted, and the sweep goes on to the next entry.
    if (files.remove(picked / e.name)) ++removed;
  }
  return removed;
}

}  // namespace quarl::videos
