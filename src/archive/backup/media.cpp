// Gathering a backup's items: the library's files as they were read, then
// the media folders walked, each sorted by name so every backup lists the
// same files in the same order.

#include <algorithm>

#include "archive/backup/writer.h"
#include "base/unicode.h"
#include "speech/whisper/counted_take.h"

namespace quarl::backup {
namespace {

namespace fs = std::filesystem;

struct Found {
  std::string name;  // relative to the media folder, "/"-separated
  fs::path local;
  files::Stat stat;  // the entry itself, as the folder listed it
};

bool skipped_name(std::string_view name) {
  if (!name.empty() && name.front() == '.') return true;
  return name.size() >= 4 && name.ends_with(".tmp");
}

Result<void> walk(files::Files& files, const fs::path& folder, const std::string& prefix,
                  std::vector<Found>& out, bool top) {
  auto entries = files.list(folder);
  if (!entries) {
    if (top && entries.error().not_found()) return {};
    return std::unexpected(os_failure(entries.error().code));
  }
  for (files::Entry& e : *entries) {
    const std::string name = unicode::lossy_utf8(e.name);
    if (skipped_name(name)) continue;
    // Links are listed as links, and never followed.
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    fs::path local = folder / e.name;
    if (e.stat.kind == files::Kind::folder) {
      if (auto ok = walk(files, local, relative, out, false); !ok) return ok;
    } else if (e.stat.kind == files::Kind::file) {
      out.push_back({relative, std::move(local), e.stat});
    }
  }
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
    const std::vector<MediaFolder>& media, files::Files& files) {
  std::vector<BackupItem> items;
  items.reserve(library_files.size());
  for (auto& [path, bytes] : library_files) {
    std::string target = backup_path_of(std::move(path));
    if (!check_path(target)) continue;
    items.push_back({std::move(target), Bytes{std::move(bytes)}});
  }
  for (const MediaFolder& m : media) {
    std::vector<Found> found;
    if (auto ok = walk(files, m.folder, "", found, true); !ok) return std::unexpected(ok.error());
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.name != b.name ? a.name < b.name : a.local < b.local;
    });
    for (Found& f : found) {
      std::string path = "Attachments/" + m.label + "/" + f.name;
      if (!check_path(path)) continue;
      std::uint64_t size = f.stat.size;
      if (m.takes) {
        auto take =
            whisper::wav::open_take(f.local, files, {.no_links = true, .regular_only = true});
        if (take) size = (*take)->stat().size;
      }
      items.push_back(
          {std::move(path), File{std::move(f.local), size, f.stat.modified_ms, m.takes}});
    }
  }
  return items;
}

}  // namespace quarl::backup
