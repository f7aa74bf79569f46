#include "library/store/move_journal.h"

#include <cassert>

#include "files/ops.h"
#include "files/json_file.h"
#include "library/store/library.h"
#include "library/store/sidecar.h"

namespace quarl::library::move_journal {

namespace {

constexpr std::string_view FOLLOW = "UPDATE notes SET path = ?3 WHERE id = ?1 AND path = ?2";

std::filesystem::path journal_path(const Vault& vault) {
  return vault.meta_dir() / std::string(FILE_NAME);
}

}  // namespace

LibraryResult<void> begin(Vault& vault, const PendingMove& move) {
  assert(write_lock_depth() > 0);  // rule 6: one move at a time
  if (auto written = files::write_whole(vault.files(), journal_path(vault), json::to_compact(move));
      !written) {
    return std::unexpected(LibraryError(std::move(written.error())));
  }
  return {};
}

void end(Vault& vault) { (void)files::remove_if_present(vault.files(), journal_path(vault)); }

bool finish(Library& library) {
  Vault& vault = library.vault();
  const std::filesystem::path path = journal_path(vault);
  if (!files::exists(vault.files(), path)) return false;
  const auto read = files::read_json_or(vault.files(), path, PendingMove{});
  const PendingMove* move = read.id.empty() ? nullptr : &read;
  if (move && !vault.exists(move->from) && vault.exists(move->to)) {
    // Only a row still at the old name follows; should another row hold
    // the new name, the update fails on the path's uniqueness and the scan
    // sorts the two out.
    (void)library.conn().execute(FOLLOW, {move->id, move->from, move->to});
    const std::string old_history = versions_path(move->from);
    const std::string new_history = versions_path(move->to);
    if (vault.exists(old_history) && !vault.exists(new_history)) {
      (void)vault.rename(old_history, new_history);
    }
    // The move's own flush may be what failed: the note is forgotten only
    // once the new names are surely on the disk.
    const std::filesystem::path folder = (vault.root() / move->to).parent_path();
    if (!vault.files().sync(folder)) return true;
  }
  end(vault);
  return true;
}

}  // namespace quarl::library::move_journal
