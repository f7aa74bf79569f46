#pragma once
// Lists the files that go into the archive: every file below each source
// folder, depth first in byte order of names, without reading a byte of
// them but for a take with an append under way, whose size is what its
// reader counts. Links are never followed (so the walk cannot loop or
// leave the folder), and what a write under way or the library's index
// leaves is skipped.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/error.h"
#include "files/files.h"

namespace quarl::export_ {

// A folder to list, and the path its files take under the archive's folder.
struct ExportSource {
  std::filesystem::path folder;
  std::string prefix;  // "Library", "images", ...
};

// One file the walk found.
struct ExportFile {
  std::filesystem::path path;            // where it is on disk
  std::string entry;                     // prefix "/" relative path
  std::uint64_t size = 0;                // as listed
  std::optional<std::int64_t> modified;  // Unix ns, as listed
  // A recording's take: read through whisper::wav::open_take, so an append
  // under way is never archived; its size is what that counts.
  bool take = false;

  bool operator==(const ExportFile&) const = default;
};

// One entry whose bytes are already in memory.
struct ExportItem {
  std::string path;  // under the archive's folder, "/"-separated
  std::string bytes;
};

// Every source in order; a source whose folder is missing or no folder
// (links followed) adds nothing. The file `leave_out` (the archive being
// written, when it sits inside a source) is never listed. The first folder
// that cannot be listed ends the walk with its error.
std::expected<std::vector<ExportFile>, files::IoError> walk(
    files::Files& files, const std::vector<ExportSource>& sources,
    std::optional<files::FileId> leave_out = std::nullopt);

// One folder of a source and everything below it, appended to `out`.
std::expected<void, files::IoError> walk_folder(
    files::Files& files, const ExportSource& source, const std::filesystem::path& folder,
    std::vector<ExportFile>& out, std::optional<files::FileId> leave_out = std::nullopt);

}  // namespace quarl::export_
