#pragma once
// The one object through which the app reads and writes notes. It owns the
// index connection and the vault, keeps the drafts in memory, and knows
// whether its folder is the app's own or one the person chose. No lock of
// its own: its holder runs one operation at a time on it (the notes store's
// mutex).
//
// The library's rules: what is true between any two operations, and what a
// failure leaves. Code that counts on one names it ("rule 3"); where one is
// cheap to check, debug builds assert it there.
//
// 1. The files are the truth, the index a cache of them. Every row is what
//    indexing a note file (and its sidecar) gives, but for its revision, and
//    a scan brings the rows back into line with the files. So a lost or
//    broken index costs only what the files do not hold: each note's
//    revision and the undo records of spoken commands (index.h). A read
//    checks a row against its file before it answers (get_note); a list
//    scans first (list_notes).
// 2. One writer at a time. Every operation that changes files or rows, a
//    scan too, holds the process-wide write lock (write_lock.h) for its
//    whole run, across every open library, so no other writer comes between
//    a file's change and its row's; only the launch's move of the old notes
//    runs without, before anyone else can reach the library. Reads take
//    none. A function marked REQUIRES(library_writes) expects it held.
// 3. A row follows its file. A change writes, moves or removes the files
//    first and the row after, its index writes in one transaction committed
//    last (undo.h). When the row cannot follow (the index's disk is full,
//    say), the files are put back as they were, so the failure answered is
//    what a reader then finds. A process killed in between leaves the files
//    changed and the row behind, and the next scan indexes them. Reset puts
//    nothing back: what it removed stays removed, and a scan drops the rows.
// 4. A row's path names a note file the vault reached: a row is written only
//    for a file the vault has just read or written at that path, and moved
//    only to a name the vault has just renamed the file to. So the path is a
//    library path (saving.h's library_path: the vault's walk lists no hidden
//    part), and no two rows share one (the schema's UNIQUE).
// 5. A draft is a note in memory only, with neither a file nor a row: a
//    blank save of a note without a file keeps one (keep_draft). Its first
//    words give it a file in INBOX, and anything else kept for it (a pin, an
//    archive, a history, a sidecar) gives it one first (ensure_file). It is
//    never listed and does not outlive the process. A note born here as a
//    draft, emptied again with nothing else set, becomes a draft again, its
//    file and row removed. A row of the same id comes first.
// 6. A retitling move is written down before the file is renamed
//    (move_journal.h), and taken out once the row has followed or the move
//    is wholly undone. Every scan first finishes a move it finds written
//    down, so a process killed between the rename and the row keeps the
//    note's id and revision. One move at a time: each runs under the lock.
// 7. A full disk stops only the changes. An opening whose index cannot be
//    written for want of room serves one in memory (index_in_memory_), so
//    every note lists and reads. Every change made under an Undo (undo.h),
//    and a reset, first tries the disk again (writable) and, while it still
//    has no room, is refused (the disk is full) before anything is changed:
//    no change is kept by the index in memory alone, to be lost with it.
// 8. A failure leaves each file old or new, whole. Files are written whole
//    (files::write_whole: a temporary file, flushed, renamed over the old
//    one, the folder flushed); renames and removals flush their folders. A
//    move of the whole library (library/location) batches instead: every
//    file aside, one flush of the file system, the renames, one more; and
//    the library left removes its notes, then flushes once. A
//    temporary file a killed process left is removed by the next opening's
//    scan once it is STALE_TEMPORARY_MS old.
// 9. What an answer reports is on the disk, the row too. Each commit of the
//    index flushes its log before it returns (index::SYNCHRONOUS), so a
//    revision answered outlives a power cut and the page's next save at it
//    is taken; and each journal (rules 6 and 10) is taken out only once
//    the rows it guards are committed, so a cut never finds the files
//    settled and the row behind with nothing written down.
// 10. A note and its sidecar are old or new together. A whole note whose
//    sidecar changes is written down first (sidecar_journal.h), and every
//    scan settles a record it finds: the new sidecar is put in place when
//    the note's file holds the new bytes, else the sidecar stays. The other
//    writers of both need none: the old notes' move writes a new note's
//    sidecar before its file, delete_row removes the file before the
//    sidecar, a copy into another library (library/location) writes a
//    folder nobody reads until the copy is kept and gives a copied note the
//    sidecar it lacks when it runs again, and the rest write the sidecar
//    alone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/product.h"
#include "clock/clock.h"
#include "files/folder_lock.h"
#include "library/store/error.h"
#include "library/markdown/frontmatter.h"
#include "library/store/index.h"
#include "library/store/vault.h"
#include "library/store/write_lock.h"
#include "library/store/note.h"
#include "sqlite/connection.h"

