#pragma once
// The one-time move of notes out of the old notes database ("quarl.sqlite"
// in the application-data folder) into the app's own library, as Markdown
// files in "Inbox" with their ids, times, pin, archive, source, recording
// and formatted versions. It runs while the app's own library opens at
// launch. A move that stops halfway finishes at the next launch: a note the
// library already holds is never written twice, and the move is recorded in
// the birth record "library.json" only once every note is out. After that
// the old files are renamed with ".moved" and never read again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/store/error.h"
#include "library/store/library.h"
#include "library/store/manifest.h"
#include "library/store/old_store.h"
#include "library/store/vault.h"

namespace quarl::library {

// Opens the app's own library at `root` (on `files`, held through `locks`)
// and moves in the old notes of
// `data_dir` unless that was done before. A move that stops is logged and
// the library opens with the notes moved so far; an old database that
// cannot be opened, or a move that cannot be recorded, fails the opening.
std::expected<Library, std::string> open_and_move_in(const std::filesystem::path& root,
                                                     const std::filesystem::path& data_dir,
                                                     files::Files& files, files::FolderLocks& locks,
                                                     clock::Clock& clock,
                                                     const IndexProgress& progress = {});

namespace move_in {

// The old database's file name, which the record keeps as `movedFrom`.
inline constexpr std::string_view OLD_DATABASE = "quarl.sqlite";

// Writes every old note the library does not hold yet into "Inbox", newest
// first, and answers how many old notes are now in the library (those found
// there already included). A note with nothing of its own (blank, not
// pinned, not archived, no recording, no formatted version) stays behind,
// uncounted. Stops at the first failure; what was written stays.
LibraryResult<std::uint64_t> move_notes(Library& library, sqlite::Connection& old);

// Records the move in "library.json": keeps its version and created time
// (or starts them, for a record that was missing or unreadable) and sets
// `movedFrom` and `movedNotes`. A failed write is the files arm.
LibraryResult<void> record_move(Library& library, std::string_view file_name, std::uint64_t count);

// The birth record as it is on disk; version 0 and nothing else when it is
// missing or does not parse. The move is done exactly when it has
// `movedFrom`.
Manifest read_manifest(const Vault& vault);

}  // namespace move_in
}  // namespace quarl::library
