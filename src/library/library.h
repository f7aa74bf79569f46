#pragma once
// The one object through which the app reads and writes notes. It owns the
// index connection and the vault, keeps in memory the notes that have no
// file yet (drafts), and knows whether its folder is the app's own or one
// the person chose. The files are the truth: a read checks the note's file
// against its row before it answers, and a list first brings the index
// into line with the files.
//
// No lock of its own: its holder runs one operation at a time on it (the
// notes store's mutex). Operations that change notes also hold the
// process-wide write lock (library/write_lock.h); reads do not.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/clock.h"
#include "library/error.h"
#include "library/index.h"
#include "library/vault.h"
#include "note.h"
#include "sqlite/connection.h"

namespace quarl::library {

class Library {
 public:
  // The library of a folder the app owns: the file-system vault over
  // `root` (creating "<root>/.quarl"; a failure is the files arm), then
  // create().
  static LibraryResult<Library> open(const std::filesystem::path& root, Clock clock = {});

  // The library over a vault whose index lives in its meta folder, owned.
  static LibraryResult<Library> create(std::unique_ptr<Vault> vault, Clock clock = {});

  // Opens the index at `index_path` and builds the library over `vault`:
  // makes the sidecar folder, writes the birth record when missing, opens
  // (or rebuilds) the index, and scans once before it answers. A failure
  // leaves nothing open. An index failure names the index file, so a
  // broken one can be found and removed.
  static LibraryResult<Library> open_at(std::unique_ptr<Vault> vault,
                                        const std::filesystem::path& index_path, bool owned,
                                        Clock clock = {});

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
  Note keep_draft(std::string_view id, std::string_view body, std::string_view source);

  // ---- Queries of the index

  // Every row, newest modified first, ties by id ascending.
  LibraryResult<std::vector<IndexRow>> list_rows();
  LibraryResult<std::optional<IndexRow>> find_row(std::string_view id);
  // Whether any note's body holds `text` (plain, case-sensitive).
  LibraryResult<bool> image_in_use(std::string_view text);
  // Takes back a note copied into this library: its file, its history when
  // one was copied, its sidecar and its row (only while it still has this
  // id and path). Best effort: nothing fails.
  void delete_row_at(std::string_view id, std::string_view path, bool versions_copied);

  // ---- Parts, for the operations built on the handle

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
  // Now, by the library's clock (now_ms unless a test gave another).
  std::int64_t now() const { return clock_(); }
  const std::filesystem::path& index_path() const { return index_path_; }

 private:
  Library(sqlite::Connection conn, std::unique_ptr<Vault> vault, bool owned, Clock clock,
          std::filesystem::path index_path);

  sqlite::Connection conn_;
  std::unique_ptr<Vault> vault_;
  std::map<std::string, Note, std::less<>> drafts_;
  std::set<std::string, std::less<>> born_drafts_;
  bool owned_ = true;
  Clock clock_;
  std::filesystem::path index_path_;
};

}  // namespace quarl::library
