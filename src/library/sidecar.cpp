/*
 * Works out where a note's sidecar and history lie, and takes the history along when its note is
 * renamed.
 */
#include "library/sidecar.h"

#include "fsx.h"

namespace quarl::library {

std::optional<std::filesystem::path> sidecar_path(const Vault& vault, std::string_view id) {
  if (!fsx::plain_id(id)) return std::nullopt;
  std::string name(id);
  name += ".json";
  return vault.meta_dir() / "notes" / name;
}

std::string versions_path(std::string_view note_path) {
  std::string_view stem = note_path;
  // "a/b.md" gives "a/b.versions", while "a/b.Md" matches neither ending and gives
  // "a/b.Md.versions".
  if (stem.ends_with(".md") || stem.ends_with(".MD")) stem.remove_suffix(3);
  std::string out(stem);
  out += ".versions";
  return out;
}

void remove_versions(Vault& vault, std::string_view note_path) {
  (void)vault.remove(versions_path(note_path));
}

VaultResult<void> rename_versions(Vault& vault, std::string_view from, std::string_view to) {
  // The note goes first, so a failed move leaves the history under the old name with it.
  if (auto moved = vault.rename(from, to); !moved) return moved;
  const std::string old_history = versions_path(from);
  const std::string new_history = versions_path(to);
  // A history already at the new name is never replaced; the old one then stays put.
  if (vault.exists(old_history) && !vault.exists(new_history)) {
    return vault.rename(old_history, new_history);
  }
  return {};
}

}  // namespace quarl::library
