/*
 * Builds whole-file writes, renames, copies, folder trees and clean-up from the single steps a
 * Files offers. The durable writes keep one order: bytes flushed under a name nobody reads yet,
 * then the name put in place, then the folder flushed. Results carry the errno, and several steps
 * branch on it, since a name already there or already gone is often no failure. The calls named
 * unflushed leave the flushing to their caller, who can do it once for a whole batch.
 */
#include "files/ops.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "base/uuid.h"
#include "files/error.h"

namespace quarl::files {

namespace fs = std::filesystem;

namespace {

// The filename is empty for "", "/" and "x/", so a path ending in a slash is refused too.
bool names_no_file(const fs::path& p) {
  const fs::path name = p.filename();
  return name.empty() || name == ".." || name == ".";
}

// A bare "notes.json" has an empty parent; "." names the working folder instead, so there is a
// folder to flush.
fs::path folder_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

// The length, 37, is tested first: front() may not be called on an empty name, and substr(1, 32)
// then covers exactly the digits.
bool is_temporary_name(std::string_view name) {
  if (name.size() != 1 + 32 + 4 || name.front() != '.' || !name.ends_with(".tmp")) return false;
  for (char c : name.substr(1, 32)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Has to stay in the form is_temporary_name accepts, or the sweep would no longer find leftovers.
std::string temporary_name() { return "." + uuid::simple(uuid::new_v4()) + ".tmp"; }

namespace {

// The two whole-file writes: `bytes` written and flushed at `aside`, put
// in place by `place`, and the folder flushed. The new name lives in the
// folder's own blocks: flushing the folder is what makes it survive a
// power loss, so a failed flush is a failed write, although readers see
// the new contents already.
Result<void> write_aside(Files& files, const fs::path& target, std::string_view bytes,
                         const fs::path& aside, mode_t mode,
                         Result<void> (Files::*place)(const fs::path&, const fs::path&)) {
  // Tested before anything is written, so a refusal leaves no file behind.
  if (names_no_file(target)) {
    return std::unexpected(files::IoError{EINVAL, "not a file path: " + target.string()});
  }
  if (auto made = files.write_new_synced(aside, bytes, mode); !made) {
    // A failed write or flush may have left the file, or part of it,
    // behind; a name already taken is someone else's.
    if (made.error().code != EEXIST) (void)files.remove(aside);
    return made;
  }
  // The bytes are already flushed here. Placing them sooner could let a power cut leave the
  // target's name on a file whose contents never reached the disk.
  if (auto placed = (files.*place)(aside, target); !placed) {
    (void)files.remove(aside);
    return placed;
  }
  // Nothing is undone when this flush fails: `target` already names the new bytes, and for a swap
  // `aside` names the old ones.
  return files.sync(folder_of(target));
}

}  // namespace

Result<void> write_whole(Files& files, const fs::path& target, std::string_view bytes,
                         mode_t mode) {
  // The temporary shares the target's folder because a rename cannot cross file systems.
  return write_aside(files, target, bytes, target.parent_path() / temporary_name(), mode,
                     &Files::rename);
}

Result<fs::path> write_aside_unflushed(Files& files, const fs::path& target, std::string_view bytes,
                                       mode_t mode) {
  if (names_no_file(target)) {
    return std::unexpected(files::IoError{EINVAL, "not a file path: " + target.string()});
  }
  fs::path aside = target.parent_path() / temporary_name();
  if (auto made = files.write_new(aside, bytes, mode); !made) {
    // EEXIST means the name was there before this call, so the file under it is left alone.
    if (made.error().code != EEXIST) (void)files.remove(aside);
    return std::unexpected(std::move(made.error()));
  }
  return aside;
}

Result<void> flush_file_system(Files& files, const fs::path& folder) {
  auto opened = files.open_folder(folder);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return (*opened)->sync_all();
}

Result<void> write_whole_swapping(Files& files, const fs::path& target, std::string_view bytes,
                                  const fs::path& aside) {
  // The mode is fixed: the new file gets 0644 whatever the old one had.
  return write_aside(files, target, bytes, aside, 0644, &Files::exchange);
}

bool swaps_refused(int code) {
  // ENOTSUP and EOPNOTSUPP are one value on Linux but may differ on other systems, so both are
  // named.
  return code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP || code == EXDEV;
}

Result<void> rename_durably(Files& files, const fs::path& from, const fs::path& to) {
  if (auto moved = files.rename(from, to); !moved) return moved;
  const fs::path to_folder = folder_of(to);
  const fs::path from_folder = folder_of(from);
  // The new name is flushed before the loss of the old one. In the other order a power cut between
  // the two could leave the file under neither name.
  if (auto synced = files.sync(to_folder); !synced) return synced;
  // Paths are compared as written: "a/x" to "a/y" flushes once, while "a/x" to "./a/y" flushes the
  // same folder twice, which costs time only.
  if (from_folder != to_folder) return files.sync(from_folder);
  return {};
}

Result<std::unique_ptr<Output>> create_afresh(Files& files, const fs::path& path, mode_t mode) {
  // A name with nothing at it is the usual case; another failed removal ends the call before
  // anything is created.
  if (auto removed = files.remove(path); !removed && !removed.error().not_found()) {
    return std::unexpected(std::move(removed.error()));
  }
  return files.create(path, mode);
}

Result<void> remove_if_present(Files& files, const fs::path& path) {
  if (auto removed = files.remove(path); !removed) {
    // Nothing changed in the folder, so there is nothing to flush.
    if (removed.error().code == ENOENT) return {};
    return removed;
  }
  return files.sync(folder_of(path));
}

namespace {

// Climbs until it meets a folder that exists, then makes the missing ones on the way back. For
// "a/b/c" with only "a" there, it makes "a/b" and flushes "a", then makes "a/b/c" and flushes
// "a/b".
Result<void> make_dirs_flushed(Files& files, const fs::path& dir, bool flush) {
  if (dir.empty()) return {};
  // Any failed stat, not just a missing name, goes on to make_dir, whose error is then the one
  // reported.
  if (auto st = files.stat(dir)) {
    if (st->kind == Kind::folder) return {};
    return std::unexpected(files::os_error(ENOTDIR));
  }
  const fs::path parent = dir.parent_path();
  // A relative path ends the climb at the empty path, an absolute one at the root, which is its
  // own parent; without this test the root would recurse forever.
  if (parent != dir) {
    if (auto up = make_dirs_flushed(files, parent, flush); !up) return up;
  }
  if (auto made = files.make_dir(dir); !made) {
    // Someone else may have made the folder since the stat above, so a taken name is looked at
    // again and fails only if it is no folder.
    if (made.error().code == EEXIST) {
      if (auto st = files.stat(dir); st && st->kind == Kind::folder) return {};
    }
    return made;
  }
  return flush ? files.sync(folder_of(dir)) : Result<void>{};
}

}  // namespace

Result<void> make_dirs(Files& files, const fs::path& dir) {
  return make_dirs_flushed(files, dir, true);
}

Result<void> make_dirs_unflushed(Files& files, const fs::path& dir) {
  return make_dirs_flushed(files, dir, false);
}

Result<void> remove_tree(Files& files, const fs::path& path) {
  // A file or a link goes with one unlink; a folder refuses it.
  if (auto removed = files.remove(path))
    return {};
  else if (removed.error().code == ENOENT)
    return {};
  else if (removed.error().code != EISDIR && removed.error().code != EPERM)
    return removed;

  // Reached only on EISDIR, Linux's answer to unlinking a folder, or EPERM, the one POSIX gives.
  auto entries = files.list(path);
  if (!entries) {
    if (entries.error().code == ENOENT) return {};
    return std::unexpected(std::move(entries.error()));
  }
  // The first failure ends the walk, with the entries before it already removed; calling again
  // carries on with what is left.
  for (const Entry& e : *entries) {
    const fs::path child = path / e.name;
    if (e.stat.kind == Kind::folder) {
      if (auto sub = remove_tree(files, child); !sub) return sub;
    } else if (auto gone = files.remove(child); !gone && gone.error().code != ENOENT) {
      return gone;
    }
  }
  // Has to come after the entries, as only an empty folder can be removed. A file added since the
  // listing makes this fail.
  if (auto gone = files.remove_dir(path); !gone && gone.error().code != ENOENT) return gone;
  (void)files.sync(folder_of(path));
  return {};
}

Result<std::uint64_t> read_own_pieces(Files& files, const fs::path& path, std::span<char> buffer,
                                      const std::function<void(std::string_view)>& piece) {
  // Both conditions are part of the open, so what is checked is the very file that is read, even
  // if the name changes hands meanwhile.
  auto input = files.open_input(path, {.no_links = true, .regular_only = true});
  if (!input) return std::unexpected(std::move(input.error()));
  return read_pieces(**input, buffer, piece);
}

Result<std::uint64_t> read_pieces(Input& input, std::span<char> buffer,
                                  const std::function<void(std::string_view)>& piece) {
  std::uint64_t total = 0;
  for (;;) {
    auto got = input.read(buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return total;
    total += *got;
    // The view points into `buffer`, which the next read overwrites, so `piece` must copy what it
    // wants to keep. Pieces handed over before a read error are not taken back.
    piece(std::string_view(buffer.data(), *got));
  }
}

Result<std::string> read_own(Files& files, const fs::path& path) {
  std::string out;
  auto buffer = std::make_unique<char[]>(65536);
  // With full reads, 150000 bytes arrive as 65536, 65536 and 18928. On an error the part gathered
  // so far is dropped, never returned as if whole.
  auto got = read_own_pieces(files, path, {buffer.get(), 65536},
                             [&](std::string_view piece) { out.append(piece); });
  if (!got) return std::unexpected(std::move(got.error()));
  return out;
}

bool exists(Files& files, const fs::path& path) { return files.stat(path).has_value(); }

bool stale_temporary(const Entry& e, std::int64_t before_ms) {
  // A newer one is perhaps a write under way.
  return e.stat.kind == Kind::file && is_temporary_name(e.name) && e.stat.modified_ms < before_ms;
}

std::size_t sweep_temporaries(Files& files, const fs::path& folder, std::int64_t before_ms,
                              bool deep) {
  auto entries = files.list(folder);
  if (!entries) return 0;
  std::size_t removed = 0;
  // Tracks this folder's own names only; a subfolder flushes itself in its own call, though its
  // removals are added to the count.
  bool changed = false;
  for (const Entry& e : *entries) {
    if (e.stat.kind == Kind::folder) {
      if (deep && !e.name.starts_with('.')) {
        removed += sweep_temporaries(files, folder / e.name, before_ms, true);
      }
      // A folder is never removed itself, even one that bears a temporary name.
      continue;
    }
    if (!stale_temporary(e, before_ms)) continue;
    if (files.remove(folder / e.name)) {
      ++removed;
      changed = true;
    }
  }
  // One flush covers all the removals here.
  if (changed) (void)files.sync(folder);
  return removed;
}

Result<void> copy_new(Files& files, const std::filesystem::path& from,
                      const std::filesystem::path& to) {
  // Removes `to`, so it may be used only once the name is known not to be another's.
  auto fail = [&](files::IoError e) -> Result<void> {
    (void)files.remove(to);
    return std::unexpected(std::move(e));
  };
  if (auto made = files.write_new(to, {}, 0644); !made) {
    // A name already taken is someone else's file.
    if (made.error().code == EEXIST) return made;
    return fail(std::move(made.error()));
  }
  constexpr std::size_t PIECE = 1 << 20;
  auto buffer = std::make_unique<char[]>(PIECE);
  std::uint64_t offset = 0;
  std::optional<files::IoError> write_failed;
  auto read = files.read_pieces(from, {buffer.get(), PIECE}, [&](std::string_view piece) {
    // The callback cannot stop the reading, so after a failed write the remaining pieces are read
    // and skipped, and the first error is kept.
    if (write_failed) return;
    if (auto w = files.write_at(to, offset, piece, Open::existing); !w) {
      write_failed = std::move(w.error());
      return;
    }
    // Moves on by what was written, not by PIECE, so a short read leaves no gap.
    offset += piece.size();
  });
  // Looked at before the read's result, which may well be success although the copy is incomplete.
  if (write_failed) return fail(std::move(*write_failed));
  if (!read) return fail(std::move(read.error()));
  if (auto synced = files.sync(to); !synced) return fail(std::move(synced.error()));
  if (auto synced = files.sync(to.parent_path()); !synced) return fail(std::move(synced.error()));
  return {};
}

std::expected<void, std::string> remove_tree_if_present(Files& files,
                                                        const std::optional<fs::path>& path,
                                                        std::string_view label) {
  if (!path) return {};
  auto removed = remove_tree(files, *path);
  if (removed) return {};
  return std::unexpected("could not remove the " + std::string(label) + " at " + path->string() +
                         ": " + removed.error().text);
}

std::expected<void, std::string> ensure_dir(Files& files, const fs::path& path) {
  auto made = make_dirs(files, path);
  if (made) return {};
  return std::unexpected("cannot create " + path.string() + ": " + made.error().text);
}

Result<std::filesystem::path> absolute(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports failure as a value where the other would throw. ".." parts are
  // kept as written.
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  return full;
}

}  // namespace quarl::files
