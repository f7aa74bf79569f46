#include "library/store/saving.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <limits>
#include <utility>

#include "files/error.h"
#include "library/markdown/dates.h"
#include "library/store/library.h"
#include "library/store/move_journal.h"
#include "library/markdown/names.h"
#include "library/store/revision.h"
#include "library/store/sidecar.h"
#include "library/store/sidecar_journal.h"
#include "base/unicode.h"
#include "library/store/undo.h"
#include "library/store/write_lock.h"

namespace quarl::library {

namespace {

constexpr std::string_view SET_PATH = "UPDATE notes SET path = ?2 WHERE id = ?1";
constexpr std::string_view SET_REVISION = "UPDATE notes SET revision = ?2 WHERE id = ?1";
constexpr std::string_view DELETE_ID = "DELETE FROM notes WHERE id = ?1";
// A row left at a path whose file is gone (no scan since): the path is free
// on disk, and the files are the truth.
constexpr std::string_view DELETE_STALE_AT_PATH = "DELETE FROM notes WHERE path = ?1 AND id <> ?2";

LibraryError files(VaultError e) { return LibraryError(std::move(e)); }

template <class T>
std::unexpected<LibraryError> fail(std::expected<T, LibraryError>& r) {
  return std::unexpected(std::move(r.error()));
}

// The folder part of a library path; empty at the root.
std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

using unicode::is_blank;

// The index takes a note's id from its file's "id" line, and passes over a
// blank one; an id that does not read back the same from that line (a line
// break in it, say) would give the written file another note's row. Such an
// id is refused before anything is written.
std::optional<LibraryError> refuse_unkeepable_id(std::string_view id) {
  FrontBlock probe;
  probe.set("id", FrontValue::text(std::string(id)));
  if (!is_blank(id) && probe.get_text("id") == id) return std::nullopt;
  return LibraryError(
      VaultError(files::IoError{EINVAL, "the note id is blank or cannot be kept in its file"}));
}

LibraryResult<Note> row_note_or_no_rows(Library& lib, std::string_view id) {
  auto row = lib.find_row(id);
  if (!row) return fail(row);
  if (!*row) return std::unexpected(LibraryError(sqlite::no_rows()));
  return lib.note_from_row(**row);
}

}  // namespace

// ---- The pieces

bool stem_matches(std::string_view path, std::string_view stem) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!name.ends_with(".md") && !name.ends_with(".MD")) return false;
  name.remove_suffix(3);
  if (name == stem) return true;
  if (!name.starts_with(stem)) return false;
  std::string_view rest = name.substr(stem.size());
  if (rest.size() < 2 || rest[0] != ' ') return false;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool named_by_title(bool owned, std::string_view path, std::string_view old_body) {
  return owned || stem_matches(path, names::safe_stem(title_of(old_body)));
}

FrontBlock set_source_key(std::string_view source) {
  FrontBlock block;
  if (source != default_source()) block.set("source", FrontValue::text(std::string(source)));
  return block;
}

void note_front(FrontBlock& block, const Note& note) {
  block.set("id", FrontValue::text(note.id));
  block.set("created", FrontValue::text(dates::date_text(note.created_at)));
  block.set("source", note.source == default_source()
                          ? std::nullopt
                          : std::optional(FrontValue::text(note.source)));
  block.set("pinned", note.starred ? std::optional(FrontValue::boolean(true)) : std::nullopt);
  block.set("archived", note.archived_at
                            ? std::optional(FrontValue::text(dates::date_text(*note.archived_at)))
                            : std::nullopt);
}

