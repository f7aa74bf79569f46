#pragma once
// What is built of the system's steps, written once for every Files: the
// whole-file write, durable renames and removals, folders with their
// parents, trees removed, and the sweep of temporary files a killed process
// left behind. Each flushes the folders whose names it changed, so what it
// answered as done survives a power cut; a failed flush is reported as the
// step's failure (the change itself may then be seen already).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/files.h"

namespace quarl::files {

// `path` joined to the working folder when it is relative, else as it is.
// Only the process's working folder is read, never the disk.
Result<std::filesystem::path> absolute(const std::filesystem::path& path);

// Whether a file name is the whole-file write's temporary name:
// "." + 32 lower-case hexadecimal digits + ".tmp".
bool is_temporary_name(std::string_view name);
// A new such name, for a file written aside before it is put in place.
std::string temporary_name();

// Writes `bytes` to a new temporary file beside `target`, flushes it,
// renames it over `target` and flushes the folder, so a reader (and a power
// cut) sees the old contents or the new, whole. The folder must exist;
// `mode` lets files holding secrets be written 0600. On failure the target
// is untouched and the temporary file removed. A target with no file name
// ("", "/", "x/..", "x/.") is refused with "not a file path: <target>".
Result<void> write_whole(Files& files, const std::filesystem::path& target, std::string_view bytes,
                         mode_t mode = 0644);

// write_whole over a file already at `target` that keeps the old file: the
// new bytes are written and flushed at `aside` (a free name in the same
// folder), the two names swapped and the folder flushed, so `aside` then
// names the old file, which the caller removes or puts back. A failure
// before the swap leaves `target` untouched and no `aside`; a failed flush
// after it is a failure with the names swapped all the same. Where the
// file system cannot swap names, fails with a code swaps_refused() knows.
Result<void> write_whole_swapping(Files& files, const std::filesystem::path& target,
                                  std::string_view bytes, const std::filesystem::path& aside);

// For many files made durable together, flushed once: each written aside
// unflushed, one flush_file_system, the renames into place, one more flush.
// Writes `bytes` to a new temporary file beside `target` (its folder must
// exist) and flushes nothing; answers the temporary's name. On failure
// nothing it made is left. Refused as write_whole refuses a target.
Result<std::filesystem::path> write_aside_unflushed(Files& files,
                                                    const std::filesystem::path& target,
                                                    std::string_view bytes, mode_t mode = 0644);

// Flushes everything written to the file system that `folder` is on, its
// files' bytes and every folder's names.
Result<void> flush_file_system(Files& files, const std::filesystem::path& folder);

// The file system cannot swap two names (Files::exchange), as opposed to a
// failure of this one swap.
bool swaps_refused(int code);

// Renames and then flushes the folder of `to`, and that of `from` when it
// is another.
Result<void> rename_durably(Files& files, const std::filesystem::path& from,
                            const std::filesystem::path& to);

// A new file at `path`, made exclusively and never through a link, after
// whatever was at that name (a leftover, or a link planted to have another
// file overwritten) is removed; the link itself goes, never what it points
// at. Nothing is flushed.
Result<std::unique_ptr<Output>> create_afresh(Files& files, const std::filesystem::path& path,
                                              mode_t mode);

// Removes a file and flushes its folder; one already gone counts as removed.
Result<void> remove_if_present(Files& files, const std::filesystem::path& path);

// Copies `from` to the new file `to` a piece at a time (fixed memory for a
// file of any size), then flushes it and its folder. On failure whatever
// reached `to` is removed again, except when `to` was already taken: that
// file is someone else's.
Result<void> copy_new(Files& files, const std::filesystem::path& from,
                      const std::filesystem::path& to);

// The folder and every missing folder above it, each new one flushed into
// its parent. A folder already there (through a link too, or made meanwhile
// by someone else) is success; a file in the way is ENOTDIR.
Result<void> make_dirs(Files& files, const std::filesystem::path& dir);
// make_dirs with nothing flushed, for a batch that flushes the file system
// once (flush_file_system) before it counts on them.
Result<void> make_dirs_unflushed(Files& files, const std::filesystem::path& dir);

// Removes a folder and all below it, links removed and never followed; a
// name already gone is success. A file or link at `path` is removed too.
Result<void> remove_tree(Files& files, const std::filesystem::path& path);

// remove_tree for a folder the caller may not have; none, or one already
// gone, is success. Failure: "could not remove the <label> at <path>:
// <cause>".
std::expected<void, std::string> remove_tree_if_present(
    Files& files, const std::optional<std::filesystem::path>& path, std::string_view label);

// make_dirs with the sentence callers show: "cannot create <path>: <cause>".
std::expected<void, std::string> ensure_dir(Files& files, const std::filesystem::path& path);

// The whole file at `path`, read through one handle that never follows a
// link at its name (ELOOP) and takes nothing but a regular file (EINVAL),
// without blocking on a FIFO: for the application's own folders, where a
// link someone planted must not have another file read, served or hashed.
Result<std::string> read_own(Files& files, const std::filesystem::path& path);
// The same a piece at a time through the caller's `buffer`, each piece
// handed to `piece`; answers the bytes read.
Result<std::uint64_t> read_own_pieces(Files& files, const std::filesystem::path& path,
                                      std::span<char> buffer,
                                      const std::function<void(std::string_view)>& piece);
// What is left of an open input, a piece at a time through `buffer`;
// answers the bytes read.
Result<std::uint64_t> read_pieces(Input& input, std::span<char> buffer,
                                  const std::function<void(std::string_view)>& piece);

// True when the system can read the name's metadata.
bool exists(Files& files, const std::filesystem::path& path);

// Whether an entry is a temporary file (is_temporary_name) modified before
// `before_ms`: one a killed process left, not a write under way.
bool stale_temporary(const Entry& entry, std::int64_t before_ms);

// Removes the temporary files (is_temporary_name) modified before
// `before_ms` in `folder`, and in its subfolders when `deep` (but for
// hidden ones, which are not ours; links are never followed). Best effort:
// what cannot be read or removed is left. Answers how many went.
std::size_t sweep_temporaries(Files& files, const std::filesystem::path& folder,
                              std::int64_t before_ms, bool deep);

}  // namespace quarl::files
