#include "library/location/relocate.h"

#include <optional>
#include <string_view>

#include "library/store/index.h"
#include "library/store/sidecar.h"
#include "base/unicode.h"
#include "library/store/write_lock.h"

namespace quarl::library::relocate {
namespace {

constexpr std::string_view MUTATION_COLUMNS =
    "id, note_id, kind, before_body, after_body, before_revision, after_revision, created_at, "
    "undone_at";

// The path less a final ".md" or ".MD"; other spellings stay in the stem,
// as the history companion's name does.
std::string_view stem_of(std::string_view path) {
  if (path.ends_with(".md") || path.ends_with(".MD")) path.remove_suffix(3);
  return path;
}

std::string_view folder_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view file_stem(std::string_view path) {
  std::string_view stem = stem_of(path);
  const auto slash = stem.rfind('/');
  return slash == std::string_view::npos ? stem : stem.substr(slash + 1);
}

bool holds_id(std::string_view text) {
  const FrontBlock::Parsed parsed = FrontBlock::parse(text);
  if (!parsed.block) return false;
  const auto id = parsed.block->get_text("id");
  return id && !unicode::trim(*id).empty();
}

bool has_sidecar_file(Library& library, std::string_view id) {
  const auto path = sidecar_path(library.vault(), id);
  return path && library.vault().files().stat(*path).has_value();
}

// Takes back what a failed copy wrote, the last first. Only what the copy
// wrote goes: a note the target already held keeps its file and row.
void take_back(Library& target, const std::vector<Written>& written) {
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    if (it->note_written) {
      target.delete_row_at(it->id, it->path, it->versions_copied);
      continue;
    }
    if (it->versions_copied) remove_versions(target.vault(), it->path);
    if (!it->sidecar_copied) continue;
    remove_sidecar(target.vault(), it->id);
    // Its row read the copied sidecar: read it again without.
    if (auto entry = target.vault().stat(it->path)) (void)index_file(target, *entry);
  }
}

// Copies the source's history beside `target_path` when the target has
// none there; true when it did.
LibraryResult<bool> copy_history(Library& source, std::string_view source_path, Library& target,
                                 std::string_view target_path) {
  const std::string from = versions_path(source_path);
  const std::string to = versions_path(target_path);
  if (!source.vault().exists(from) || target.vault().exists(to)) return false;
  auto text = source.vault().read(from);
  if (!text) return std::unexpected(LibraryError(std::move(text.error())));
  if (auto put = target.vault().write(to, *text); !put) {
    return std::unexpected(LibraryError(std::move(put.error())));
  }
  return true;
}

// A note the target already holds word for word: its history and sidecar
// reach the target where it has none, since the source's go once the move
// is kept.
LibraryResult<void> complete_same(Library& source, const IndexRow& row, Library& target,
                                  const IndexRow& held, std::vector<Written>& written) {
  written.push_back(Written{.id = row.id, .path = held.path, .note_written = false});
  auto history = copy_history(source, row.path, target, held.path);
  if (!history) return std::unexpected(std::move(history.error()));
  written.back().versions_copied = *history;

  if (has_sidecar_file(target, row.id)) return {};
  const std::optional<Sidecar> sidecar = read_sidecar(source.vault(), row.id);
  if (!sidecar || *sidecar == Sidecar{}) return {};
  if (auto put = write_sidecar(target.vault(), row.id, *sidecar); !put) {
    return std::unexpected(LibraryError(std::move(put.error())));
  }
  written.back().sidecar_copied = true;
  // The row carries the recording's length and the formatted version's
  // stamp from the sidecar: read it again.
  auto entry = target.vault().stat(held.path);
  if (!entry) return std::unexpected(LibraryError(std::move(entry.error())));
  return index_file(target, *entry);
}

// One source row written into the target, its id and path chosen by what
// the target holds. Appends to `written` as soon as the file is there.
LibraryResult<void> copy_note(Library& source, const IndexRow& row, Library& target, Copied& copied,
                              std::vector<Written>& written) {
  auto bytes = source.vault().read(row.path);
  if (!bytes) return std::unexpected(LibraryError(std::move(bytes.error())));
  auto held = target.find_row(row.id);
  if (!held) return std::unexpected(std::move(held.error()));

  std::string id = row.id;
  std::string path = row.path;
  std::string text = std::move(*bytes);
  bool renamed = false;
  if (*held) {
    if ((*held)->body == row.body) {
      if (auto done = complete_same(source, row, target, **held, written); !done) return done;
      ++copied.same;
      copied.moved.emplace_back(row.id, row.path);
      return {};
    }
    id = new_note_id();
    FrontBlock::Parsed parsed = FrontBlock::parse(text);
    FrontBlock block = parsed.block.value_or(FrontBlock{});
    block.set("id", FrontValue::text(id));
    text = FrontBlock::render(block, parsed.body);
    path = Library::free_path(target.vault(), folder_part(row.path), file_stem(row.path));
    renamed = true;
  } else if (target.vault().exists(row.path)) {
    path = Library::free_path(target.vault(), folder_part(row.path), file_stem(row.path));
    renamed = true;
  }

  auto put = target.vault().write(path, text);
  if (!put) return std::unexpected(LibraryError(std::move(put.error())));
  written.push_back(Written{.id = id, .path = path});
  // A time that cannot be set leaves the write's: the note only sorts as new.
  auto kept = target.vault().keep_modified(path, row.modified_at);
  const VaultFile entry = kept ? *kept : *put;

  auto history = copy_history(source, row.path, target, path);
  if (!history) return std::unexpected(std::move(history.error()));
  written.back().versions_copied = *history;

  const Sidecar sidecar = read_sidecar(source.vault(), row.id).value_or(Sidecar{});
  if (auto side = write_sidecar(target.vault(), id, sidecar); !side) {
    return std::unexpected(LibraryError(std::move(side.error())));
  }

  auto indexed = index_file(target, entry, IndexKnown{.text = text});
  if (!indexed) return std::unexpected(std::move(indexed.error()));
  if (*indexed && (*indexed)->row.id != id) {
    // The file holds no id, so the target's index chose one. The note keeps
    // its own, as the page knows it, for its sidecar and revision to follow.
    written.back().id = (*indexed)->row.id;
    if (!holds_id(text)) {
      auto given = target.conn().execute(
          "UPDATE notes SET id = ?1 WHERE id = ?2 AND NOT EXISTS "
          "(SELECT 1 FROM notes WHERE id = ?1)",
          {id, (*indexed)->row.id});
      if (!given) return std::unexpected(LibraryError(std::move(given.error())));
      if (*given == 1) {
        written.back().id = id;
        // Read again under its own id, with its sidecar.
        if (auto again = index_file(target, entry, IndexKnown{.text = text}); !again) {
          return std::unexpected(std::move(again.error()));
        }
      }
    }
  }
  if (auto rev = target.conn().execute("UPDATE notes SET revision = ?2 WHERE id = ?1",
                                       {written.back().id, row.revision});
      !rev) {
    return std::unexpected(LibraryError(std::move(rev.error())));
  }
  ++copied.notes;
  if (renamed) ++copied.renamed;
  copied.moved.emplace_back(row.id, row.path);
  return {};
}

LibraryResult<void> copy_mutations(Library& source, Library& target) {
  const std::string select = "SELECT " + std::string(MUTATION_COLUMNS) + " FROM command_mutations";
  const std::string insert = "INSERT OR IGNORE INTO command_mutations (" +
                             std::string(MUTATION_COLUMNS) +
                             ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
  auto done = source.conn().query(select, {}, [&](const sqlite::Row& r) -> sqlite::Result<void> {
    const sqlite::Value v[9] = {r.value(0), r.value(1), r.value(2), r.value(3), r.value(4),
                                r.value(5), r.value(6), r.value(7), r.value(8)};
    auto put =
        target.conn().execute(insert, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]});
    if (!put) return std::unexpected(std::move(put.error()));
    return {};
  });
  if (!done) return std::unexpected(LibraryError(std::move(done.error())));
  return {};
}

}  // namespace

