// Gathering a backup's items: the library's files as they were read, then
// the media folders walked, each sorted by name so every backup lists the
// same files in the same order.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "archive/backup/writer.h"
#include "library/text.h"

namespace quarl::backup {
namespace {

namespace fs = std::filesystem;

struct Found {
  std::string name;  // relative to the media folder, "/"-separated
  fs::path local;
};

bool skipped_name(std::string_view name) {
  if (!name.empty() && name.front() == '.') return true;
  return name.size() >= 4 && name.ends_with(".tmp");
}

Result<void> walk(const fs::path& folder, const std::string& prefix, std::vector<Found>& out,
                  bool top) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (top && ec == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(os_failure(ec.value()));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path local = it->path();
    const std::string name = library::text::lossy_utf8(local.filename().native());
    if (skipped_name(name)) continue;
    fs::file_status status = it->symlink_status(ec);
    if (ec) return std::unexpected(os_failure(ec.value()));
    if (fs::is_symlink(status)) continue;
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    if (fs::is_directory(status)) {
      if (auto ok = walk(local, relative, out, false); !ok) return ok;
    } else if (fs::is_regular_file(status)) {
      out.push_back({relative, local});
    }
  }
  if (ec) return std::unexpected(os_failure(ec.value()));
  return {};
}

std::string backup_path_of(std::string path) {
  if (path.starts_with("workspaces/")) return "Workspaces/" + path.substr(11);
  if (path.starts_with("orgs/")) return "Organizations/" + path.substr(5);
  return path;
}

}  // namespace

Result<std::vector<BackupItem>> gather_media(
    std::vector<std::pair<std::string, std::string>> library_files,
    const std::vector<MediaFolder>& media) {
  std::vector<BackupItem> items;
  items.reserve(library_files.size());
  for (auto& [path, bytes] : library_files) {
    std::string target = backup_path_of(std::move(path));
    if (!check_path(target)) continue;
    items.push_back({std::move(target), Bytes{std::move(bytes)}});
  }
  for (const MediaFolder& m : media) {
    std::vector<Found> found;
    if (auto ok = walk(m.folder, "", found, true); !ok) return std::unexpected(ok.error());
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.name != b.name ? a.name < b.name : a.local < b.local;
    });
    for (Found& f : found) {
      std::string path = "Attachments/" + m.label + "/" + f.name;
      if (!check_path(path)) continue;
      struct stat st {};
      if (::lstat(f.local.c_str(), &st) != 0) return std::unexpected(os_failure(errno));
      std::int64_t ms =
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
      items.push_back(
          {std::move(path),
           File{std::move(f.local), static_cast<std::uint64_t>(st.st_size), ms < 0 ? 0 : ms}});
    }
  }
  return items;
}

}  // namespace quarl::backup