namespace quarl::library {

class Undo;

// A recording as a note keeps it: its length and its committed phrases.
struct Recording {
  std::int64_t length_ms = 0;
  std::vector<RecordedSegment> segments{};

  bool operator==(const Recording&) const = default;
};

// How old a temporary file of the whole-file write must be before the
// opening takes it for one a killed process left behind.
inline constexpr std::int64_t STALE_TEMPORARY_MS = 60'000;

// Why a library over a folder another process holds does not open.
inline constexpr std::string_view NOTES_HELD_ELSEWHERE =
    "another window of " QUARL_PRODUCT_NAME " has these notes open";

class Library {
 public:
  // The library of a folder the app owns: the file-system vault over
  // `root` on `files` (creating "<root>/.quarl"; a failure is the files arm), then
  // create().
  static LibraryResult<Library> open(const std::filesystem::path& root, files::Files& files,
                                     files::FolderLocks& locks, std::shared_ptr<clock::Clock> clock,
                                     const IndexProgress& progress = {});

  // The library over a vault whose index lives in its meta folder, owned.
  static LibraryResult<Library> create(std::unique_ptr<Vault> vault, files::FolderLocks& locks,
                                       std::shared_ptr<clock::Clock> clock,
                                       const IndexProgress& progress = {});

  // Opens the index at `index_path` and builds the library over `vault`:
  // makes the sidecar folder, holds the meta folder for this process
  // through `locks` (refused, in the files arm, while another process holds
  // it; a file system that cannot hold folders opens unheld), writes the
  // birth record when missing (not on a full disk: the change that finds
  // room again, or the next opening, does), opens (or rebuilds) the index,
  // and scans once before it answers, removing on the scan's walk the
  // temporary files a killed process left (older than a minute). An index
  // that cannot be written for want of room (opened, made or brought into
  // line with the files) is stood in for by one in memory, copied from it
  // where it can be read and brought up to date from the files: every note
  // lists and reads, and each change first tries the disk again
  // (writable) and is refused (the disk is full) while it still has no
  // room. `index_fault` goes to every connection of the index (tests). A
  // failure leaves nothing open. An index failure names the index file, so
  // a broken one can be found and removed.
  static LibraryResult<Library> open_at(std::unique_ptr<Vault> vault,
                                        const std::filesystem::path& index_path, bool owned,
                                        files::FolderLocks& locks,
                                        std::shared_ptr<clock::Clock> clock,
                                        sqlite::StatementFault index_fault = {},
                                        const IndexProgress& progress = {});

  Library(Library&&) noexcept = default;
  Library& operator=(Library&&) noexcept = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // ---- Reading and listing

  // The note of `id`: its row checked against its file (a changed or
  // vanished file is scanned first), else its draft, else none. A
  // placeholder whose file does not arrive answers the row.
  LibraryResult<std::optional<Note>> get_note(std::string_view id);

  // Every note with a file, newest modified first (ties by id), after a
  // scan. Drafts are never listed; no sidecar is read.
  LibraryResult<std::vector<Note>> list_notes();

  // The note of a row, with its phrases and formatted version from the
  // sidecar. Never fails: an unreadable sidecar gives neither.
  Note note_from_row(const IndexRow& row) const;

  // Keeps `id` as a draft with this body (its first source and created time
  // stay), marks it born here, and answers a copy. Only saving calls it,
  // with the write lock held.
  Note keep_draft(std::string_view id, std::string_view body, std::string_view source)
      REQUIRES(library_writes);

  // Every note file in path order, each followed by its history when it has
  // one, as (library path, bytes): what a backup or an export writes out. A
  // placeholder whose file does not arrive is left out with its history;
  // a history that does not arrive, or any other failed read, fails.
  LibraryResult<std::vector<std::pair<std::string, std::string>>> all_files();

