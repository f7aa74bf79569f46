#include "library/store/undo.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <exception>
#include <utility>

#include "files/ops.h"
#include "library/store/library.h"
#include "library/store/move_journal.h"
#include "library/store/sidecar_journal.h"

namespace quarl::library {

namespace fs = std::filesystem;

namespace {

// A second name for a file is refused by file systems without hard links
// (FAT, exFAT, some network and cloud file systems) with one of these.
bool no_second_names(int code) {
  return code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == EXDEV ||
         code == EMLINK || code == ENOSYS;
}

}  // namespace

Undo::Undo(Library& library)
    : library_(library), outer_(library.undo_), unwinding_(std::uncaught_exceptions()) {
  assert(write_lock_depth() > 0);  // rule 2: every change passes here
  if (outer_) return;
  if (auto ready = library.writable(); !ready) {
    refused_ = std::move(ready.error());
    return;
  }
  assert(!library.index_in_memory_);  // rule 7
  library.undo_ = this;
  // A caller's own transaction (none of the library's operations opens
  // one around these) holds the writes instead, and answers for them.
  if (library.conn().in_transaction()) return;
  if (auto begun = library.conn().execute("BEGIN IMMEDIATE"); !begun) {
    refused_ = LibraryError(std::move(begun.error()));
    return;
  }
  began_ = true;
}

Undo::~Undo() {
  if (outer_) return;
  if (library_.undo_ == this) library_.undo_ = nullptr;
  if (done_) return;
  if (std::uncaught_exceptions() > unwinding_) {
    // Ended by an exception (a process being killed, as tests play it):
    // the files are left for the next scan to settle, as a kill leaves
    // them, and only the connection is let out of its transaction.
    try {
      if (began_ && library_.conn().in_transaction()) (void)library_.conn().execute("ROLLBACK");
    } catch (...) {
    }
    return;
  }
  undo();
}

LibraryResult<void> Undo::keep(const fs::path& abs) {
  if (outer_) return outer_->keep(abs);
  // Rule 3: no file changes once the rows are committed.
  assert(!done_);
  for (const Kept& k : kept_) {
    if (k.path == abs) return {};
  }
  files::Files& files = library_.vault().files();
  fs::path present = abs;
  if (!files::exists(files, abs)) {
    auto placeholder = vault::placeholder_of(files, abs);
    if (!placeholder) {
      kept_.push_back(Kept{.path = abs});
      return {};
    }
    present = *placeholder;
    for (const Kept& k : kept_) {
      if (k.path == present) return {};
    }
  }
  const fs::path aside = present.parent_path() / files::temporary_name();
  if (auto linked = files.link(present, aside); linked) {
    kept_.push_back(Kept{.path = present, .aside = aside});
    return {};
  } else if (!no_second_names(linked.error().code)) {
    return std::unexpected(LibraryError(std::move(linked.error())));
  }
  auto stat = files.stat(present);
  auto bytes = files.read(present);
  if (!stat || !bytes) {
    return std::unexpected(LibraryError(std::move(!stat ? stat.error() : bytes.error())));
  }
  kept_.push_back(
      Kept{.path = present, .bytes = std::move(*bytes), .modified_ms = stat->modified_ms});
  return {};
}

LibraryResult<void> Undo::keep_note(std::string_view path) {
  return keep(library_.vault().root() / std::string(path));
}

LibraryResult<VaultFile> Undo::write_note(std::string_view path, std::string_view text) {
  if (outer_) return outer_->write_note(path, text);
  assert(!done_);
  Vault& vault = library_.vault();
  files::Files& files = vault.files();
  const fs::path abs = vault.root() / std::string(path);
  const bool kept = std::ranges::any_of(kept_, [&](const Kept& k) { return k.path == abs; });
  auto before = files.stat(abs);
  if (!kept && !library_.swaps_refused_ && before && before->kind == files::Kind::file) {
    // The swap keeps the file with no name made for it and none removed
    // beside the write's own, which is most of what keeping costs a save.
    const fs::path aside = abs.parent_path() / files::temporary_name();
    auto written = vault.write_swapping(path, text, aside);
    if (written) {
      kept_.push_back(Kept{.path = abs, .aside = aside});
      return written;
    }
    // A flush that failed after the swap: the old file is aside all the same.
    if (auto there = files.stat(aside); there && there->id == before->id) {
      kept_.push_back(Kept{.path = abs, .aside = aside});
      return std::unexpected(LibraryError(std::move(written.error())));
    }
    if (!files::swaps_refused(written.error().code)) {
      return std::unexpected(LibraryError(std::move(written.error())));
    }
    library_.swaps_refused_ = true;
  }
  if (auto keeping = keep(abs); !keeping) return std::unexpected(std::move(keeping.error()));
  auto written = vault.write(path, text);
  if (!written) return std::unexpected(LibraryError(std::move(written.error())));
  return written;
}

void Undo::on_undo(std::function<void()> restore) {
  if (outer_) return outer_->on_undo(std::move(restore));
  restores_.push_back(std::move(restore));
}

void Undo::journaled() {
  if (outer_) return outer_->journaled();
  journaled_ = true;
}

void Undo::sidecar_journaled() {
  if (outer_) return outer_->sidecar_journaled();
  sidecar_journaled_ = true;
}

LibraryResult<void> Undo::commit() {
  if (outer_) return {};
  if (refused_) return std::unexpected(*refused_);
  if (began_) {
    if (auto committed = library_.conn().execute("COMMIT"); !committed) {
      undo();
      return std::unexpected(LibraryError(std::move(committed.error())));
    }
  }
  done_ = true;
  files::Files& files = library_.vault().files();
  for (const Kept& k : kept_) {
    if (k.aside) (void)files.remove(*k.aside);
  }
  if (journaled_) move_journal::end(library_.vault());
  // The rows are on the disk (index::SYNCHRONOUS) before the record goes.
  if (sidecar_journaled_) sidecar_journal::end(library_.vault());
  return {};
}

void Undo::undo() {
  done_ = true;
  sqlite::Connection& conn = library_.conn();
  if (began_ && conn.in_transaction()) (void)conn.execute("ROLLBACK");
  files::Files& files = library_.vault().files();
  bool restored = true;
  // New names first: a kept file may come back where one of them was.
  // Each step goes back in the reverse order of the operation's, the last
  // change first, so a note's sidecar goes back before its note does and a
  // cut in between leaves what sidecar_journal settles.
  for (auto k = kept_.rbegin(); k != kept_.rend(); ++k) {
    if (!k->aside && !k->bytes) {
      if (auto removed = files::remove_if_present(files, k->path); !removed) restored = false;
    }
  }
  for (auto k = kept_.rbegin(); k != kept_.rend(); ++k) {
    if (k->aside) {
      // A file never changed is still the kept one, and a rename of a
      // name onto another of the same file does nothing: only the second
      // name goes then.
      auto now = files.stat(k->path);
      auto kept = files.stat(*k->aside);
      if (now && kept && now->id == kept->id) {
        (void)files::remove_if_present(files, *k->aside);
      } else if (auto back = files::rename_durably(files, *k->aside, k->path); !back) {
        restored = false;
      }
    } else if (k->bytes) {
      if (auto back = files::write_whole(files, k->path, *k->bytes); !back) {
        restored = false;
      } else {
        (void)files.set_modified(k->path, k->modified_ms);
      }
    }
  }
  for (auto r = restores_.rbegin(); r != restores_.rend(); ++r) (*r)();
  // A move only part put back is left for the next scan to finish, and so
  // is a sidecar.
  if (journaled_ && restored) move_journal::end(library_.vault());
  if (sidecar_journaled_ && restored) sidecar_journal::end(library_.vault());
}

}  // namespace quarl::library
