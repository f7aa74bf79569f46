// One note file read and written as its row: its facts, its id and its
// revision.

#include <cassert>
#include <utility>

#include "library/markdown/dates.h"
#include "library/markdown/frontmatter.h"
#include "library/store/index.h"
#include "library/store/library.h"
#include "library/markdown/names.h"
#include "library/store/revision.h"
#include "library/store/saving.h"
#include "library/store/sidecar.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace quarl::library {

namespace {

const std::string ROW_BY_PATH =
    "SELECT " + std::string(index::COLUMNS) + " FROM notes WHERE path = ?1";
const std::string INSERT_ROW = "INSERT INTO notes (" + std::string(index::COLUMNS) +
                               ", title, size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                               "?11, ?12, ?13, ?14, ?15)";
constexpr std::string_view DELETE_PATH_OR_ID = "DELETE FROM notes WHERE path = ?1 OR id = ?2";
// The row of the same id at the same path, changed where it lies: what the
// delete and insert leave, at the cost of one row (and the list's order)
// instead of every index of the table twice. Bound as INSERT_ROW is.
constexpr std::string_view UPDATE_IN_PLACE =
    "UPDATE notes SET body = ?3, created_at = ?4, modified_at = ?5, source = ?6, pinned = ?7, "
    "archived_at = ?8, id_in_file = ?9, recording_ms = ?10, formatted_for = ?11, "
    "formatted_model = ?12, revision = ?13, title = ?14, size = ?15 WHERE id = ?1 AND path = ?2";

sqlite::Result<std::optional<IndexRow>> row_at_path(sqlite::Connection& conn,
                                                    std::string_view path) {
  return conn.query_optional<IndexRow>(ROW_BY_PATH, {path}, index::row_to_index_row);
}

}  // namespace

std::string new_note_id() { return uuid::hyphenated(uuid::new_v4()); }

LibraryResult<void> index_file(Library& library, const VaultFile& entry) {
  auto indexed = index_file(library, entry, IndexKnown{});
  if (!indexed) return std::unexpected(std::move(indexed.error()));
  return {};
}

FileFacts file_facts(std::string_view text, const Vault* vault) {
  FrontBlock::Parsed parsed = FrontBlock::parse(text);
  const FrontBlock block = parsed.block.value_or(FrontBlock{});
  FileFacts facts;
  facts.body = std::move(parsed.body);
  facts.title = title_of(facts.body);
  if (auto id = block.get_text("id"); id && !unicode::trim(*id).empty()) facts.id = std::move(*id);
  if (auto created = block.get_text("created")) facts.created_at = dates::parse_date(*created);
  if (auto archived = block.get_text("archived")) facts.archived_at = dates::parse_date(*archived);
  facts.archived = block.get_bool("archived");
  facts.source = block.get_text("source").value_or(default_source());
  facts.pinned = block.get_bool("pinned");
  if (vault && facts.id) facts.id_sidecar = read_sidecar(*vault, *facts.id).value_or(Sidecar{});
  return facts;
}

LibraryResult<std::optional<IndexedRow>> index_file(Library& library, const VaultFile& entry,
                                                    IndexKnown known) {
  // A text handed in is the one a read would give: the vault reads only
  // UTF-8, and takes a file that is not for one it cannot read.
  if (known.text) {
    if (!unicode::valid_utf8(*known.text)) return std::optional<IndexedRow>{};
    return index_file(library, entry, file_facts(*known.text), known);
  }
  auto got = library.vault().read(entry.path);
  if (!got) return std::optional<IndexedRow>{};  // tried again at the next scan
  return index_file(library, entry, file_facts(*got), known);
}

