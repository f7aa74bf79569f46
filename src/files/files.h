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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/error.h"

namespace quarl::files {

template <typename T>
using Result = std::expected<T, IoError>;

enum class Kind { file, folder, link, other };

// What the system says of one name.
struct Stat {
  Kind kind = Kind::other;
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
  // Makes one folder (EEXIST when the name is taken).
  virtual Result<void> make_dir(const std::filesystem::path& path) = 0;
  // Removes an empty folder.
  virtual Result<void> remove_dir(const std::filesystem::path& path) = 0;
  // Sets only the modified time (the access time stays).
  virtual Result<void> set_modified(const std::filesystem::path& path, std::int64_t ms) = 0;
};

// The system's files, one for the process and never destroyed.
Files& system();

}  // namespace quarl::files
