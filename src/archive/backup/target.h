#pragma once
// Where a backup is written: paths relative to the target's root, "/"
// separated. `BackupTarget` is the seam (tests bring targets that fail);
// `FolderTarget` is a folder on the local file system, a drive's root.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/backup/error.h"
#include "archive/backup/item.h"
#include "files/files.h"

namespace quarl::backup {

template <class T>
using Result = std::expected<T, BackupError>;

// Whether a name is the temporary name of a file the folder target writes:
// ".", the file's name, ".voradodi.tmp".
bool is_temporary_name(std::string_view name);

// Accepts a relative path that is not empty, does not begin with "/",
// holds no backslash and whose every segment is non-empty and neither "."
// nor ".."; otherwise invalid input, "not a backup path: " and the path.
Result<void> check_path(std::string_view path);

class BackupTarget {
 public:
  virtual ~BackupTarget() = default;

  // The size of the file at `path`; none when nothing is there or it is
  // not a file.
  virtual Result<std::optional<std::uint64_t>> size(std::string_view path) = 0;
  // The file's whole bytes; none when no file is there. A file longer
  // than `limit` bytes fails with invalid input.
  virtual Result<std::optional<std::string>> read(std::string_view path, std::uint64_t limit) = 0;
  // Writes the file whole beside its name, where it waits for the next
  // flush to replace any file there; until then the name keeps what it
  // held.
  virtual Result<void> write(std::string_view path, std::string_view bytes) = 0;
  // Copies the local file `source` whole (a take as its reader counts it)
  // beside its name, to wait for the next flush as `write` does.
  virtual Result<void> copy(std::string_view path, const File& source) = 0;
  // Removes the file; one already gone counts as removed.
  virtual Result<void> remove(std::string_view path) = 0;
  // Removes the temporary files of write and copy (".<name>.voradodi.tmp")
  // that a run cut short left in the folder `folder` and below it, and
  // forgets any file still waiting for a flush; best effort, answers how
  // many went. Nothing to do for a target that leaves none.
  virtual std::size_t remove_temporaries(std::string_view folder) {
    (void)folder;
    return 0;
  }
  // Puts every file waiting since the last flush at its name, each one's
  // bytes on the device before any name takes them, and makes those names
  // and every removal reach the device: a removable drive keeps writes in
  // memory until it is unmounted, and nothing here unmounts it. A failure
  // leaves each name with its old file or its new one, whole, and no file
  // waiting. Nothing to do for a target without such a cache.
  virtual Result<void> flush() { return {}; }
};

// The target over a folder. A drive's tree is outside input, so nothing
// here passes through a symbolic link below the root: every folder is
// opened from the root without following links, and a link in the way of
// a folder fails the operation. A link at the final name is not a file
// for `size` and `read`, is replaced by what `write` and `copy` put in
// place, and is itself what `remove` takes away. Every step goes through
// `files`.
class FolderTarget final : public BackupTarget {
 public:
  FolderTarget(std::filesystem::path root, files::Files& files)
      : root_(std::move(root)), files_(&files) {}
  FolderTarget(FolderTarget&& other) noexcept = default;
  FolderTarget& operator=(FolderTarget&&) = delete;
  ~FolderTarget() override = default;

  const std::filesystem::path& root() const { return root_; }

  Result<std::optional<std::uint64_t>> size(std::string_view path) override;
  Result<std::optional<std::string>> read(std::string_view path, std::uint64_t limit) override;
  Result<void> write(std::string_view path, std::string_view bytes) override;
  Result<void> copy(std::string_view path, const File& source) override;
  Result<void> remove(std::string_view path) override;
  std::size_t remove_temporaries(std::string_view folder) override;
  // One flush of the root's whole file system, every rename, then one
  // more: many files cost two flushes, not two each. FAT and exFAT keep a
  // rename before the bytes it names, so only bytes already on the device
  // may take a good copy's name.
  Result<void> flush() override;

 private:
  // A file written aside, waiting for the next flush to take its name.
  struct Waiting {
    std::string folder;  // below the root, "" for the root
    std::string temporary;
    std::string name;
  };

  // Writes through `fill` into ".<name>.voradodi.tmp", to wait there.
  template <class Fill>
  Result<void> replace(std::string_view path, const Fill& fill);
  // Takes away the temporaries still waiting, and forgets them.
  void drop_waiting();

  // The folder `folders` ("/"-separated, "" for the root), opened from the
  // root one name at a time without following a link; missing folders are
  // made when `create` says so.
  files::Result<std::unique_ptr<files::Folder>> walk(std::string_view folders, bool create);
  // The same, kept open: items come in path order, so most share the last
  // one.
  files::Result<files::Folder*> parent(std::string_view folders, bool create);

  std::filesystem::path root_;
  files::Files* files_;
  std::string cached_folder_;
  std::unique_ptr<files::Folder> cached_;
  // In the order written, so the marker, written last, takes its name last.
  std::vector<Waiting> waiting_;
  std::set<std::string> waiting_paths_;
  bool unflushed_ = false;  // a rename or removal since the last flush
};

}  // namespace quarl::backup
