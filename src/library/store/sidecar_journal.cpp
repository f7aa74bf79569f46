/*
 * Writes a sidecar change down before it is made, so a note and its sidecar cut apart halfway can
 * be brought together later. pending_for decides whether a change needs a record and builds it,
 * begin stores it, and end takes it away. settle compares the record with the files on disk and
 * finishes the sidecar's half only when the note's half is done. There is a single record file, so
 * a second begin replaces the first record.
 */
#include "library/store/sidecar_journal.h"

#include <cassert>
#include <filesystem>

#include "base/diag.h"
#include "base/hex.h"
#include "files/json_file.h"
#include "files/ops.h"
#include "library/store/library.h"
#include "library/store/sidecar.h"

namespace quarl::library::sidecar_journal {

namespace {

std::filesystem::path journal_path(const Vault& vault) {
  return vault.meta_dir() / std::string(FILE_NAME);
}

// The hash of the sidecar file's bytes as they are now; none without one.
std::optional<std::string> sidecar_hash(const Vault& vault, const std::filesystem::path& path) {
  auto bytes = vault.files().read(path);
  if (!bytes) return std::nullopt;
  return bytes_hash(*bytes);
}

}  // namespace

std::string bytes_hash(std::string_view bytes) { return base::fnv1a_hex(bytes); }

std::optional<PendingSidecar> pending_for(const Vault& vault, std::string_view id,
                                          std::string_view path, std::string_view text,
                                          const Sidecar& next) {
  auto side = sidecar_path(vault, id);
  if (!side) return std::nullopt;
  const std::optional<std::string> replaces = sidecar_hash(vault, *side);
  const bool empty = next == Sidecar{};
  if (empty && !replaces) return std::nullopt;
  // Bytes are compared, not values: a file holding the same values spaced differently still counts
  // as a change. A missing file has no hash, so it never equals the new one.
  if (!empty && replaces == bytes_hash(json::to_compact(next))) return std::nullopt;
  // None in `replaces` means no sidecar could be read before; none in `sidecar` means the change
  // is a removal.
  return PendingSidecar{.id = std::string(id),
                        .path = std::string(path),
                        .size = text.size(),
                        .hash = bytes_hash(text),
                        .replaces = replaces,
                        .sidecar = empty ? std::nullopt : std::optional<Sidecar>(next)};
}

LibraryResult<void> begin(const Vault& vault, const PendingSidecar& pending) {
  assert(write_lock_depth() > 0);  // one record at a time
  if (auto written =
          files::write_whole(vault.files(), journal_path(vault), json::to_compact(pending));
      !written) {
    return std::unexpected(LibraryError(std::move(written.error())));
  }
  return {};
}

void end(const Vault& vault) { (void)files::remove_if_present(vault.files(), journal_path(vault)); }

std::optional<std::string> settle(Library& library) {
  assert(write_lock_depth() > 0);
  const Vault& vault = library.vault();
  const std::filesystem::path record = journal_path(vault);
  if (!files::exists(vault.files(), record)) return std::nullopt;
  // A record cut short in its own write was never acted on: nothing to do.
  const PendingSidecar pending = files::read_json_or(vault.files(), record, PendingSidecar{});
  // A record that cannot be read comes back with an empty id, which leads straight to its removal
  // below.
  const auto side = pending.id.empty() ? std::nullopt : sidecar_path(vault, pending.id);
  std::optional<std::string> rolled;
  if (side) {
    auto text = library.vault().read(pending.path);
    const bool note_is_new =
        text && text->size() == pending.size && bytes_hash(*text) == pending.hash;
    // If the note still has other text, its old sidecar belongs to it and stays. If the sidecar's
    // hash is no longer the one replaced, it was already changed and is not overwritten. Only new
    // text beside the old sidecar is carried forward.
    if (note_is_new && sidecar_hash(vault, *side) == pending.replaces) {
      auto put = pending.sidecar
                     ? files::write_whole(vault.files(), *side, json::to_compact(*pending.sidecar))
                     : files::remove_if_present(vault.files(), *side);
      if (!put) {
        diag(
            "the sidecar of a note from sync could not be put in place, and is tried again at "
            "the next scan: " +
            put.error().text);
        // Leaving before end keeps the record for the next settle.
        return std::nullopt;
      }
      rolled = pending.path;
    }
  }
  end(vault);
  return rolled;
}

}  // namespace quarl::library::sidecar_journal