  // ---- Saving (store/saving.cpp)
  //
  // The file is written first and the index follows, so every answer is
  // read back from the index. Each operation here holds the write lock for
  // its whole run; ensure_file and delete_row expect their caller to hold
  // it already.

  // Puts `body` under the note's front matter in its file: a blank body of
  // a note without a file stays a draft; the first words write a new file
  // in INBOX named after the title; later saves rewrite the file when its
  // text changed and move it to a new title when it may follow one. A note
  // born here as a draft, emptied with nothing else set, becomes a draft
  // again. Refuses an id that would not read back from the file.
  LibraryResult<Note> save_note(std::string_view id, std::string_view body,
                                std::string_view source);

  // save_note under an id no row or draft holds yet; none when one does.
  LibraryResult<std::optional<Note>> create_note(std::string_view id, std::string_view body,
                                                 std::string_view source);

  // save_note against the revision the page last saw: none (nothing
  // written) when the note is gone or its revision is another. The answer's
  // revision is the expected one plus one (staying at the largest value).
  LibraryResult<std::optional<Note>> update_note(std::string_view id, std::string_view body,
                                                 std::int64_t expected_revision);

  // Takes a whole note as sync or a move on the page gives it: its file
  // goes to the note's own path when that is a free, acceptable one (else
  // follows its title), carries the note's five keys, its sidecar and its
  // updated time; the row keeps the note's own revision.
  LibraryResult<Note> apply_note(const Note& note);

  // Gives a draft its file before something other than words is stored for
  // it. True when the note has a file (already or now), false when the id
  // has neither a row nor a draft.
  LibraryResult<bool> ensure_file(std::string_view id) REQUIRES(library_writes);

  // Removes a note's file, its history, its sidecar and its row.
  LibraryResult<void> delete_row(std::string_view id, std::string_view path)
      REQUIRES(library_writes);

  // The first of "<stem>.md", "<stem> 2.md", "<stem> 3.md", ... in `folder`
  // (a library path, empty for the root) that the vault has nothing at; a
  // placeholder counts as taken.
  static std::string free_path(Vault& vault, std::string_view folder, std::string_view stem);

  // ---- Flags, history, deletion and reset (store/flags.cpp,
  // history.cpp, removal.cpp). Each holds the write lock for its whole run
  // except read_versions, which only reads. A draft is given its file
  // first. None (or false) means the id has neither a row nor a draft.

  // Pins or unpins: one front matter line changes and the file's modified
  // time is put back, so the note keeps its place in the list.
  LibraryResult<std::optional<Note>> set_starred(std::string_view id, bool starred);
  // Archives (the line "archived: <now>") or restores, like set_starred.
  LibraryResult<std::optional<Note>> set_archived(std::string_view id, bool archived);
  // Keeps the model's formatted version in the sidecar and the row; the
  // note's file stands.
  LibraryResult<std::optional<Note>> set_formatted(std::string_view id,
                                                   std::optional<std::string> formatted,
                                                   std::optional<std::int64_t> formatted_for,
                                                   std::optional<std::string> model);
  // Keeps (or, with none, clears) the recording's length and phrases the
  // same way.
  LibraryResult<std::optional<Note>> set_recording(std::string_view id,
                                                   std::optional<Recording> recording);
  // Ends a note in every form: file, history, sidecar, row, draft. True when
  // there was one.
  LibraryResult<bool> delete_note(std::string_view id);
  // The page's version history of a note, kept whole beside its file; none
  // for a draft, an unknown id, or a note without one.
  LibraryResult<std::optional<std::string>> read_versions(std::string_view id);
  // Writes the history whole; false (nothing written) for an unknown id.
  LibraryResult<bool> write_versions(std::string_view id, std::string_view text);
  // Empties the library: in the app's own folder every listed note file
  // goes with its history and the sidecars; in a chosen folder only the
  // index's rows go, and the next scan finds the files again. Drafts go in
  // both; the undo records of spoken commands stay.
  LibraryResult<void> reset();

  // ---- Queries of the index

