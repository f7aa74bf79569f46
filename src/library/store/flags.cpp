// Pinning, archiving, and what a note keeps beside its words (the formatted
// version, the recording). None of them is an edit: a pin or an archive
// changes one front matter line and puts the file's modified time back, so
// the note keeps its place in the list; the sidecar operations leave the
// note's file alone.

#include <cerrno>
#include <utility>

#include "library/markdown/dates.h"
#include "library/markdown/frontmatter.h"
#include "library/store/library.h"
#include "library/store/sidecar.h"
#include "library/store/undo.h"
#include "library/store/write_lock.h"
#include "files/error.h"

namespace quarl::library {

namespace {

constexpr std::string_view MIRROR_FORMATTED =
    "UPDATE notes SET formatted_for = ?2, formatted_model = ?3 WHERE id = ?1";
constexpr std::string_view MIRROR_RECORDING = "UPDATE notes SET recording_ms = ?2 WHERE id = ?1";

// Sets (or, with none, removes) one key of the note's front matter.
LibraryResult<std::optional<Note>> set_front(Library& lib, std::string_view id,
                                             std::string_view key,
                                             const std::optional<FrontValue>& value) {
  WriteGuard lock = write_lock();
  Undo undo(lib);
  if (undo.refused()) return std::unexpected(*undo.refused());
  if (auto filed = lib.ensure_file(id); !filed) return std::unexpected(std::move(filed.error()));
  auto row = lib.find_row(id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<Note>{};
  const IndexRow& r = **row;

  auto text = lib.vault().read(r.path);
  if (!text) return std::unexpected(LibraryError(std::move(text.error())));
  FrontBlock::Parsed parsed = FrontBlock::parse(*text);
  FrontBlock block = parsed.block.value_or(FrontBlock{});
  block.set(key, value);
  const std::string new_text = FrontBlock::render(block, parsed.body);

  if (new_text != *text) {
    if (auto kept = undo.keep_note(r.path); !kept) return std::unexpected(std::move(kept.error()));
    auto written = lib.vault().write(r.path, new_text);
    if (!written) return std::unexpected(LibraryError(std::move(written.error())));
    // Not an edit: the file keeps its old time, and the row its
    // modified_at. If the time cannot be put back the pin still stands.
    VaultFile entry = *written;
    if (auto kept = lib.vault().keep_modified(r.path, r.modified_at)) entry = *kept;
    if (auto indexed = index_file(lib, entry); !indexed)
      return std::unexpected(std::move(indexed.error()));
  }
  if (auto committed = undo.commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return lib.get_note(id);
}

// Changes the note's sidecar and then the row's mirror of it.
template <class Change, class Mirror>
LibraryResult<std::optional<Note>> keep_beside(Library& lib, std::string_view id, Change change,
                                               Mirror mirror) {
  WriteGuard lock = write_lock();
  Undo undo(lib);
  if (undo.refused()) return std::unexpected(*undo.refused());
  auto filed = lib.ensure_file(id);
  if (!filed) return std::unexpected(std::move(filed.error()));
  if (!*filed) {
    if (auto committed = undo.commit(); !committed)
      return std::unexpected(std::move(committed.error()));
    return std::optional<Note>{};
  }

  Sidecar sidecar = read_sidecar(lib.vault(), id).value_or(Sidecar{});
  change(sidecar);
  if (auto refused = refuse_unkept_sidecar(lib.vault(), id, sidecar)) {
    return std::unexpected(LibraryError(std::move(*refused)));
  }
  if (auto path = sidecar_path(lib.vault(), id)) {
    if (auto kept = undo.keep(*path); !kept) return std::unexpected(std::move(kept.error()));
  }
  if (auto written = write_sidecar(lib.vault(), id, sidecar); !written) {
    return std::unexpected(LibraryError(std::move(written.error())));
  }
  if (auto mirrored = mirror(); !mirrored)
    return std::unexpected(LibraryError(std::move(mirrored.error())));
  if (auto committed = undo.commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return lib.get_note(id);
}

}  // namespace

LibraryResult<std::optional<Note>> Library::set_starred(std::string_view id, bool starred) {
  return set_front(*this, id, "pinned",
                   starred ? std::optional(FrontValue::boolean(true)) : std::nullopt);
}

LibraryResult<std::optional<Note>> Library::set_archived(std::string_view id, bool archived) {
  const std::optional<FrontValue> value =
      archived ? std::optional(FrontValue::text(dates::date_text(now()))) : std::nullopt;
  return set_front(*this, id, "archived", value);
}

LibraryResult<std::optional<Note>> Library::set_formatted(std::string_view id,
                                                          std::optional<std::string> formatted,
                                                          std::optional<std::int64_t> formatted_for,
                                                          std::optional<std::string> model) {
  return keep_beside(
      *this, id,
      [&](Sidecar& s) {
        s.formatted = formatted;
        s.formatted_for = formatted_for;
        s.formatted_model = model;
      },
      [&] {
        return conn_.execute(MIRROR_FORMATTED, {id, formatted_for, model});
      });
}

LibraryResult<std::optional<Note>> Library::set_recording(std::string_view id,
                                                          std::optional<Recording> recording) {
  const std::optional<std::int64_t> length =
      recording ? std::optional(recording->length_ms) : std::nullopt;
  return keep_beside(
      *this, id,
      [&](Sidecar& s) {
        s.recording_ms = length;
        s.segments = recording ? std::optional(recording->segments) : std::nullopt;
      },
      [&] {
        return conn_.execute(MIRROR_RECORDING, {id, length});
      });
}

}  // namespace quarl::library