LibraryResult<std::optional<IndexedRow>> index_file(Library& library, const VaultFile& entry,
                                                    FileFacts facts, IndexKnown known) {
  // Rule 4: the facts are of a file the vault read or wrote at this path.
  assert(library_path(entry.path));
  Vault& vault = library.vault();
  sqlite::Connection& conn = library.conn();
  std::string& body = facts.body;

  // A row the caller knows is taken as found; any other is looked up.
  auto known_row = [&](std::string_view id) -> const std::optional<IndexRow>* {
    return known.id && *known.id == id ? &known.id_row : nullptr;
  };
  std::optional<IndexRow> path_row;
  if (known.id_row_at_path && known.id_row) {
    path_row = known.id_row;
  } else {
    auto found = row_at_path(conn, entry.path);
    if (!found) return std::unexpected(LibraryError(std::move(found.error())));
    path_row = std::move(*found);
  }

  // The id: the file's own, unless another file that still exists holds it
  // (then this one is a copy and gets a fresh id until it is saved).
  // The row of an id is looked up once: a row the caller knows, the path
  // row's own id and the holder of the file's id need no second query.
  std::optional<IndexRow> found;
  auto row_of = [&](std::string_view wanted) -> LibraryResult<const IndexRow*> {
    if (const std::optional<IndexRow>* row = known_row(wanted)) return *row ? &**row : nullptr;
    if (path_row && path_row->id == wanted) return &*path_row;
    auto row = library.find_row(wanted);
    if (!row) return std::unexpected(std::move(row.error()));
    found = std::move(*row);
    return found ? &*found : nullptr;
  };
  std::string id;
  bool id_from_file = false;
  const IndexRow* id_row = nullptr;
  const std::optional<std::string>& file_id = facts.id;
  if (file_id) {
    auto holder = row_of(*file_id);
    if (!holder) return std::unexpected(std::move(holder.error()));
    if (!*holder || (*holder)->path == entry.path || !vault.exists((*holder)->path)) {
      id = *file_id;
      id_from_file = true;
      id_row = *holder;
    } else {
      id = new_note_id();
    }
  } else if (path_row) {
    id = path_row->id;
    id_row = &*path_row;
  } else {
    id = new_note_id();
  }
  if (!id_from_file && id_row == nullptr) {
    // A fresh id (the copy's, or one for a file without any).
    auto fresh = row_of(id);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    id_row = *fresh;
  }
  const IndexRow* prior = id_row ? id_row : (path_row ? &*path_row : nullptr);

  std::int64_t revision =
      !prior ? 1 : (prior->body == body ? prior->revision : next_revision(prior->revision));
  if (known.revision) revision = *known.revision;

  std::int64_t created_at = entry.modified;
  if (facts.created_at) {
    created_at = *facts.created_at;
  } else if (prior) {
    created_at = prior->created_at;
  }

  std::optional<std::int64_t> archived_at = facts.archived_at;
  if (!archived_at && facts.archived) archived_at = entry.modified;

  std::string& source = facts.source;
  const bool pinned = facts.pinned;
  const std::string& title = facts.title;
  // The sidecar read with the file is its own id's; another id's is read.
  Sidecar sidecar = facts.id_sidecar && file_id && *file_id == id
                        ? std::move(*facts.id_sidecar)
                        : read_sidecar(vault, id).value_or(Sidecar{});

  // Inside a scan's batch the row is a savepoint of the batch; on its own
  // it is an immediate transaction. In a batch the rows above were looked
  // up under its write lock, so a row that replaces none (every row of a
  // rebuild) is one insert, which SQLite makes whole or not at all by
  // itself: it needs no delete and no savepoint.
  const bool in_batch = conn.in_transaction();
  const bool replaces = !in_batch || path_row || id_row;
  if (replaces) {
    if (auto begun = conn.execute(in_batch ? "SAVEPOINT index_file" : "BEGIN IMMEDIATE"); !begun) {
      return std::unexpected(LibraryError(std::move(begun.error())));
    }
  }
  // INSERT_ROW and UPDATE_IN_PLACE take the same values.
  auto with_values = [&](std::string_view sql) {
    return conn.execute(
        sql, {id, entry.path, body, created_at, entry.modified, source, pinned, archived_at,
              id_from_file, sidecar.recording_ms, sidecar.formatted_for, sidecar.formatted_model,
              revision, title, static_cast<std::int64_t>(entry.size)});
  };
  // The one row the delete would take is this id's at this path: a save
  // that keeps its file's name.
  const bool in_place = id_row != nullptr && id_row->path == entry.path;
  auto write = [&]() -> sqlite::Result<void> {
    std::int64_t changed = 0;
    if (in_place) {
      auto updated = with_values(UPDATE_IN_PLACE);
      if (!updated) return std::unexpected(std::move(updated.error()));
      changed = *updated;
    }
    // A row looked up before that is not there as it was any more is
    // replaced the long way.
    if (changed != 1) {
      if (replaces) {
        if (auto r = conn.execute(DELETE_PATH_OR_ID, {entry.path, id}); !r) {
          return std::unexpected(std::move(r.error()));
        }
      }
      auto inserted = with_values(INSERT_ROW);
      if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
    if (!replaces) return {};
    if (auto r = conn.execute(in_batch ? "RELEASE index_file" : "COMMIT"); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return {};
  };
  if (auto written = write(); !written) {
    // The row is replaced whole or not at all.
    if (!replaces) {
      // The failed insert was undone by SQLite alone.
    } else if (in_batch) {
      if (conn.in_transaction()) {
        (void)conn.execute("ROLLBACK TO index_file");
        (void)conn.execute("RELEASE index_file");
      }
    } else if (conn.in_transaction()) {
      (void)conn.execute("ROLLBACK");
    }
    return std::unexpected(LibraryError(std::move(written.error())));
  }
  // The row as a read of it would give it back.
  IndexRow row{.id = std::move(id),
               .path = entry.path,
               .body = std::move(body),
               .created_at = created_at,
               .modified_at = entry.modified,
               .source = std::move(source),
               .pinned = pinned,
               .archived_at = archived_at,
               .recording_ms = sidecar.recording_ms,
               .formatted_for = sidecar.formatted_for,
               .formatted_model = sidecar.formatted_model,
               .revision = revision};
  return std::optional<IndexedRow>(IndexedRow{std::move(row), std::move(sidecar)});
}

}  // namespace quarl::library