LibraryResult<std::uint64_t> count_notes(Library& library) {
  auto count = library.conn().query_optional<std::int64_t>(
      "SELECT COUNT(*) FROM notes", {}, [](const sqlite::Row& row) { return row.integer(0); });
  if (!count) return std::unexpected(LibraryError(std::move(count.error())));
  return static_cast<std::uint64_t>(count->value_or(0));
}

LibraryResult<Copied> copy_library(Library& source, Library& target) {
  WriteGuard lock = write_lock();
  if (auto scanned = scan(source); !scanned) return std::unexpected(std::move(scanned.error()));
  Copied copied;
  auto adopted = count_notes(target);
  if (!adopted) return std::unexpected(std::move(adopted.error()));
  copied.adopted = *adopted;

  auto rows = source.list_rows();
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Written> written;
  for (const IndexRow& row : *rows) {
    if (auto done = copy_note(source, row, target, copied, written); !done) {
      take_back(target, written);
      return std::unexpected(std::move(done.error()));
    }
  }
  if (auto undo = copy_mutations(source, target); !undo) {
    return std::unexpected(std::move(undo.error()));
  }
  return copied;
}

std::uint64_t remove_moved(Library& source, const std::vector<Moved>& moved) {
  if (!source.owned()) return 0;
  WriteGuard lock = write_lock();
  std::uint64_t removed = 0;
  for (const auto& [id, path] : moved) {
    if (source.delete_row(id, path)) ++removed;
  }
  return removed;
}

}  // namespace quarl::library::relocate
