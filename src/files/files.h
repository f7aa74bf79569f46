#pragma once
// Every change the program makes to files goes through a Files, and so does
// every read of the folders it keeps, so a test can put a twin in its place
// that fails a chosen step or forgets, as a power cut would, what was never
// flushed. The operations are the system's own steps, one call each; what
// is built of them (a whole-file write, a folder with its parents) lives in
// files/ops.h and is written once for every Files.
//
// Paths are absolute or relative to the working folder, as the system takes
// them. Failures are the system's errno with its text.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/error.h"

namespace quarl::files {

template <typename T>
using Result = std::expected<T, IoError>;

enum class Kind { file, folder, link, other };

// Which file a name is, whatever it is called by now.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileId&) const = default;
};

// What the system says of one name.
struct Stat {
  Kind kind = Kind::other;
  FileId id;
  std::int64_t modified_ms = 0;  // Unix ms, truncated; before 1970 reads as 0
  std::int64_t modified_ns = 0;  // the same in ns, for ages that must be exact
  std::uint64_t size = 0;

  bool operator==(const Stat&) const = default;
};

// The start of a file and its size, both taken from one open of it.
struct Head {
  std::uint64_t size = 0;
  std::string bytes;  // the first bytes asked for, fewer when the file is shorter
};

// How a write in place opens its file.
enum class Open {
  existing,  // the file must be there (ENOENT) and keeps its other bytes
  emptied,   // the file is made, or emptied when it is there
};

// One entry of a folder, as the system lists it: the name's raw bytes, and
// the entry itself (a link is a link, never what it points at).
struct Entry {
  std::string name;
  Stat stat;
};

// One entry of a folder by its name and kind alone, as the folder's own
// listing tells them (a link is a link).
struct Named {
  std::string name;
  Kind kind = Kind::other;

  bool operator==(const Named&) const = default;
};

// A file open for writing piece by piece. Every step is one call the twin
// can fail; nothing is flushed until sync(). Let go without close(), the
// file is closed and a failure to write back is lost.
class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `bytes` at the handle's position and moves it past them.
  virtual Result<void> write(std::string_view bytes) = 0;
  // Writes all of `bytes` at `offset`; the position stays.
  virtual Result<void> write_at(std::uint64_t offset, std::string_view bytes) = 0;
  // Cuts (or zero-extends) the file to `size` and puts the position there.
  virtual Result<void> truncate(std::uint64_t size) = 0;
  virtual Result<void> sync() = 0;
  // The file's size and identity now.
  virtual Result<Stat> stat() = 0;
  // Closes now, so a failure to write back is seen; the handle is done.
  virtual Result<void> close() = 0;
};

// A file open for reading: read in order, or at exact offsets.
class Input {
 public:
  virtual ~Input() = default;
  // What the file was when it was opened (its size, kind and identity).
  virtual const Stat& stat() const = 0;
  // Up to buffer.size() bytes from the handle's position; 0 at the end.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  // Up to buffer.size() bytes from `offset`, the position untouched; fewer
  // only at the end of the file.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) = 0;
};

// How an input is opened.
struct InputOptions {
  // A link at the name is refused (ELOOP) rather than followed.
  bool no_links = false;
  // Anything but a regular file (a folder, a FIFO, a device) is refused
  // with EINVAL once opened. The open itself never blocks, so a FIFO with
  // no writer cannot hold the caller.
  bool regular_only = false;
};

// Where an existing file opened for writing puts its position.
enum class At { start, end };

// A folder held open, whose names are reached from it and never through a
// link: a tree someone else controls (a removable drive) cannot send a
// write elsewhere by swapping a folder for a link. Names are single path
// components.
class Folder {
 public:
  virtual ~Folder() = default;
  // The path the folder was opened at, joined with the names walked.
  virtual const std::filesystem::path& path() const = 0;
  // The folder `name` inside this one, a link refused (ELOOP or ENOTDIR);
  // made first (0755 less the umask) when missing and `create` is set.
  virtual Result<std::unique_ptr<Folder>> folder(std::string_view name, bool create) = 0;
  // What `name` is, a link reported as a link.
  virtual Result<Stat> stat(std::string_view name) = 0;
  // `name` opened for reading, never through a link, never blocking.
  virtual Result<std::unique_ptr<Input>> open_input(std::string_view name, bool regular_only) = 0;
  // A new file `name`, never through a file or link already there (EEXIST).
  virtual Result<std::unique_ptr<Output>> create(std::string_view name, mode_t mode) = 0;
  virtual Result<void> rename(std::string_view from, std::string_view to) = 0;
  // Removes a file or link (ENOENT when there is none).
  virtual Result<void> remove(std::string_view name) = 0;
  // Flushes the folder's list of names.
  virtual Result<void> sync() = 0;
  // Flushes everything written to the file system the folder is on.
  virtual Result<void> sync_all() = 0;
};

class Files {
 public:
  virtual ~Files() = default;

  // ---- Reading (a twin never fails these)