bool library_path(std::string_view path) {
  if (path.size() < 3) return false;
  std::string_view ending = path.substr(path.size() - 3);
  if (ending[0] != '.' || (ending[1] | 0x20) != 'm' || (ending[2] | 0x20) != 'd') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A NUL byte would end the path early wherever the system reads it.
    if (part.empty() || part[0] == '.' ||
        part.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string Library::free_path(Vault& vault, std::string_view folder, std::string_view stem) {
  std::string name = std::string(stem) + ".md";
  for (std::uint64_t n = 2; vault.exists(join_path(folder, name)); ++n) {
    name = std::string(stem) + " " + std::to_string(n) + ".md";
  }
  return join_path(folder, name);
}

// ---- Saving

LibraryResult<void> Library::delete_row(std::string_view id, std::string_view path) {
  assert(write_lock_depth() > 0);  // rule 2
  // Kept aside first, so an operation whose row then cannot go puts them
  // back (none under way: nothing to keep).
  if (undo_) {
    auto sidecar = sidecar_path(*vault_, id);
    for (auto kept : {undo_->keep_note(path), undo_->keep_note(versions_path(path)),
                      sidecar ? undo_->keep(*sidecar) : LibraryResult<void>{}}) {
      if (!kept) return fail(kept);
    }
  }
  if (auto removed = vault_->remove(path); !removed)
    return std::unexpected(files(std::move(removed.error())));
  remove_versions(*vault_, path);
  remove_sidecar(*vault_, id);
  if (auto gone = conn_.execute(DELETE_ID, {id}); !gone) {
    return std::unexpected(LibraryError(std::move(gone.error())));
  }
  return {};
}

LibraryResult<Note> Library::save_note(std::string_view id, std::string_view body,
                                       std::string_view source) {
  WriteGuard lock = write_lock();
  if (auto refused = refuse_unkeepable_id(id)) return std::unexpected(std::move(*refused));
  auto found = find_row(id);
  if (!found) return fail(found);
  Undo undo(*this);
  if (undo.refused()) return std::unexpected(*undo.refused());
  auto saved = save_found(id, body, source, std::move(*found), std::nullopt, std::nullopt);
  if (!saved) return fail(saved);
  if (auto committed = undo.commit(); !committed) return fail(committed);
  return std::move(saved->note);
}

LibraryResult<Library::Saved> Library::save_found(std::string_view id, std::string_view body,
                                                  std::string_view source,
                                                  std::optional<IndexRow> row,
                                                  std::optional<ReadFile> file,
                                                  std::optional<std::int64_t> revision) {
  const bool blank = is_blank(body);
  if (blank && !row) return Saved{.note = keep_draft(id, body, source)};

  if (blank && born_drafts_.contains(id)) {
    // A note born here and emptied again, with nothing else set, goes back
    // to being a draft rather than leaving an empty file behind. The tests
    // that read nothing come first.
    const bool bare = !row->archived_at && !row->pinned &&
                      read_sidecar(*vault_, id).value_or(Sidecar{}) == Sidecar{};
    if (bare) {
      if (!file) {
        auto text = vault_->read(row->path);
        if (!text) return std::unexpected(files(std::move(text.error())));
        FrontBlock::Parsed parsed = FrontBlock::parse(*text);
        file = ReadFile{.text = std::move(*text), .parsed = std::move(parsed)};
      }
      const std::optional<FrontBlock>& old_block = file->parsed.block;
      if (!old_block || old_block->only_keys({"id", "created", "source"})) {
        // Undone, the note is its file and row again, and no draft.
        const bool was_draft = drafts_.contains(id);
        Note draft = keep_draft(id, body, source);
        draft.source = row->source;
        draft.created_at = row->created_at;
        drafts_.find(id)->second = draft;
        if (undo_ && !was_draft) {
          undo_->on_undo([this, id = std::string(id)] { drafts_.erase(id); });
        }
        if (auto removed = delete_row(id, row->path); !removed) return fail(removed);
        return Saved{.note = std::move(draft)};
      }
    }
  }

  std::optional<Note> draft;
  if (auto it = drafts_.find(id); it != drafts_.end()) {
    draft = std::move(it->second);
    drafts_.erase(it);
  }
  // A first save that fails leaves the note as it was: the draft (the page
  // still shows it and updates it next) comes back.
  auto put_back = [&] {
    if (draft) drafts_.insert_or_assign(std::string(id), std::move(*draft));
  };
  if (draft && undo_) {
    undo_->on_undo(
        [this, id = std::string(id), kept = *draft] { drafts_.insert_or_assign(id, kept); });
  }

  const std::string stem = names::safe_stem(title_of(body));
  std::string path;
  FrontBlock block;
  std::int64_t created_at = 0;
  // A first file's time is set from the clock that gave its created time,
  // not left to the file system's coarser one, so a note is never updated
  // before it was created.
  std::optional<std::int64_t> first_stamp;
  if (!row) {
    path = free_path(*vault_, INBOX, stem);
    block = set_source_key(draft ? draft->source : source);
    first_stamp = now();
    created_at = draft ? std::min(draft->created_at, *first_stamp) : *first_stamp;
  } else {
    path = row->path;
    if (!file) {
      auto text = vault_->read(path);
      if (!text && text.error().is_not_downloaded())
        return std::unexpected(files(std::move(text.error())));
      // Any other failed read (gone, not text) is rewritten from nothing.
      std::string old_text = text ? std::move(*text) : std::string();
      FrontBlock::Parsed parsed = FrontBlock::parse(old_text);
      file = ReadFile{.text = std::move(old_text), .parsed = std::move(parsed)};
    }
    block = file->parsed.block.value_or(FrontBlock{});
    created_at = row->created_at;
  }

  block.set("id", FrontValue::text(std::string(id)));
  if (!block.find_key("created"))
    block.set("created", FrontValue::text(dates::date_text(created_at)));

  if (row) {
    const std::string& old_body = file->parsed.body;
    if (named_by_title(owned_, path, old_body) && !stem_matches(path, stem)) {
      std::string new_path = free_path(*vault_, folder_of(path), stem);
      if (auto stale = conn_.execute(DELETE_STALE_AT_PATH, {new_path, id}); !stale) {
        return std::unexpected(LibraryError(std::move(stale.error())));
      }
      if (undo_) {
        for (const std::string& name :
             {path, versions_path(path), new_path, versions_path(new_path)}) {
          if (auto kept = undo_->keep_note(name); !kept) return fail(kept);
        }
      }
      if (auto noted = move_journal::begin(*vault_, {std::string(id), path, new_path}); !noted) {
        return fail(noted);
      }
      // Taken out once the row has followed for good, or the move is undone;
      // on a failure past that the note stays written down: the rename may
      // have happened before its flush failed, and the next scan looks.
      if (undo_) undo_->journaled();
      if (auto moved = rename_versions(*vault_, path, new_path); !moved) {
        return std::unexpected(files(std::move(moved.error())));
      }
      if (auto set = conn_.execute(SET_PATH, {id, new_path}); !set) {
        return std::unexpected(LibraryError(std::move(set.error())));
      }
      if (!undo_) move_journal::end(*vault_);
      path = std::move(new_path);
      row->path = path;
    }
  }

  const std::string new_text = FrontBlock::render(block, body);
  // An unchanged text is not written, so the file keeps its modified time
  // and the note its place in the list.
  const bool writes = !row || new_text != file->text;
  LibraryResult<VaultFile> entry = VaultFile{};
  if (writes && undo_) {
    entry = undo_->write_note(path, new_text);
  } else if (auto done = writes ? vault_->write(path, new_text) : vault_->stat(path); done) {
    entry = std::move(*done);
  } else {
    entry = std::unexpected(files(std::move(done.error())));
  }
  if (!entry) {
    if (!row) put_back();
    return fail(entry);
  }
  if (first_stamp) {
    if (auto stamped = vault_->keep_modified(path, *first_stamp)) entry = std::move(*stamped);
  }
  // The text just written is the one indexing would read back, and the row
  // found at the start is the one it would look up: the id row, at this
  // path (a stale row at a new title's path went above). A first file's
  // path may still hold a stale row, which indexing looks for.
  const bool had_row = row.has_value();
  auto indexed = index_file(*this, *entry,
                            IndexKnown{.text = new_text,
                                       .id = id,
                                       .id_row = std::move(row),
                                       .id_row_at_path = had_row,
                                       .revision = revision});
  if (!indexed) {
    // A first file without its row would come back at the next scan as a
    // second copy of the note; take it back (only what was just written).
    if (!had_row && vault_->remove(path)) put_back();
    return fail(indexed);
  }
  if (!*indexed) {
    // Nothing was indexed: the row, if any, is as it was.
    auto note = row_note_or_no_rows(*this, id);
    if (!note) return fail(note);
    return Saved{.note = std::move(*note)};
  }
  return Saved{.note = note_of(std::move((*indexed)->row), std::move((*indexed)->sidecar)),
               .revision_written = revision.has_value()};
}

LibraryResult<std::optional<Note>> Library::create_note(std::string_view id, std::string_view body,
                                                        std::string_view source) {
  WriteGuard lock = write_lock();
  if (auto refused = refuse_unkeepable_id(id)) return std::unexpected(std::move(*refused));
  auto row = find_row(id);
  if (!row) return fail(row);
  if (*row || drafts_.contains(id)) return std::optional<Note>{};
  Undo undo(*this);
  if (undo.refused()) return std::unexpected(*undo.refused());
  // No row now is no row for the save either: the lock is held.
  auto saved = save_found(id, body, source, std::nullopt, std::nullopt, std::nullopt);
  if (!saved) return fail(saved);
  if (auto committed = undo.commit(); !committed) return fail(committed);
  return std::optional<Note>(std::move(saved->note));
}

LibraryResult<std::optional<Note>> Library::update_note(std::string_view id, std::string_view body,
                                                        std::int64_t expected_revision) {
  WriteGuard lock = write_lock();
  auto current = find_current(id);
  if (!current) return fail(current);
  if (!current->row && !current->draft) return std::optional<Note>{};
  // A missing or changed note is never brought back or overwritten.
  const std::int64_t found_revision =
      current->row ? current->row->revision : current->draft->revision;
  if (found_revision != expected_revision) return std::optional<Note>{};

  if (auto refused = refuse_unkeepable_id(id)) return std::unexpected(std::move(*refused));
  const std::string source = current->row ? current->row->source : current->draft->source;
  const std::int64_t revision = next_revision(expected_revision);
  Undo undo(*this);
  if (undo.refused()) return std::unexpected(*undo.refused());
  // The row and the file the look found go on to the save, which writes
  // the new revision with its row.
  auto saved =
      save_found(id, body, source, std::move(current->row), std::move(current->file), revision);
  if (!saved) return fail(saved);

  if (!saved->note.path) {
    if (auto committed = undo.commit(); !committed) return fail(committed);
    auto draft = drafts_.find(id);
    if (draft == drafts_.end()) return std::optional<Note>(std::move(saved->note));
    draft->second.revision = revision;
    return std::optional<Note>(draft->second);
  }
  if (saved->revision_written) {
    if (auto committed = undo.commit(); !committed) return fail(committed);
    return std::optional<Note>(std::move(saved->note));
  }
  if (auto set = conn_.execute(SET_REVISION, {id, revision}); !set) {
    return std::unexpected(LibraryError(std::move(set.error())));
  }
  if (auto committed = undo.commit(); !committed) return fail(committed);
  auto again = get_note(id);
  if (!again) return fail(again);
  if (!*again) return std::unexpected(LibraryError(sqlite::no_rows()));
  return again;
}

LibraryResult<bool> Library::ensure_file(std::string_view id) {
  assert(write_lock_depth() > 0);  // rule 2
  auto row = find_row(id);
  if (!row) return fail(row);
  if (*row) return true;
  auto it = drafts_.find(id);
  if (it == drafts_.end()) return false;

  Undo undo(*this);
  if (undo.refused()) return std::unexpected(*undo.refused());
  Note draft = std::move(it->second);
  drafts_.erase(it);
  const bool born = born_drafts_.erase(std::string(id)) > 0;
  // A draft that could not get its file stays the draft it was, also when
  // the operation it was made for is undone after.
  auto put_back = [this, id = std::string(id), born, kept = draft] {
    if (born) born_drafts_.insert(id);
    drafts_.insert_or_assign(id, kept);
  };
  undo.on_undo(put_back);

  FrontBlock block = set_source_key(draft.source);
  block.set("id", FrontValue::text(std::string(id)));
  block.set("created", FrontValue::text(dates::date_text(draft.created_at)));
  const std::string path = free_path(*vault_, INBOX, names::safe_stem(title_of(draft.body)));
  if (auto kept = undo.keep_note(path); !kept) return fail(kept);
  auto entry = vault_->write(path, FrontBlock::render(block, draft.body));
  if (!entry) return std::unexpected(files(std::move(entry.error())));
  // As at a first save: the file's time from the clock, never before the
  // created time.
  if (auto stamped = vault_->keep_modified(path, std::max(now(), draft.created_at))) {
    entry = std::move(stamped);
  }
  if (auto indexed = index_file(*this, *entry); !indexed) return fail(indexed);
  if (auto committed = undo.commit(); !committed) return fail(committed);
  return true;
}

LibraryResult<Note> Library::apply_note(const Note& note) {
  WriteGuard lock = write_lock();
  if (auto refused = refuse_unkeepable_id(note.id)) return std::unexpected(std::move(*refused));
  // Refused before anything changes, as setting the recording or the
  // formatted text is.
  if (auto refused = refuse_unkept_sidecar(*vault_, note.id, Sidecar::from_note(note))) {
    return std::unexpected(LibraryError(std::move(*refused)));
  }
  Undo undo(*this);
  if (undo.refused()) return std::unexpected(*undo.refused());
  if (auto draft = drafts_.find(note.id); draft != drafts_.end()) {
    undo.on_undo([this, kept = draft->second] { drafts_.insert_or_assign(kept.id, kept); });
  }
  if (born_drafts_.contains(note.id)) {
    undo.on_undo([this, id = note.id] { born_drafts_.insert(id); });
  }
  drafts_.erase(note.id);
  born_drafts_.erase(note.id);
  const std::string stem = names::safe_stem(title_of(note.body));
  const std::optional<std::string> page_path =
      note.path && library_path(*note.path) ? note.path : std::nullopt;

  auto found = find_row(note.id);
  if (!found) return fail(found);
  const std::optional<IndexRow>& row = *found;

  std::string current;
  FrontBlock block;
  bool may_follow = true;
  if (!row) {
    const std::string_view folder = page_path ? folder_of(*page_path) : INBOX;
    current = free_path(*vault_, folder, stem);
  } else {
    current = row->path;
    auto text = vault_->read(current);
    if (!text && text.error().is_not_downloaded())
      return std::unexpected(files(std::move(text.error())));
    if (text) block = FrontBlock::parse(*text).block.value_or(FrontBlock{});
    may_follow = named_by_title(owned_, row->path, row->body);
  }

  std::string path = current;
  auto move_to = [&](std::string to) REQUIRES(library_writes) -> LibraryResult<void> {
    for (const std::string& name : {current, versions_path(current), to, versions_path(to)}) {
      if (auto kept = undo.keep_note(name); !kept) return kept;
    }
    if (vault_->exists(current)) {
      // Only a row's own note is written down: a first file has no row to
      // follow it.
      if (row) {
        if (auto noted = move_journal::begin(*vault_, {note.id, current, to}); !noted) return noted;
        undo.journaled();
      }
      if (auto moved = rename_versions(*vault_, current, to); !moved) {
        return std::unexpected(files(std::move(moved.error())));
      }
    }
    path = std::move(to);
    return {};
  };
  if (page_path && *page_path != current && !vault_->exists(*page_path)) {
    if (auto moved = move_to(*page_path); !moved) return fail(moved);
  } else if (may_follow && !stem_matches(current, stem)) {
    if (auto moved = move_to(free_path(*vault_, folder_of(current), stem)); !moved)
      return fail(moved);
  }

  note_front(block, note);
  const std::string text = FrontBlock::render(block, note.body);
  const Sidecar sidecar = Sidecar::from_note(note);
  // The note and its sidecar, old or new together at any cut (rule 10): a
  // sidecar that changes is written down first.
  if (auto pending = sidecar_journal::pending_for(*vault_, note.id, path, text, sidecar)) {
    if (auto noted = sidecar_journal::begin(*vault_, *pending); !noted) return fail(noted);
    undo.sidecar_journaled();
  }
  // Kept in this order, the note before its sidecar, so an undo puts the
  // sidecar back first.
  if (auto kept = undo.keep_note(path); !kept) return fail(kept);
  if (auto written = vault_->write(path, text); !written) {
    return std::unexpected(files(std::move(written.error())));
  }
  if (auto side = sidecar_path(*vault_, note.id)) {
    if (auto kept = undo.keep(*side); !kept) return fail(kept);
  }
  if (auto kept = write_sidecar(*vault_, note.id, sidecar); !kept) {
    return std::unexpected(files(std::move(kept.error())));
  }
  auto entry = vault_->keep_modified(path, note.updated_at);
  if (!entry) return std::unexpected(files(std::move(entry.error())));
  if (auto indexed = index_file(*this, *entry); !indexed) return fail(indexed);
  // A note that arrives whole keeps the revision it came with.
  if (auto set = conn_.execute(SET_REVISION, {note.id, note.revision}); !set) {
    return std::unexpected(LibraryError(std::move(set.error())));
  }
  if (auto committed = undo.commit(); !committed) return fail(committed);
  return row_note_or_no_rows(*this, note.id);
}

}  // namespace quarl::library
