#pragma once
// The library reaches its folder only through a Vault: operations on
// library paths (relative to the library's root, parts joined by "/") that
// answer texts, file entries or plain I/O errors. The library never opens a
// note file itself, so a library whose files have no ordinary paths could be
// served by another implementation. FsVault is the one over a folder.
//
// A library may live in a folder a cloud drive keeps in step with other
// devices. A file still to be downloaded is there only as a hidden placeholder
// "." + name + ".icloud" beside it (a.md waits as .a.md.icloud). That is a
// naming convention, so it reads the same on every system: the vault lists
// such a note as if it were there, marks it in_cloud, records a request for
// it and, on a read, waits a short while for it to arrive.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.h"
#include "files/files.h"
#include "files/error.h"

namespace quarl::library {

// One file as the vault reports it.
struct VaultFile {
  std::string path;           // the library path (a placeholder's: the file it stands for)
  std::int64_t modified = 0;  // Unix ms, truncated; before 1970 reads as 0
  std::uint64_t size = 0;     // bytes; 0 for a placeholder
  bool in_cloud = false;      // only the placeholder is present

  bool operator==(const VaultFile&) const = default;
};

// A file written aside: its temporary name, and its entry as it will read
// once put at its place.
struct Aside {
  std::filesystem::path aside;
  VaultFile entry;
};

// A read that gave up waiting for a placeholder's file.
struct NotDownloaded {
  std::string path;  // the library path asked for

  std::string text() const;
};

// An I/O error of the vault: the system's own (errno and its text), a
// refused library path (EINVAL, "not a library path: ..."), a file that is
// not UTF-8 (EILSEQ), or NotDownloaded, which callers tell apart by the
// payload rather than the code.
struct VaultError {
  int code = 0;
  std::string text;
  std::optional<NotDownloaded> not_downloaded;

  VaultError() = default;
  VaultError(files::IoError e)
      : code(e.code), text(std::move(e.text)) {}  // NOLINT: implicit by design
  explicit VaultError(NotDownloaded nd);

  bool not_found() const { return code == ENOENT; }
  bool is_not_downloaded() const { return not_downloaded.has_value(); }
};

template <typename T>
using VaultResult = std::expected<T, VaultError>;

// The notes as list() answers them and, from the same walk, the regular
// files (or placeholders of them) whose names end with a given suffix.
struct VaultListing {
  std::vector<VaultFile> notes;
  std::vector<VaultFile> companions;  // sorted by path in byte order
};

class Vault {
 public:
  virtual ~Vault() = default;

  // Every note file under the root, sorted by path in byte order.
  virtual VaultResult<std::vector<VaultFile>> list() = 0;
  // The whole file as UTF-8 text. A placeholder is asked for and awaited.
  virtual VaultResult<std::string> read(std::string_view path) = 0;
  // Writes the file whole, creating missing folders above it.
  virtual VaultResult<VaultFile> write(std::string_view path, std::string_view text) = 0;
  // write() over a file already there, keeping the old file under `aside`,
  // a free hidden name in its folder, with which the new one traded names
  // (files::write_whole_swapping): the caller removes it or puts it back.
  virtual VaultResult<VaultFile> write_swapping(std::string_view path, std::string_view text,
                                                const std::filesystem::path& aside) = 0;
  // Moves a file (or only its placeholder) within the library, replacing
  // what is at `to`; callers check that `to` is free first.
  virtual VaultResult<void> rename(std::string_view from, std::string_view to) = 0;
  // Removes the file and its placeholder; one already gone counts as removed.
  virtual VaultResult<void> remove(std::string_view path) = 0;
  // The file (anything with metadata, a folder too) or its placeholder is
  // there. Never fails: an error or a refused path reads as false.
  virtual bool exists(std::string_view path) = 0;
  virtual VaultResult<VaultFile> stat(std::string_view path) = 0;
  // Sets only the file's modified time (a negative one is taken as 0), so a
  // change that is no edit keeps the file's place in the list.
  virtual VaultResult<VaultFile> keep_modified(std::string_view path, std::int64_t ms) = 0;
  // "<root>/.quarl", home of the index and the sidecars; not created here.
  virtual std::filesystem::path meta_dir() const = 0;
  virtual std::filesystem::path root() const = 0;
  // Records a request to bring a placeholder's file down and returns at once;
  // a refused path is ignored.
  virtual void fetch(std::string_view path) = 0;
  // The files beneath the vault, through which the library also reaches
  // its meta folder (the index's folder, the sidecars, the birth record).
  virtual files::Files& files() const = 0;
  // Removes the whole-file write's temporary files (".<32 hex>.tmp") older
  // than `before_ms` that a killed process left in the library's folders
  // and its meta folder; every other file stays. Best effort; answers how
  // many went.
  virtual std::size_t remove_stale_temporaries(std::int64_t before_ms) = 0;
  // list(), with the stale temporaries of remove_stale_temporaries removed
  // on the way: the opening's one walk of the folders does both.
  virtual VaultResult<std::vector<VaultFile>> list_sweeping(std::int64_t before_ms) {
    remove_stale_temporaries(before_ms);
    return list();
  }
  // list(), with the files named "*<suffix>" met on the same walk, so a
  // caller that wants each note's companion asks the disk once, not once
  // per note. Hidden names and links are passed over as list() passes them.
  // Paths only: no file is looked at, so every size and time reads 0.
  virtual VaultResult<VaultListing> list_with(std::string_view suffix) = 0;

