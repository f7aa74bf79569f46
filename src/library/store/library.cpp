#include "library/store/library.h"

#include <cassert>
#include <cerrno>
#include <system_error>

#include "base/diag.h"
#include "files/ops.h"
#include "library/markdown/frontmatter.h"
#include "library/store/manifest.h"
#include "library/store/sidecar.h"
#include "library/store/write_lock.h"
#include "files/error.h"

namespace quarl::library {

namespace {

// An index failure while opening says which file it is, so the person (or
// support) can move a broken index aside and let it be rebuilt.
LibraryError naming_index(LibraryError e, const std::filesystem::path& index_path) {
  if (sqlite::Error* index = e.index_error()) {
    index->message += " (index file " + index_path.string() + ")";
  }
  return e;
}

// The note of a row as the list shows it: nothing from the sidecar. Taken
// by value, so the list moves each body into its note rather than copy it.
Note row_note(IndexRow row) {
  return Note{
      .id = std::move(row.id),
      .body = std::move(row.body),
      .created_at = row.created_at,
      .updated_at = row.modified_at,
      .source = std::move(row.source),
      .starred = row.pinned,
      .archived_at = row.archived_at,
      .recording_ms = row.recording_ms,
      .segments = std::nullopt,
      .formatted = std::nullopt,
      .formatted_for = row.formatted_for,
      .formatted_model = std::move(row.formatted_model),
      .path = std::move(row.path),
      .revision = row.revision,
  };
}

}  // namespace

Library::Library(sqlite::Connection conn, std::unique_ptr<Vault> vault, bool owned,
                 std::shared_ptr<clock::Clock> clock, std::filesystem::path index_path)
    : conn_(std::move(conn)),
      vault_(std::move(vault)),
      owned_(owned),
      clock_(std::move(clock)),
      index_path_(std::move(index_path)) {}

LibraryResult<Library> Library::open(const std::filesystem::path& root, files::Files& files,
                                     files::FolderLocks& locks, std::shared_ptr<clock::Clock> clock,
                                     const IndexProgress& progress) {
  auto vault = FsVault::create(root, files, PlaceholderWait{.clock = clock});
  if (!vault) return std::unexpected(LibraryError(std::move(vault.error())));
  return create(std::move(*vault), locks, std::move(clock), progress);
}

LibraryResult<Library> Library::create(std::unique_ptr<Vault> vault, files::FolderLocks& locks,
                                       std::shared_ptr<clock::Clock> clock,
                                       const IndexProgress& progress) {
  const std::filesystem::path index_path = vault->meta_dir() / "index.sqlite";
  return open_at(std::move(vault), index_path, true, locks, std::move(clock), {}, progress);
}

LibraryResult<Library> Library::open_at(std::unique_ptr<Vault> vault,
                                        const std::filesystem::path& index_path, bool owned,
                                        files::FolderLocks& locks,
                                        std::shared_ptr<clock::Clock> clock,
                                        sqlite::StatementFault index_fault,
                                        const IndexProgress& progress) {
  assert(clock && "a library keeps the time by the clock it is given");
  files::Files& files = vault->files();
  const std::filesystem::path meta = vault->meta_dir();
  if (auto made = files::make_dirs(files, meta / "notes"); !made) {
    return std::unexpected(LibraryError(std::move(made.error())));
  }
  // Two processes over one library would both save against the same
  // revision, and one text would be lost.
  files::FolderHold held;
  if (auto hold = locks.hold(meta); hold) {
    held = std::move(*hold);
  } else if (hold.error().code == EWOULDBLOCK) {
    return std::unexpected(
        LibraryError(files::IoError{EWOULDBLOCK, std::string(NOTES_HELD_ELSEWHERE)}));
  } else {
    diag("the library's folder cannot be held for this window alone: " + hold.error().text);
  }
  const std::int64_t now = clock->now_ms();
  // A disk without room for the birth record still opens its notes; the
  // first change with room again (writable), or the next opening,
  // writes it.
  auto born = write_manifest(meta, now, files);
  if (!born && !born.error().disk_full()) return std::unexpected(std::move(born.error()));
  auto made_absolute = files::absolute(index_path);
  if (!made_absolute) return std::unexpected(LibraryError(std::move(made_absolute.error())));
  const std::filesystem::path& absolute = *made_absolute;
  auto conn = index::open_index(absolute, files, index_fault);
  const bool full = !conn && conn.error().disk_full();
  if (full) conn = index::open_in_memory(absolute);
  if (!conn) return std::unexpected(naming_index(std::move(conn.error()), absolute));

  Library library(std::move(*conn), std::move(vault), owned, std::move(clock), absolute);
  library.hold_ = std::move(held);
  library.index_in_memory_ = full;
  library.index_fault_ = std::move(index_fault);
  library.birth_record_due_ = !born;
  // A write cut short leaves its temporary file; the first scan's walk
  // removes them, with a minute's grace that spares one another opening of
  // the same folder is making right now.
  auto scanned = scan(library, now - STALE_TEMPORARY_MS, progress);
  if (!scanned && scanned.error().disk_full() && !library.index_in_memory_) {
    auto memory = index::open_in_memory(absolute);
    if (!memory) return std::unexpected(naming_index(std::move(memory.error()), absolute));
    library.conn_ = std::move(*memory);
    library.index_in_memory_ = true;
    scanned = scan(library, now - STALE_TEMPORARY_MS, progress);
  }
  if (!scanned) return std::unexpected(naming_index(std::move(scanned.error()), absolute));
  if (library.index_in_memory_) {
    // The notes are all there to read; the person is told why saving fails,
    // and that it comes back by itself.
    diag("the library's index at " + absolute.string() +
         " cannot be written, the disk is full: the notes are read from their files, and "
         "a change is refused until the disk has room again");
  }
  return library;
}

sqlite::Error Library::index_refusal() { return sqlite::disk_full_error(); }

LibraryResult<void> Library::writable() {
  if (birth_record_due_) {
    auto born = write_manifest(vault_->meta_dir(), now(), vault_->files());
    if (born) {
      birth_record_due_ = false;
    } else if (index_in_memory_) {
      return std::unexpected(born.error().disk_full() ? LibraryError(index_refusal())
                                                      : std::move(born.error()));
    }
  }
  if (!index_in_memory_) return {};
  auto resumed = [this]() -> LibraryResult<sqlite::Connection> {
    auto disk = index::open_index(index_path_, vault_->files(), index_fault_);
    if (!disk) return disk;
    if (auto copied = index::copy_onto(conn_, *disk); !copied) {
      return std::unexpected(std::move(copied.error()));
    }
    return disk;
  }();
  if (!resumed) {
    if (resumed.error().disk_full()) return std::unexpected(LibraryError(index_refusal()));
    return std::unexpected(naming_index(std::move(resumed.error()), index_path_));
  }
  conn_ = std::move(*resumed);
  index_in_memory_ = false;
  diag("the library's index at " + index_path_.string() +
       " is written on the disk again: changes are saved");
  return {};
}

Note Library::note_from_row(const IndexRow& row) const {
  return note_of(row, read_sidecar(*vault_, row.id).value_or(Sidecar{}));
}

Note Library::note_of(IndexRow row, Sidecar sidecar) {
  Note note = row_note(std::move(row));
  note.segments = std::move(sidecar.segments);
  note.formatted = std::move(sidecar.formatted);
  return note;
}

Note Library::keep_draft(std::string_view id, std::string_view body, std::string_view source) {
  assert(write_lock_depth() > 0);  // rule 2
  const std::int64_t now = clock_->now_ms();
  auto it = drafts_.find(id);
  if (it == drafts_.end()) {
    Note draft{.id = std::string(id),
               .body = {},
               .created_at = now,
               .updated_at = now,
               .source = std::string(source),
               .revision = 1};
    it = drafts_.emplace(std::string(id), std::move(draft)).first;
  }
  it->second.body = std::string(body);
  it->second.updated_at = now;
  born_drafts_.insert(std::string(id));
  return it->second;
}

LibraryResult<std::optional<Note>> Library::get_note(std::string_view id) {
  auto current = find_current(id);
  if (!current) return std::unexpected(std::move(current.error()));
  if (current->row) return std::optional<Note>(note_from_row(*current->row));
  if (current->draft) {
    assert(!current->draft->path);  // rule 5: a draft has no file
    return std::optional<Note>(*current->draft);
  }
  return std::optional<Note>{};
}

LibraryResult<Library::Current> Library::find_current(std::string_view id) {
  auto row = find_row(id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) {
    auto draft = drafts_.find(id);
    return Current{.draft = draft == drafts_.end() ? nullptr : &draft->second};
  }

  if (vault_->exists((*row)->path)) {
    auto text = vault_->read((*row)->path);
    if (!text) {
      // A placeholder whose file has not arrived: the row is the best answer.
      if (text.error().is_not_downloaded()) return Current{.row = std::move(*row)};
      // Another writer over the folder may move or remove the file between
      // the look and the read: that is a file that went, which the scan
      // below settles, not a failure.
      if (text.error().code != ENOENT)
        return std::unexpected(LibraryError(std::move(text.error())));
    } else if (FrontBlock::Parsed parsed = FrontBlock::parse(*text); parsed.body == (*row)->body) {
      return Current{.row = std::move(*row),
                     .file = ReadFile{.text = std::move(*text), .parsed = std::move(parsed)}};
    }
  }

  // The file changed or went: bring the index into line, then answer.
  if (auto scanned = scan(*this); !scanned) return std::unexpected(std::move(scanned.error()));
  auto again = find_row(id);
  if (!again) return std::unexpected(std::move(again.error()));
  return Current{.row = std::move(*again)};
}

LibraryResult<std::vector<Note>> Library::list_notes() {
  // One read of every row serves both the scan's comparison and the
  // answer; the rows are read again only when the scan changed any. Under
  // the write lock, so no other writer of this process comes between.
  WriteGuard lock = write_lock();
  std::optional<LibraryResult<std::vector<IndexRow>>> read;
  auto changed = scan_with(*this, std::nullopt, [&](std::vector<index::PathStamp>& stamps) {
    read = list_rows_stamped(stamps);
    // A row that cannot be read: the stamps alone, as the scan may
    // index it anew.
    return *read ? LibraryResult<void>{} : read_stamps(*this, stamps);
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  LibraryResult<std::vector<IndexRow>> rows = *changed || !*read ? list_rows() : std::move(*read);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Note> notes;
  notes.reserve(rows->size());
  for (IndexRow& row : *rows) notes.push_back(row_note(std::move(row)));
  return notes;
}

}  // namespace quarl::library
