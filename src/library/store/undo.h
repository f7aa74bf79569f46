#pragma once
// A writing operation changes a note's files first and its row after. When
// the row cannot follow (the index's disk is full), the files are put back
// as they were, so the failure answered is what a reader then finds: the
// old text, revision, history and listing.
//
// The operation's index writes go in one transaction, begun here and
// committed last. Each file it is about to change, move or remove is first
// kept aside under a second name beside it, the whole-file write's
// temporary form (a hard link: it takes no room on a full disk, and one a
// kill leaves is swept at the next opening); a file rewritten whole instead
// trades names with its new copy in one step, where the file system can
// swap names, so the old one is kept with no name made for it. Each name
// the operation is about to make is noted, to be removed. Undone, the
// transaction is rolled back, the new names removed, the kept files put
// back and whatever the operation changed in memory (a draft taken out)
// restored.
//
// An operation that runs inside another's (pinning gives a draft its file
// first) adds to the outer one, which alone commits or undoes.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/store/error.h"
#include "library/store/vault.h"
#include "library/store/write_lock.h"

namespace quarl::library {

class Library;

class Undo {
 public:
  // Begins the transaction, unless an outer operation's is under way. A
  // library whose index is the stand-in in memory (it opened on a full
  // disk) tries the disk again here, and refuses the change, before
  // anything is done, while it cannot be kept there.
  explicit Undo(Library& library) REQUIRES(library_writes);
  ~Undo();
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;

  // The refusal, or the failure to begin; nothing may be changed then.
  const std::optional<LibraryError>& refused() const { return refused_; }

  // Before the file at `abs` is changed, moved or removed: kept aside when
  // it is there (its cloud placeholder, when only that is), else noted as a
  // name to remove. A file kept once stays kept as it was then.
  LibraryResult<void> keep(const std::filesystem::path& abs);
  // keep() of a library path of the library's vault.
  LibraryResult<void> keep_note(std::string_view path);
  // keep_note() of `path` and the vault's write of `text` there. A file
  // there that is not kept yet is kept by trading names with the new one
  // (Vault::write_swapping): no second name is made and removed for it.
  LibraryResult<VaultFile> write_note(std::string_view path, std::string_view text);
  // What to restore in memory when undone.
  void on_undo(std::function<void()> restore);
  // A move written down in the journal: taken out once the operation is
  // committed or wholly undone.
  void journaled();
  // A sidecar written down before its note (sidecar_journal.h): taken out
  // the same way.
  void sidecar_journaled();

  // Commits the transaction and lets the kept files go; a failure undoes
  // everything and is answered.
  LibraryResult<void> commit();

 private:
  struct Kept {
    std::filesystem::path path;
    std::optional<std::filesystem::path> aside{};  // none: the name was free
    // Where the file system cannot give a second name: its bytes and time.
    std::optional<std::string> bytes{};
    std::int64_t modified_ms = 0;
  };
  void undo();

  Library& library_;
  Undo* outer_ = nullptr;
  int unwinding_ = 0;  // exceptions in flight when it began
  bool done_ = false;
  bool began_ = false;
  bool journaled_ = false;
  bool sidecar_journaled_ = false;
  std::optional<LibraryError> refused_;
  std::vector<Kept> kept_;
  std::vector<std::function<void()>> restores_;
};

}  // namespace quarl::library
