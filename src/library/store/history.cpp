// The page's version history of a note: one text kept whole beside the
// note's file ("<stem>.versions"), never read or changed here.

#include <utility>

#include "library/store/library.h"
#include "library/store/sidecar.h"
#include "library/store/undo.h"
#include "library/store/write_lock.h"

namespace quarl::library {

LibraryResult<std::optional<std::string>> Library::read_versions(std::string_view id) {
  auto row = find_row(id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  const std::string path = versions_path((*row)->path);
  if (!vault_->exists(path)) return std::optional<std::string>{};
  auto text = vault_->read(path);
  if (!text) return std::unexpected(LibraryError(std::move(text.error())));
  return std::optional<std::string>(std::move(*text));
}

LibraryResult<bool> Library::write_versions(std::string_view id, std::string_view text) {
  WriteGuard lock = write_lock();
  // A draft given its file for this history loses it again should the
  // history not be written.
  Undo undo(*this);
  if (undo.refused()) return std::unexpected(*undo.refused());
  auto filed = ensure_file(id);
  if (!filed) return filed;
  if (!*filed) {
    if (auto committed = undo.commit(); !committed)
      return std::unexpected(std::move(committed.error()));
    return false;
  }
  auto row = find_row(id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return false;
  const std::string path = versions_path((*row)->path);
  if (auto kept = undo.keep_note(path); !kept) return std::unexpected(std::move(kept.error()));
  if (auto written = vault_->write(path, text); !written) {
    return std::unexpected(LibraryError(std::move(written.error())));
  }
  if (auto committed = undo.commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return true;
}

}  // namespace quarl::library
