/*
 * Keeps the two companions of a note in step with it: a JSON record found by the note's id, and a
 * history found by the note's path. Whatever touches the record asks sidecar_path first, so an id
 * it turns down reads as none, and writing or removing does nothing. The history has no id in its
 * name, so it must be moved whenever the note's path changes.
 */
#include "library/store/sidecar.h"

#include <cerrno>

#include "files/ops.h"
#include "base/plain_id.h"
#include "json/json.h"

namespace quarl::library {

std::optional<std::filesystem::path> sidecar_path(const Vault& vault, std::string_view id) {
  if (!base::plain_id(id)) return std::nullopt;
  std::string name(id);
  name += ".json";
  return vault.meta_dir() / "notes" / name;
}

std::optional<Sidecar> read_sidecar(const Vault& vault, std::string_view id) {
  auto path = sidecar_path(vault, id);
  if (!path) return std::nullopt;
  auto bytes = vault.files().read(*path);
  if (!bytes) return std::nullopt;
  auto sidecar = json::read_text<Sidecar>(*bytes);
  if (!sidecar) return std::nullopt;
  return std::move(*sidecar);
}

VaultResult<void> write_sidecar(const Vault& vault, std::string_view id, const Sidecar& sidecar) {
  auto path = sidecar_path(vault, id);
  if (!path) return {};
  if (sidecar == Sidecar{}) {
    // A sidecar exists only while it holds something.
    (void)files::remove_if_present(vault.files(), *path);
    return {};
  }
  if (auto written = files::write_whole(vault.files(), *path, sidecar_bytes(sidecar)); !written) {
    return std::unexpected(VaultError(std::move(written.error())));
  }
  return {};
}

std::string sidecar_bytes(const Sidecar& sidecar) { return json::to_compact(sidecar); }

std::optional<VaultError> refuse_unkept_sidecar(const Vault& vault, std::string_view id,
                                                const Sidecar& sidecar) {
  // An empty sidecar passes for any id, since write_sidecar would keep no file for it anyway.
  if (sidecar == Sidecar{} || sidecar_path(vault, id)) return std::nullopt;
  return VaultError(files::IoError{
      EINVAL, "the note id cannot name a file, so nothing beside its words can be kept"});
}

void remove_sidecar(const Vault& vault, std::string_view id) {
  if (auto path = sidecar_path(vault, id)) (void)files::remove_if_present(vault.files(), *path);
}

std::string versions_path(std::string_view note_path) {
  std::string_view stem = note_path;
  // "Inbox/Plan.md" gives "Inbox/Plan.versions", while "Inbox/Plan.Md" keeps its ending and gives
  // "Inbox/Plan.Md.versions".
  if (stem.ends_with(".md") || stem.ends_with(".MD")) stem.remove_suffix(3);
  std::string out(stem);
  out += VERSIONS_SUFFIX;
  return out;
}

void remove_versions(Vault& vault, std::string_view note_path) {
  (void)vault.remove(versions_path(note_path));
}

VaultResult<void> rename_versions(Vault& vault, std::string_view from, std::string_view to) {
  // The note goes first and a failure returns here, so a history never leaves a note that stayed
  // behind.
  if (auto moved = vault.rename(from, to); !moved) return moved;
  const std::string old_history = versions_path(from);
  const std::string new_history = versions_path(to);
  // With a history at both names, the old one stays where it is and the call still succeeds.
  if (vault.exists(old_history) && !vault.exists(new_history)) {
    return vault.rename(old_history, new_history);
  }
  return {};
}

}  // namespace quarl::library