  // ---- Many changes flushed once: a copy into a library nobody reads
  // until the copy is kept, and the removal of what it copied. None of
  // these flushes anything; the caller flushes the file system
  // (flush_all) before it counts on any of them.

  // Writes the file whole at a hidden temporary name beside `path`, the
  // folders above it made, its modified time set to `modified_ms` when
  // given (a time that cannot be set leaves the write's). Answers where it
  // lies and its entry as it will read at `path` once put there.
  virtual VaultResult<Aside> write_aside(std::string_view path, std::string_view text,
                                         std::optional<std::int64_t> modified_ms) = 0;
  // remove(), unflushed.
  virtual VaultResult<void> remove_unflushed(std::string_view path) = 0;
  // Removes the folder at the library path `folder` if it is empty, then
  // each folder above it that this leaves empty; never the root. Answers
  // how many went.
  virtual std::size_t remove_empty_folders(std::string_view folder) = 0;
  // Flushes everything written to the file system the vault is on.
  virtual VaultResult<void> flush_all() = 0;
};

// How long a read waits for a placeholder's file, and how often it looks,
// by the clock given (one must be), so tests need not wait.
struct PlaceholderWait {
  std::chrono::milliseconds limit{3000};
  std::chrono::milliseconds step{50};
  std::shared_ptr<clock::Clock> clock{};
};

class FsVault final : public Vault {
 public:
  // The vault over `root` without creating anything (used to count the
  // notes of a folder the person picked), on `files` (which must outlive it).
  explicit FsVault(std::filesystem::path root, files::Files& files, PlaceholderWait wait);

  // The meta folder a vault over `root` keeps, "<root>/.quarl", with `root`
  // made absolute as the vault makes it.
  static std::filesystem::path meta_dir_of(const std::filesystem::path& root);

  // Creates "<root>/.quarl" and every missing folder above it, then answers
  // the vault. The library opens over this one.
  static VaultResult<std::unique_ptr<FsVault>> create(std::filesystem::path root,
                                                      files::Files& files, PlaceholderWait wait);

  // A library path as a path under the root. Refused, as "not a library
  // path: <path>", when a part is empty, is "..", or holds "\", ":" or a
  // NUL byte (which the system would take as the path's end).
  VaultResult<std::filesystem::path> resolve(std::string_view path) const;

  VaultResult<std::vector<VaultFile>> list() override;
  VaultResult<std::string> read(std::string_view path) override;
  VaultResult<VaultFile> write(std::string_view path, std::string_view text) override;
  VaultResult<VaultFile> write_swapping(std::string_view path, std::string_view text,
                                        const std::filesystem::path& aside) override;
  VaultResult<void> rename(std::string_view from, std::string_view to) override;
  VaultResult<void> remove(std::string_view path) override;
  bool exists(std::string_view path) override;
  VaultResult<VaultFile> stat(std::string_view path) override;
  VaultResult<VaultFile> keep_modified(std::string_view path, std::int64_t ms) override;
  std::filesystem::path meta_dir() const override;
  std::filesystem::path root() const override;
  void fetch(std::string_view path) override;
  files::Files& files() const override { return files_; }
  std::size_t remove_stale_temporaries(std::int64_t before_ms) override;
  VaultResult<std::vector<VaultFile>> list_sweeping(std::int64_t before_ms) override;
  VaultResult<VaultListing> list_with(std::string_view suffix) override;
  VaultResult<Aside> write_aside(std::string_view path, std::string_view text,
                                 std::optional<std::int64_t> modified_ms) override;
  VaultResult<void> remove_unflushed(std::string_view path) override;
  std::size_t remove_empty_folders(std::string_view folder) override;
  VaultResult<void> flush_all() override;

  // The absolute paths asked for so far, each once. Nothing on this system
  // reads them: the cloud client brings files down by its own work.
  std::set<std::filesystem::path> fetch_requests() const;

 private:
  void add_fetch_request(const std::filesystem::path& abs);
  VaultResult<std::vector<VaultFile>> list_from(std::optional<std::int64_t> sweep_before);

  std::filesystem::path root_;
  PlaceholderWait wait_;
  files::Files& files_;
  mutable std::mutex fetch_mu_;
  std::set<std::filesystem::path> fetch_requests_;
};

namespace vault {

// The placeholder that stands for `file`: none when the file's metadata can
// be read; else "." + name + ".icloud" beside it, when that exists.
std::optional<std::filesystem::path> placeholder_of(files::Files& files,
                                                    const std::filesystem::path& file);

// The entry of one library path at `abs`: from the placeholder when there is
// one, else from the file's own metadata.
VaultResult<VaultFile> file_entry(files::Files& files, std::string_view path,
                                  const std::filesystem::path& abs);

}  // namespace vault

}  // namespace quarl::library
