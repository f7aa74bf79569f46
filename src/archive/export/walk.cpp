/*
 * Turns source folders into one flat list for the archive's writer. walk() checks that each source
 * is a folder and passes it to walk_folder(), which sorts the entries, calls itself for subfolders
 * and appends to the vector they all share. Each file runs through a chain of filters, and the
 * first that matches drops it. A listing error comes back up through the recursion and ends the
 * walk.
 */
#include "archive/export/walk.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>

#include "base/utf8.h"
#include "files/error.h"
#include "speech/whisper/counted_take.h"
#include "speech/whisper/wav.h"

namespace quarl::export_ {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ".<32 hex digits>.tmp", in either case: a whole-file write under way.
bool temporary_name(std::string_view name) {
  // One dot, 32 digits and the four bytes of ".tmp" make 37, so the digits are at 1 to 32.
  if (name.size() != 37 || name.front() != '.' || !name.ends_with(".tmp")) return false;
  return std::all_of(name.begin() + 1, name.begin() + 33, is_hex);
}

// The library's index and its journals, "index.sqlite*" in ".quarl".
bool index_file(const ExportSource& source, std::string_view relative, std::string_view name) {
  return source.prefix == "Library" && relative.starts_with(".quarl/") &&
         name.starts_with("index.sqlite");
}

}  // namespace

std::expected<void, files::IoError> walk_folder(files::Files& files, const ExportSource& source,
                                                const std::filesystem::path& folder,
                                                std::vector<ExportFile>& out,
                                                std::optional<files::FileId> leave_out) {
  auto listed = files.list(folder);
  if (!listed) return std::unexpected(listed.error());
  auto entries = std::move(*listed);
  // Makes the archive's order independent of the order the folder was listed in. A subfolder's
  // files come where its own name sorts: "a.md", then all below "b", then "c.md".
  std::sort(entries.begin(), entries.end(),
            [](const files::Entry& a, const files::Entry& b) { return a.name < b.name; });

  // For the source folder itself this is ".", which the join below treats apart so that entries
  // read "a.md" and not "./a.md".
  const auto relative_folder = folder.lexically_relative(source.folder).generic_string();
  const bool takes = source.prefix == "recordings";
  // The takes an append is under way to: their size is what a reader
  // counts, not what the file holds now.
  std::set<std::string, std::less<>> appending;
  // Needs a pass of its own before the main loop, since a take may sort ahead of its mark.
  if (takes) {
    for (const auto& e : entries) {
      if (e.name.ends_with(".appending") && whisper::wav::side_file_name(e.name)) {
        appending.emplace(whisper::wav::side_file_take(e.name));
      }
    }
  }
  for (const auto& e : entries) {
    const auto path = folder / e.name;
    if (e.stat.kind == files::Kind::folder) {
      if (auto deeper = walk_folder(files, source, path, out, leave_out); !deeper) return deeper;
      continue;
    }
    if (e.stat.kind != files::Kind::file) continue;  // links and devices
    const std::string_view name = e.name;
    if (name.ends_with(".part") || temporary_name(name)) continue;
    const std::string relative = relative_folder == "." ? e.name : relative_folder + "/" + e.name;
    if (index_file(source, relative, name)) continue;
    // An append's mark or its source moved aside: part of a take, no
    // recording of its own.
    if (takes && whisper::wav::side_file_name(name)) continue;
    // The ZIP writer flags every entry name as UTF-8, so a name that is not has no place in the
    // list.
    if (!base::valid_utf8(relative)) continue;
    if (leave_out && e.stat.id == *leave_out) continue;
    std::uint64_t size = e.stat.size;
    if (appending.contains(name)) {
      // When the take cannot be opened, the listed size stands and the file is still listed.
      auto take = whisper::wav::open_take(path, files, {.no_links = true, .regular_only = true});
      if (take) size = (*take)->stat().size;
    }
    out.push_back(ExportFile{
        .path = path,
        .entry = source.prefix + "/" + relative,
        .size = size,
        .modified = e.stat.modified_ns,
        .take = takes,
    });
  }
  return {};
}

std::expected<std::vector<ExportFile>, files::IoError> walk(
    files::Files& files, const std::vector<ExportSource>& sources,
    std::optional<files::FileId> leave_out) {
  std::vector<ExportFile> out;
  for (const auto& source : sources) {
    auto stat = files.stat(source.folder);
    if (!stat || stat->kind != files::Kind::folder) continue;
    if (auto listed = walk_folder(files, source, source.folder, out, leave_out); !listed) {
      return std::unexpected(listed.error());
    }
  }
  return out;
}

}  // namespace quarl::export_
