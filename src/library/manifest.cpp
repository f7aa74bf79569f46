/*
 * Creates the library's "library.json" in the given folder on the first run, and leaves a file
 * that is already there untouched.
 */
#include "library/manifest.h"

#include <sys/stat.h>

#include "fsx.h"
#include "library/dates.h"

namespace quarl::library {

LibraryResult<void> write_manifest(const std::filesystem::path& meta_dir, std::int64_t now) {
  const std::filesystem::path path = meta_dir / "library.json";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {};
  // A clock before 1970 is written as time 0.
  const Manifest born{.version = 1, .created = dates::date_text(now < 0 ? 0 : now)};
  if (auto written = fsx::write_whole(path, json::to_pretty(born)); !written) {
    return std::unexpected(LibraryError(std::move(written.error())));
  }
  return {};
}

}  // namespace quarl::library
