#pragma once
// What the backup writer is given and what it tells: the files to back up,
// its progress while it writes, its outcome, and the rows of what a drive's
// backup holds. The last three are only ever written, compact.

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <variant>

#include "archive/progress.h"
#include "json/json.h"

namespace quarl::backup {

// A library file, in memory as it was read.
struct Bytes {
  std::string bytes;
};

// A media file on the local disk, copied by path; its size and time were
// read when the list was made.
struct File {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // Unix ms of the last write; 0 before 1970
  // A recording's take: copied through whisper::wav::open_take, so an
  // append under way is never backed up; its size is what that counts.
  bool take = false;
};

struct BackupItem {
  std::string path;  // inside the backup folder, "/"-separated
  std::variant<Bytes, File> source;

  std::uint64_t size() const {
    if (const auto* b = std::get_if<Bytes>(&source)) return b->bytes.size();
    return std::get<File>(source).size;
  }
};

// The payload of "backup://progress".
using BackupProgress = archive::Progress;

struct BackupOutcome {
  std::uint64_t notes = 0;
  std::uint64_t files = 0;  // items, written or not
  std::uint64_t written = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t removed = 0;
  std::uint64_t bytes = 0;  // of the items written

  bool operator==(const BackupOutcome&) const = default;
};

// One file of a drive's backup, with the size its marker records.
struct BackupFile {
  std::string path;  // relative to the backup folder
  std::uint64_t size = 0;

  bool operator==(const BackupFile&) const = default;
};

}  // namespace quarl::backup

template <>
struct quarl::json::Record<quarl::backup::BackupOutcome> {
  using T = quarl::backup::BackupOutcome;
  static inline const auto fields = std::tuple{
      field("notes", &T::notes),     field("files", &T::files),
      field("written", &T::written), field("unchanged", &T::unchanged),
      field("removed", &T::removed), field("bytes", &T::bytes),
  };
};

template <>
struct quarl::json::Record<quarl::backup::BackupFile> {
  using T = quarl::backup::BackupFile;
  static inline const auto fields = std::tuple{
      field("path", &T::path),
      field("size", &T::size),
  };
};
