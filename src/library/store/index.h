#pragma once
// The index: an SQLite database, "<meta folder>/index.sqlite", with one row
// per note file holding the note's whole body, so the list draws without
// opening a file. The files are the truth and the index a cache that scan
// brings back into line with them; it holds the only copies of two things
// that are not in the files, each note's revision and the undo records of
// spoken commands. A database of another version is dropped and rebuilt,
// which loses nothing but those two.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/files.h"
#include "library/store/error.h"
#include "library/store/sidecar_record.h"
#include "library/store/vault.h"
#include "sqlite/connection.h"

namespace quarl::library {

class Library;

// One row of `notes` as the library reads it.
struct IndexRow {
  std::string id{};
  std::string path{};            // the library path of the note's file
  std::string body{};            // the file's text after its front matter
  std::int64_t created_at = 0;   // Unix ms
  std::int64_t modified_at = 0;  // the file's, when it was indexed
  std::string source{};
  bool pinned = false;
  std::optional<std::int64_t> archived_at{};
  std::optional<std::int64_t> recording_ms{};
  std::optional<std::int64_t> formatted_for{};
  std::optional<std::string> formatted_model{};
  std::int64_t revision = 1;

  bool operator==(const IndexRow&) const = default;
};

namespace index {

// The version written to and expected in `PRAGMA user_version`.
inline constexpr std::int64_t INDEX_VERSION = 2;

// The statements that make the schema, in the order they run.
inline constexpr std::string_view CREATE_NOTES =
    "CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, "
    "body TEXT NOT NULL, title TEXT NOT NULL, created_at INTEGER NOT NULL, "
    "modified_at INTEGER NOT NULL, size INTEGER NOT NULL, source TEXT NOT NULL, "
    "pinned INTEGER NOT NULL DEFAULT 0, archived_at INTEGER, "
    "id_in_file INTEGER NOT NULL DEFAULT 0, recording_ms INTEGER, formatted_for INTEGER, "
    "formatted_model TEXT, revision INTEGER NOT NULL DEFAULT 1);";
inline constexpr std::string_view CREATE_COMMAND_MUTATIONS =
    "CREATE TABLE IF NOT EXISTS command_mutations (id TEXT PRIMARY KEY, note_id TEXT NOT NULL, "
    "kind TEXT NOT NULL, before_body TEXT, after_body TEXT NOT NULL, before_revision INTEGER, "
    "after_revision INTEGER NOT NULL, created_at INTEGER NOT NULL, undone_at INTEGER);";
inline constexpr std::string_view CREATE_COMMAND_MUTATIONS_NOTE =
    "CREATE INDEX IF NOT EXISTS command_mutations_note ON command_mutations "
    "(note_id, created_at DESC);";

// The order of the list, made at every opening (no part of the versioned
// schema above).
inline constexpr std::string_view CREATE_NOTES_ORDER =
    "CREATE INDEX IF NOT EXISTS notes_order ON notes (modified_at DESC, id);";

// How the index connection syncs its commits: each commit's log is flushed
// before it returns, so a revision answered to the page is still the row's
// after a power cut, and its next save at that revision is taken.
inline constexpr std::string_view SYNCHRONOUS = "PRAGMA synchronous=FULL;";

// The columns every row query of `notes` reads, in IndexRow's order with
// id_in_file between archived_at and recording_ms (title and size are
// written, never read).
inline constexpr std::string_view COLUMNS =
    "id, path, body, created_at, modified_at, source, pinned, archived_at, id_in_file, "
    "recording_ms, formatted_for, formatted_model, revision";

// The thirteen columns of COLUMNS, read by position; id_in_file is
// skipped. A value of the wrong type fails the row.
sqlite::Result<IndexRow> row_to_index_row(const sqlite::Row& row);

// What scan compares a file against: the modified time and size stored
// when its row was written.
struct Stamp {
  std::int64_t modified_at = 0;
  std::int64_t size = 0;
};

// A row's path with its stamp.
using PathStamp = std::pair<std::string, Stamp>;

// The paths with a row that the listing no longer has; both sorted by path
// in byte order, so one pass over each finds them.
std::vector<std::string> rows_missing_from(const std::vector<PathStamp>& rows,
                                           const std::vector<VaultFile>& listed);

// Opens the index at `index_path` (made absolute, its folder made when
// missing): the busy timeout, then, under a process-wide lock so two
// openings never race, WAL and the schema made anew unless the version is
// INDEX_VERSION.
// Folder failures are the files arm, everything SQLite does the index arm.
// `fault` is handed to the connection before its first statement (tests).
LibraryResult<sqlite::Connection> open_index(const std::filesystem::path& index_path,
                                             files::Files& files,
                                             sqlite::StatementFault fault = {});

// An index in memory that stands in for the one at `index_path` when the
// disk has no room for that one's writes: the schema, then the rows of the
// one on disk when it can be read (so the revisions the page holds stay),
// else none (a scan indexes the files anew).
LibraryResult<sqlite::Connection> open_in_memory(const std::filesystem::path& index_path);

// Makes the rows of `notes` in `disk` (an index just opened) those of the
// stand-in `memory`, so every id and revision the page was given while the
// disk was full stays true. First commits one page alone, so a disk still
// without room is found before any row is read; then, in one transaction,
// removes the rows that differ from the stand-in's or that it no longer
// has and writes its rows that the disk lacks. Rows that match are not
// written. The undo records of spoken commands stay as the disk has them
// (nothing changes them while the disk is full). A failure leaves `disk`
// as it was and `memory` untouched.
LibraryResult<void> copy_onto(sqlite::Connection& memory, sqlite::Connection& disk);

// How many of a scan's writes go in one transaction. Each commit writes
// out every index page its batch touched, and note ids are random, so a
// batch touches most of them; another connection's write waits for the
// batch, a few hundred milliseconds, well inside BUSY_TIMEOUT_MS.
inline constexpr std::size_t SCAN_BATCH = 5000;

// The page cache of a scan that writes in a library of at least
// SCAN_CACHE_FROM files, in KiB (SQLite's negative cache_size), given back
// when the scan ends. Note ids are random, so a rebuild inserts all over
// the id and path indexes; once those outgrow SQLite's default 2 MB (at
// about 12,000 notes), every insert reads and spills index pages. Below
// that, the fresh memory of a larger cache costs more than it saves.
inline constexpr std::int64_t SCAN_CACHE_KIB = 65536;
inline constexpr std::size_t SCAN_CACHE_FROM = 20000;

// How long a statement waits for another connection's write lock.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

}  // namespace index

// Told while a scan indexes the files it found changed or new (a library
// without an index: every file): `indexed` of `of`, from 0 up to `of`, every
// INDEX_PROGRESS_EVERY files; never when no file needs it. An opening's
// caller shows it, so a person sees why a large library takes a while.
using IndexProgress = std::function<void(std::uint64_t indexed, std::uint64_t of)>;
inline constexpr std::uint64_t INDEX_PROGRESS_EVERY = 256;

// A new random note id: a version-4 UUID, 36 lower-case characters.
std::string new_note_id();

// Brings `notes` into line with the vault's listing: rows of vanished files
// go, changed files are indexed again, unchanged ones are skipped by their
// modified time and size. Stops at the first failure; what was done before
// it stands. Its writes are committed in batches of SCAN_BATCH.
// The opening's scan gives `sweep_before`, so the stale temporaries of a
// killed process go on the same walk (Vault::list_sweeping).
// `progress` is told how far it has come while it indexes changed or new
// files (see IndexProgress).
LibraryResult<void> scan(Library& library, std::optional<std::int64_t> sweep_before = {},
                         const IndexProgress& progress = {});

// Reads every row's path and stamp into `rows`, as a scan compares them.
using ReadRows = std::function<LibraryResult<void>(std::vector<index::PathStamp>& rows)>;
LibraryResult<void> read_stamps(Library& library, std::vector<index::PathStamp>& rows);

// The scan, comparing the listing with the rows that `read_rows` reads (on
// this thread, under the write lock, once a cut-short move is finished,
// while the folders are walked), so a caller that needs the rows anyway
// reads them once. True when it changed anything: the rows it read are
// then stale.
LibraryResult<bool> scan_with(Library& library, std::optional<std::int64_t> sweep_before,
                              const ReadRows& read_rows, const IndexProgress& progress = {});

// Reads one note file and writes its row in one immediate transaction,
// deciding its id (from the file when no other living file holds it) and
// its revision (moved on when the body changed). A file that cannot be read
// (gone, not UTF-8, a placeholder that did not arrive) is left unindexed
// and is no failure.
LibraryResult<void> index_file(Library& library, const VaultFile& entry);

// What a save that has just written a note's file knows already, so that
// indexing it reads and looks up nothing a second time. Each field may be
// left unknown; what is given must be what index_file would find itself,
// under the write lock held since it was found.
struct IndexKnown {
  // The file's text: the text just written, or found unchanged.
  std::optional<std::string_view> text{};
  // The id the file's block carries, and the row that holds it (none: no
  // row does).
  std::optional<std::string_view> id{};
  std::optional<IndexRow> id_row{};
  // The entry's path has no row but id_row's (so it is the path row).
  bool id_row_at_path = false;
  // Written in place of the revision the body's change gives (an update
  // sets the page's expected revision plus one in the same write).
  std::optional<std::int64_t> revision{};
};

// A row as index_file wrote it, with the sidecar it read for it.
struct IndexedRow {
  IndexRow row;
  Sidecar sidecar;
};

// index_file with what the caller knows; answers the row written, or none
// when the file could not be read and nothing was indexed.
LibraryResult<std::optional<IndexedRow>> index_file(Library& library, const VaultFile& entry,
                                                    IndexKnown known);

// What a note file's text says of its row by itself, before any row is
// looked at, so it can be worked out on the thread that read the file.
struct FileFacts {
  std::string body;
  std::string title;
  std::optional<std::string> id;  // the block's, when not blank
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> archived_at;  // the block's archived date
  bool archived = false;                    // "archived: true", with no date
  std::string source;
  bool pinned = false;
  // The sidecar of `id`, when it was read with the file.
  std::optional<Sidecar> id_sidecar;
};

// The facts of a file's text; with `vault`, the sidecar of the block's id
// is read too.
FileFacts file_facts(std::string_view text, const Vault* vault = nullptr);

// index_file of a text already read and worked out; `known.text` is unused.
LibraryResult<std::optional<IndexedRow>> index_file(Library& library, const VaultFile& entry,
                                                    FileFacts facts, IndexKnown known = {});

}  // namespace quarl::library