  // Every row, newest modified first, ties by id ascending.
  LibraryResult<std::vector<IndexRow>> list_rows();
  // list_rows, with every row's path and stamp (as a scan compares them)
  // put in `stamps`.
  LibraryResult<std::vector<IndexRow>> list_rows_stamped(std::vector<index::PathStamp>& stamps);
  LibraryResult<std::optional<IndexRow>> find_row(std::string_view id);
  // Whether any note's body holds `text` (plain, case-sensitive).
  LibraryResult<bool> image_in_use(std::string_view text);
  // Takes back a note copied into this library: its file, its history when
  // one was copied, its sidecar and its row (only while it still has this
  // id and path). Best effort: nothing fails.
  void delete_row_at(std::string_view id, std::string_view path, bool versions_copied);

  // ---- Its pieces, for the operations built on the handle

  Vault& vault() { return *vault_; }
  const Vault& vault() const { return *vault_; }
  sqlite::Connection& conn() { return conn_; }
  // The app's own folder (true) or one the person chose (false).
  bool owned() const { return owned_; }
  // Notes with neither a file nor a row, by id.
  std::map<std::string, Note, std::less<>>& drafts() { return drafts_; }
  const std::map<std::string, Note, std::less<>>& drafts() const { return drafts_; }
  // Ids this process started as drafts.
  std::set<std::string, std::less<>>& born_drafts() { return born_drafts_; }
  const std::set<std::string, std::less<>>& born_drafts() const { return born_drafts_; }
  // Now, by the library's clock.
  std::int64_t now() const { return clock_->now_ms(); }
  const std::shared_ptr<clock::Clock>& clock() const { return clock_; }
  const std::filesystem::path& index_path() const { return index_path_; }

 private:
  friend class Undo;
  // What a change is refused with while the disk has no room for the index.
  static sqlite::Error index_refusal();
  // Before a change, what an opening on a full disk left undone: the birth
  // record, when it had no room (with the index on the disk its failure
  // only leaves it for the next change), and the index, when it is the
  // stand-in in memory: the index at index_path_ opened as an opening
  // opens it and given the stand-in's rows (index::copy_onto), which it
  // then replaces. Refused with index_refusal() while the disk is still
  // full, else with what failed; the stand-in then stays as it was and
  // serves on.
  LibraryResult<void> writable() REQUIRES(library_writes);
  Library(sqlite::Connection conn, std::unique_ptr<Vault> vault, bool owned,
          std::shared_ptr<clock::Clock> clock, std::filesystem::path index_path);

  // The note of a row with the sidecar already read for it.
  static Note note_of(IndexRow row, Sidecar sidecar);

  // A note's file as a read found it: its text, split.
  struct ReadFile {
    std::string text{};
    FrontBlock::Parsed parsed{};
  };

  // What get_note finds before it makes a note of it: the row checked
  // against its file (with the file as read, when its body matched the
  // row's), or else the draft, or neither.
  struct Current {
    std::optional<IndexRow> row{};
    std::optional<ReadFile> file{};
    const Note* draft = nullptr;
  };
  LibraryResult<Current> find_current(std::string_view id);

  // A save's answer, and whether the revision asked for is in its row.
  struct Saved {
    Note note{};
    bool revision_written = false;
  };

  // save_note past its lock and its check of the id, with the row already
  // found and, when it was read, the row's file; `revision`, when given, is
  // written into the row with the save's own index write.
  LibraryResult<Saved> save_found(std::string_view id, std::string_view body,
                                  std::string_view source, std::optional<IndexRow> row,
                                  std::optional<ReadFile> file,
                                  std::optional<std::int64_t> revision) REQUIRES(library_writes);

  // First, so it is let go last, once the index is closed.
  files::FolderHold hold_;
  sqlite::Connection conn_;
  std::unique_ptr<Vault> vault_;
  std::map<std::string, Note, std::less<>> drafts_;
  std::set<std::string, std::less<>> born_drafts_;
  bool owned_ = true;
  std::shared_ptr<clock::Clock> clock_;
  std::filesystem::path index_path_;
  // The index is the stand-in in memory of one the full disk would not
  // take: nothing may be changed until it is on the disk again.
  bool index_in_memory_ = false;
  // The opening had no room for the birth record.
  bool birth_record_due_ = false;
  // Handed to every connection of the index on the disk (tests).
  sqlite::StatementFault index_fault_{};
  // The writing operation under way, while one is (undo.h).
  Undo* undo_ = nullptr;
  // The library's file system has refused to swap two names; a file is
  // then kept by a second name alone (undo.h).
  bool swaps_refused_ = false;
};

}  // namespace quarl::library
