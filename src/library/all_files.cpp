// The whole library as files, for the backup and the export.

#include <algorithm>

#include "library/library.h"
#include "library/sidecar.h"

namespace quarl::library {

LibraryResult<std::vector<std::pair<std::string, std::string>>> Library::all_files() {
  // The companions come from the listing's own walk: a lookup per note
  // would cost two failed stats for every note without history.
  auto listing = vault_->list_with(VERSIONS_SUFFIX);
  if (!listing) return std::unexpected(LibraryError(std::move(listing.error())));
  const std::vector<VaultFile>& companions = listing->companions;
  auto has_companion = [&](const std::string& path) {
    auto it = std::lower_bound(companions.begin(), companions.end(), path,
                               [](const VaultFile& f, const std::string& p) { return f.path < p; });
    return it != companions.end() && it->path == path;
  };
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(listing->notes.size() + companions.size());
  for (const VaultFile& entry : listing->notes) {
    auto bytes = vault_->read(entry.path);
    if (!bytes) {
      // Still in the cloud: the note is not here to be written out.
      if (bytes.error().is_not_downloaded()) continue;
      return std::unexpected(LibraryError(std::move(bytes.error())));
    }
    out.emplace_back(entry.path, std::move(*bytes));
    std::string history = versions_path(entry.path);
    if (!has_companion(history)) continue;
    // A note without the history it has would be a silent loss.
    auto kept = vault_->read(history);
    if (!kept) return std::unexpected(LibraryError(std::move(kept.error())));
    out.emplace_back(std::move(history), std::move(*kept));
  }
  return out;
}

}  // namespace quarl::library
