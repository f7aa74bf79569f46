// The whole library as files, for the backup and the export.

#include "library/library.h"
#include "library/sidecar.h"

namespace quarl::library {

LibraryResult<std::vector<std::pair<std::string, std::string>>> Library::all_files() {
  auto listing = vault_->list();
  if (!listing) return std::unexpected(LibraryError(std::move(listing.error())));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(listing->size());
  for (const VaultFile& entry : *listing) {
    auto bytes = vault_->read(entry.path);
    if (!bytes) {
      // Still in the cloud: the note is not here to be written out.
      if (bytes.error().is_not_downloaded()) continue;
      return std::unexpected(LibraryError(std::move(bytes.error())));
    }
    out.emplace_back(entry.path, std::move(*bytes));
    std::string history = versions_path(entry.path);
    if (!vault_->exists(history)) continue;
    // A note without the history it has would be a silent loss.
    auto kept = vault_->read(history);
    if (!kept) return std::unexpected(LibraryError(std::move(kept.error())));
    out.emplace_back(std::move(history), std::move(*kept));
  }
  return out;
}

}  // namespace quarl::library
