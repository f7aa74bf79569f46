// The library's queries of `notes`: the list, a row by id, an image's use,
// and a row's removal.

#include <utility>

#include "library/store/index.h"
#include "library/store/library.h"
#include "library/store/sidecar.h"

namespace quarl::library {

namespace {

// Every row query begins with index::COLUMNS because row_to_index_row reads by position, so a
// change to that list's order must be matched there. This string must also stay above LIST_ROWS
// and ROW_BY_ID, which are built from it at start-up in order of definition.
const std::string SELECT_ROWS = "SELECT " + std::string(index::COLUMNS) + " FROM notes";
const std::string LIST_ROWS = SELECT_ROWS + " ORDER BY modified_at DESC, id";
// The list with each row's size, which with its path and time is what a
// scan compares the files with.
const std::string LIST_ROWS_SIZED =
    "SELECT " + std::string(index::COLUMNS) + ", size FROM notes ORDER BY modified_at DESC, id";
const std::string ROW_BY_ID = SELECT_ROWS + " WHERE id = ?1";
constexpr std::string_view DELETE_ID_AT_PATH = "DELETE FROM notes WHERE id = ?1 AND path = ?2";
// instr compares plainly, so a % or _ in the text is an ordinary character, as it would not be
// with LIKE; EXISTS stops at the first body that matches.
constexpr std::string_view IMAGE_IN_USE =
    "SELECT EXISTS(SELECT 1 FROM notes WHERE instr(body, ?1) > 0)";

}  // namespace

namespace index {

// Read failures gather in the reader and are looked at once, after the last column, so a
// half-filled row is never returned. Position 8 is passed over: the numbers are places in the
// SELECT, not a running count.
sqlite::Result<IndexRow> row_to_index_row(const sqlite::Row& row) {
  IndexRow out;
  sqlite::ColumnReader r;
  r.get(out.id, row.text(0));
  r.get(out.path, row.text(1));
  r.get(out.body, row.text(2));
  r.get(out.created_at, row.integer(3));
  r.get(out.modified_at, row.integer(4));
  r.get(out.source, row.text(5));
  std::int64_t pinned = 0;
  r.get(pinned, row.integer(6));
  out.pinned = pinned != 0;
  r.get(out.archived_at, row.optional_integer(7));
  r.get(out.recording_ms, row.optional_integer(9));
  r.get(out.formatted_for, row.optional_integer(10));
  r.get(out.formatted_model, row.optional_text(11));
  std::optional<std::int64_t> revision;
  r.get(revision, row.optional_integer(12));
  // A row with a null revision counts as revision 1, the number a new draft starts with.
  out.revision = revision.value_or(1);
  if (r.error) return std::unexpected(std::move(*r.error));
  return out;
}

}  // namespace index

LibraryResult<std::vector<IndexRow>> Library::list_rows() {
  std::vector<IndexRow> rows;
  auto read = conn_.query(LIST_ROWS, {}, [&](const sqlite::Row& row) -> sqlite::Result<void> {
    auto r = index::row_to_index_row(row);
    if (!r) return std::unexpected(std::move(r.error()));
    rows.push_back(std::move(*r));
    return {};
  });
  if (!read) return std::unexpected(LibraryError(std::move(read.error())));
  return rows;
}

LibraryResult<std::vector<IndexRow>> Library::list_rows_stamped(
    std::vector<index::PathStamp>& stamps) {
  std::vector<IndexRow> rows;
  // On a failure the stamps gathered so far stay in the vector; list_notes then falls back to
  // read_stamps, which clears it again.
  stamps.clear();
  auto read = conn_.query(LIST_ROWS_SIZED, {}, [&](const sqlite::Row& row) -> sqlite::Result<void> {
    auto r = index::row_to_index_row(row);
    if (!r) return std::unexpected(std::move(r.error()));
    // COLUMNS fills positions 0 to 12, so the size added after it is 13; a column added to COLUMNS
    // moves it.
    auto size = row.integer(13);
    if (!size) return std::unexpected(std::move(size.error()));
    // The path is copied here before the next line moves the row away; swapped, the stamp would
    // get a moved-from path.
    stamps.emplace_back(r->path, index::Stamp{r->modified_at, *size});
    rows.push_back(std::move(*r));
    return {};
  });
  if (!read) return std::unexpected(LibraryError(std::move(read.error())));
  return rows;
}

// An unknown id is a success holding an empty optional; only a failed query is an error.
LibraryResult<std::optional<IndexRow>> Library::find_row(std::string_view id) {
  auto row = conn_.query_optional<IndexRow>(ROW_BY_ID, {id}, index::row_to_index_row);
  if (!row) return std::unexpected(LibraryError(std::move(row.error())));
  return std::move(*row);
}

LibraryResult<bool> Library::image_in_use(std::string_view text) {
  auto found = conn_.query_optional<std::int64_t>(
      IMAGE_IN_USE, {text}, [](const sqlite::Row& row) { return row.integer(0); });
  if (!found) return std::unexpected(LibraryError(std::move(found.error())));
  return found->value_or(0) != 0;
}

void Library::delete_row_at(std::string_view id, std::string_view path, bool versions_copied) {
  (void)vault_->remove(path);
  // When no history was copied, one already lying beside that path is left alone.
  if (versions_copied) remove_versions(*vault_, path);
  remove_sidecar(*vault_, id);
  // Only while the row still has this id and path: it may have moved on.
  (void)conn_.execute(DELETE_ID_AT_PATH, {id, path});
}

}  // namespace quarl::library
