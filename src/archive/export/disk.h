#pragma once
// Everything the export does to files goes through a Disk, so a test can put
// a twin in its place that fails a write with a chosen error, removes a file
// before its turn or moves a clock while a file is read.
//
// The archive is written front to back through a Sink and never sought in,
// so it can go to any place that takes bytes in order.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "files/error.h"

namespace quarl::export_ {

template <typename T>
using Result = std::expected<T, files::IoError>;

// Which file a name is, whatever it is called by now.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const FileId&) const = default;
};

// One entry of a folder, the entry itself (a link is a link).
struct Listed {
  std::string name;  // the raw bytes of the name
  files::Kind kind = files::Kind::other;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // Unix ns
  FileId id;
};

// A sequential writer: bytes in order, nothing taken back.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
  // Hands on whatever is held back in a buffer.
  virtual Result<void> flush() = 0;
};

// A file the export made, and which file it is.
class OutFile : public Sink {
 public:
  virtual FileId id() const = 0;
};

class InFile {
 public:
  virtual ~InFile() = default;
  // Up to buffer.size() bytes; 0 at the end.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// The archive file's buffer: 1 MiB.
inline constexpr std::size_t FILE_BUFFER = 1 << 20;

class Disk {
 public:
  virtual ~Disk() = default;

  // What a name is, links followed.
  virtual Result<files::Kind> kind(const std::filesystem::path& path) = 0;
  // Every entry but "." and "..", links not followed; an entry that cannot
  // be read is left out.
  virtual Result<std::vector<Listed>> list(const std::filesystem::path& folder) = 0;
  virtual Result<std::unique_ptr<InFile>> open_read(const std::filesystem::path& path) = 0;
  // Makes the file or empties the one there, behind a FILE_BUFFER buffer;
  // closed when let go.
  virtual Result<std::unique_ptr<OutFile>> create(const std::filesystem::path& path) = 0;
  // Removes the name only while it is still the regular file `id`, so a
  // device, a pipe or a file someone put there since is left alone.
  // Best effort.
  virtual void remove_if_same(const std::filesystem::path& path, FileId id) = 0;
};

// The system's, one for the process and never destroyed.
Disk& system_disk();

}  // namespace quarl::export_
