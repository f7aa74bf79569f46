/*
 * Checks for the file first, and only when it is missing builds a fresh record and writes it as
 * pretty JSON.
 */
#include "library/store/manifest.h"

#include "files/ops.h"
#include "library/markdown/dates.h"

namespace quarl::library {

LibraryResult<void> write_manifest(const std::filesystem::path& meta_dir, std::int64_t now,
                                   files::Files& files) {
  const std::filesystem::path path = meta_dir / "library.json";
  if (files::exists(files, path)) return {};
  // A time before zero counts as zero, so now = -5 gives the date text of 0.
  const Manifest born{.version = 1, .created = dates::date_text(now < 0 ? 0 : now)};
  if (auto written = files::write_whole(files, path, json::to_pretty(born)); !written) {
    return std::unexpected(LibraryError(std::move(written.error())));
  }
  return {};
}

}  // namespace quarl::library
