// The whole library as files, for the backup and the export.

#include <algorithm>
#include <optional>

#include "base/parallel.h"
#include "library/store/library.h"
#include "library/store/sidecar.h"

namespace quarl::library {
namespace {

// Reading the files is nearly all the work, and each read mostly waits on
// the system: a few threads read at once, a run of notes at a time.
constexpr std::size_t READERS = 4;
constexpr std::size_t NOTES_A_TURN = 64;

struct Read {
  std::optional<VaultResult<std::string>> note;
  std::optional<VaultResult<std::string>> history;  // when the note has one
};

}  // namespace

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
  const std::vector<VaultFile>& notes = listing->notes;
  std::vector<Read> reads(notes.size());
  base::for_each_index(notes.size(), base::threads_for(READERS), NOTES_A_TURN, [&](std::size_t i) {
    Read& r = reads[i];
    r.note = vault_->read(notes[i].path);
    if (!*r.note) return;
    const std::string history = versions_path(notes[i].path);
    if (has_companion(history)) r.history = vault_->read(history);
  });

  // Taken in the listing's order, so the answer and the failure it stops
  // at are what reading one note after another would give.
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(notes.size() + companions.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    VaultResult<std::string>& bytes = *reads[i].note;
    if (!bytes) {
      // Still in the cloud: the note is not here to be written out.
      if (bytes.error().is_not_downloaded()) continue;
      return std::unexpected(LibraryError(std::move(bytes.error())));
    }
    out.emplace_back(notes[i].path, std::move(*bytes));
    if (!reads[i].history) continue;
    // A note without the history it has would be a silent loss.
    VaultResult<std::string>& kept = *reads[i].history;
    if (!kept) return std::unexpected(LibraryError(std::move(kept.error())));
    out.emplace_back(versions_path(notes[i].path), std::move(*kept));
  }
  return out;
}

}  // namespace quarl::library