  virtual Result<std::string> read(const std::filesystem::path& path) = 0;
  // Up to `count` bytes from the start of a file, and its size. Follows
  // links.
  virtual Result<Head> read_head(const std::filesystem::path& path, std::size_t count) = 0;
  // A file from its start, one read at a time into `buffer`, each piece
  // handed to `piece`, until a read returns nothing; answers the bytes read.
  // One open, and no buffer but the caller's, so a file of any size streams
  // in fixed memory. Follows links.
  virtual Result<std::uint64_t> read_pieces(const std::filesystem::path& path,
                                            std::span<char> buffer,
                                            const std::function<void(std::string_view)>& piece) = 0;
  // Follows links.
  virtual Result<Stat> stat(const std::filesystem::path& path) = 0;
  // The absolute form of an existing name, every link and "." or ".."
  // resolved.
  virtual Result<std::filesystem::path> canonical(const std::filesystem::path& path) = 0;
  // Every entry but "." and "..", in the order the system gives them. An
  // entry that goes while the folder is read is left out.
  virtual Result<std::vector<Entry>> list(const std::filesystem::path& folder) = 0;
  // list(), names and kinds only: a walk that needs no sizes or times
  // costs one look at the folder, not one more per entry. An entry whose
  // kind the listing leaves unknown (some file systems) is looked at.
  virtual Result<std::vector<Named>> list_names(const std::filesystem::path& folder) = 0;

  // ---- Changing

  // Creates a new file with these bytes, never through a file or link
  // already at that name (EEXIST). Nothing is flushed: the bytes may be
  // lost in a power cut until sync().
  virtual Result<void> write_new(const std::filesystem::path& path, std::string_view bytes,
                                 mode_t mode) = 0;
  // write_new, then sync of the new file: what a durable write begins
  // with. The system does both through one open; this default, made of the
  // two steps, is what a twin fails or forgets step by step.
  virtual Result<void> write_new_synced(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t mode) {
    if (auto made = write_new(path, bytes, mode); !made) return made;
    return sync(path);
  }
  // Writes `bytes` at `offset` of a file (links followed), opened as `how`
  // says; a new file is made 0644 (less the umask). A gap before `offset`
  // reads as zeros. Nothing is flushed.
  virtual Result<void> write_at(const std::filesystem::path& path, std::uint64_t offset,
                                std::string_view bytes, Open how) = 0;
  // Flushes a file's contents, or a folder's list of names, to the disk.
  virtual Result<void> sync(const std::filesystem::path& path) = 0;
  // The system's rename, replacing what is at `to`; survives a power cut
  // only once both folders are synced.
  virtual Result<void> rename(const std::filesystem::path& from,
                              const std::filesystem::path& to) = 0;
  // Removes a file or link (ENOENT when there is none).
  virtual Result<void> remove(const std::filesystem::path& path) = 0;
  // A second name `to` for the file at `from` (a link at `from` is linked
  // itself, never followed), never replacing what is at `to` (EEXIST): a
  // file written aside is put in place so that the first to arrive wins.
  // Survives a power cut only once the folder of `to` is synced.
  virtual Result<void> link(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Swaps the names `a` and `b`, both taken, in one step: each then names
  // the other's file. Survives a power cut only once both folders are
  // synced. A file system that cannot swap refuses it (files::swaps_refused).
  virtual Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  // Makes one folder (EEXIST when the name is taken).
  virtual Result<void> make_dir(const std::filesystem::path& path) = 0;
  // The same with `mode` (less the umask) from its creation, so a private
  // folder is never open to others for a moment.
  virtual Result<void> make_dir(const std::filesystem::path& path, mode_t mode) = 0;
  // Removes an empty folder.
  virtual Result<void> remove_dir(const std::filesystem::path& path) = 0;
  // Sets only the modified time (the access time stays).
  virtual Result<void> set_modified(const std::filesystem::path& path, std::int64_t ms) = 0;

  // ---- Handles, for files written or read piece by piece

  // A new file, made exclusively (EEXIST when the name is taken) and never
  // through a link at its name, with `mode` from its creation (less the
  // umask), so a key file is never readable by others for a moment.
  virtual Result<std::unique_ptr<Output>> create(const std::filesystem::path& path,
                                                 mode_t mode) = 0;
  // An existing regular file opened for writing, never blocking: a link at
  // its name is refused (ELOOP), and so is anything but a regular file
  // (EINVAL, or the system's own refusal: EISDIR, ENXIO for a FIFO); its
  // bytes stay, and the position starts as `at` says.
  virtual Result<std::unique_ptr<Output>> open_output(const std::filesystem::path& path, At at) = 0;
  virtual Result<std::unique_ptr<Input>> open_input(const std::filesystem::path& path,
                                                    InputOptions options = {}) = 0;
  // The folder at `path` (links on the way to it followed: this is where
  // the caller chose to start), for walking below it without links.
  virtual Result<std::unique_ptr<Folder>> open_folder(const std::filesystem::path& path) = 0;
};

// The system's files, one for the process and never destroyed.
Files& system();

}  // namespace quarl::files
