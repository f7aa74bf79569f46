// Notes leave the library here: one note in every form (file, history,
// sidecar, row, draft), or, on a reset, all of them.

#include <utility>

#include "files/ops.h"
#include "library/store/library.h"
#include "library/store/sidecar.h"
#include "library/store/undo.h"
#include "library/store/write_lock.h"

namespace quarl::library {

LibraryResult<bool> Library::delete_note(std::string_view id) {
  WriteGuard lock = write_lock();
  Undo undo(*this);
  if (undo.refused()) return std::unexpected(*undo.refused());
  if (auto mark = born_drafts_.find(id); mark != born_drafts_.end()) {
    undo.on_undo([this, id = std::string(id)] { born_drafts_.insert(id); });
    born_drafts_.erase(mark);
  }
  auto row = find_row(id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) {
    auto draft = drafts_.find(id);
    if (draft == drafts_.end()) return false;
    drafts_.erase(draft);
    if (auto committed = undo.commit(); !committed)
      return std::unexpected(std::move(committed.error()));
    return true;
  }
  // The file, history and sidecar are kept aside until the row is gone
  // for good, and come back when it cannot go.
  if (auto removed = delete_row(id, (*row)->path); !removed)
    return std::unexpected(std::move(removed.error()));
  if (auto committed = undo.commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return true;
}

LibraryResult<void> Library::reset() {
  WriteGuard lock = write_lock();
  if (auto ready = writable(); !ready) return std::unexpected(std::move(ready.error()));
  // A folder the person chose keeps its files: only the index forgets them.
  if (owned_) {
    auto listing = vault_->list();
    if (!listing) return std::unexpected(LibraryError(std::move(listing.error())));
    for (const VaultFile& entry : *listing) {
      if (auto removed = vault_->remove(entry.path); !removed) {
        return std::unexpected(LibraryError(std::move(removed.error())));
      }
      remove_versions(*vault_, entry.path);
    }
    const std::filesystem::path sidecars = vault_->meta_dir() / "notes";
    (void)files::remove_tree(vault_->files(), sidecars);
    if (auto made = files::make_dirs(vault_->files(), sidecars); !made) {
      return std::unexpected(LibraryError(std::move(made.error())));
    }
  }
  // The undo records of spoken commands stay.
  if (auto emptied = conn_.execute("DELETE FROM notes"); !emptied) {
    return std::unexpected(LibraryError(std::move(emptied.error())));
  }
  drafts_.clear();
  born_drafts_.clear();
  return {};
}

}  // namespace quarl::library
