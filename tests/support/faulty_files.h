#pragma once
// A twin of the system's files for tests, after the fault-injection
// environments of storage engines. Over a real folder it can
//  - fail the Nth operation of a kind (write, rename, remove, mkdir, sync,
//    close) with EIO or a chosen errno (ENOSPC: the disk is full), once, so
//    a test sees what the code does when the disk refuses one step (writes
//    in place, a handle's writes and truncations, and making a file through
//    a handle count as writes; a link and a swap of names count as renames);
//  - crash: from a chosen change on, every change throws Crashed before it
//    happens, so the call under test stops there as a killed process would;
//  - cut the power: forget every change that no sync made durable. A new
//    file's bytes last once the file is synced; a new, renamed or removed
//    name lasts once its folder (each folder, for a rename) is synced.
//    Forgotten bytes leave the file empty, and forgotten names are put back
//    as they were, so reopening the folder shows what a disk would. A
//    write in place into a file already there is kept (the twin keeps no
//    old bytes to put back); one that made or emptied the file is not. A
//    file opened through open_output is put back as it was at that open
//    unless a sync of the handle made the new bytes durable. A folder
//    renamed takes along what lies below it: bytes never synced are still
//    forgotten under the new name, and a sync of the folder by its new
//    name makes its earlier name changes last;
//  - play a file system that keeps a change of names before the bytes it
//    names (FAT, exFAT: nothing orders a rename after its data), with
//    names_last_at_once: every new, renamed or removed name lasts at once,
//    before any folder sync, while bytes still last only once synced, and
//    a file whose bytes are forgotten keeps its length as zeros. A rename
//    over a good file before its new bytes were synced loses both.
// Handles (Output, Input, Folder) are the twin's own, over the real ones,
// and count, fail and crash step by step as the path calls do.
// Reads always go through, and may come from a second thread (a scan reads
// ahead); changes come from one thread at a time, but for removals by path,
// which may come from several at once (a library left removes its files so).

#include <cerrno>
#include <cstddef>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/files.h"

namespace quarl::testing {

enum class Op { write, rename, remove, mkdir, sync, close };

// What a crashed change throws.
struct Crashed {};

class FaultyFiles final : public files::Files {
 public:
  explicit FaultyFiles(files::Files& real = files::system()) : real_(real) {}

  // The nth operation of `op` from now on (1: the next) fails with `code`,
  // once. A failed write leaves half its bytes in the file.
  void fail_nth(Op op, std::size_t n, int code = EIO);
  // The change after the next `n` ones throws Crashed, and so does every
  // later change until power_cut() or recover().
  void crash_after(std::size_t n);
  bool crashed() const { return crashed_; }
  // A failure asked for by fail_nth that no operation has met yet.
  bool fault_pending() const { return !fail_at_.empty(); }
  // Changes made so far (every kind, syncs too), failed ones included.
  std::size_t changes() const { return changes_; }
  // Operations of `op` so far, failed ones included.
  std::size_t seen(Op op) const {
    const auto it = seen_.find(op);
    return it == seen_.end() ? 0 : it->second;
  }
  // Plays a file system that cannot swap two names (FAT, some network
  // ones): exchange() refuses with EINVAL and changes nothing.
  bool refuse_swaps = false;
  // Plays a file system whose names last before the bytes they name (see
  // above): no sync orders a rename after its data.
  bool names_last_at_once = false;

  // Called before each read, so a test can change the folder between the
  // library's look at a file and its read, as another writer may.
  std::function<void(const std::filesystem::path&)> before_read;
  // Called once an input is open, so a test can change the file under it
  // (cut it short, as another program writing it would).
  std::function<void(const std::filesystem::path&)> after_open;
  // Called after each read of an open input with the bytes it gave, so a
  // test can act while a file is read (move a clock, raise a flag).
  std::function<void(std::size_t)> after_read;
  // Called halfway through each handle's write of two bytes or more, with
  // the file's path and the write's length, once its first half is in the
  // file: a test can hold a long write there and read the file meanwhile
  // from another thread (it makes no change of its own while it holds).
  std::function<void(const std::filesystem::path&, std::size_t)> mid_write;

  // Whether a sync reaches the disk as well. The twin's record of what was
  // synced, which its power cut goes by, is kept either way; a test whose
  // only power cuts are the twin's can spare the disk's own flushes.
  bool flush_the_disk = true;

  // Forgets what no sync made durable, then ends the crash and every fault.
  void power_cut();
  // Ends the crash and every fault, and takes every change so far as
  // durable (a kill without a power cut).
  void recover();

  files::Result<std::string> read(const std::filesystem::path& path) override;
  files::Result<files::Head> read_head(const std::filesystem::path& path,
                                       std::size_t count) override;
  files::Result<std::uint64_t> read_pieces(
      const std::filesystem::path& path, std::span<char> buffer,
      const std::function<void(std::string_view)>& piece) override;
  files::Result<files::Stat> stat(const std::filesystem::path& path) override;
  files::Result<std::filesystem::path> canonical(const std::filesystem::path& path) override;
  files::Result<std::vector<files::Entry>> list(const std::filesystem::path& folder) override;
  files::Result<std::vector<files::Named>> list_names(const std::filesystem::path& folder) override;
  files::Result<void> write_new(const std::filesystem::path& path, std::string_view bytes,
                                mode_t mode) override;
  files::Result<void> write_at(const std::filesystem::path& path, std::uint64_t offset,
                               std::string_view bytes, files::Open how) override;
  files::Result<void> sync(const std::filesystem::path& path) override;
  files::Result<void> rename(const std::filesystem::path& from,
                             const std::filesystem::path& to) override;
  files::Result<void> remove(const std::filesystem::path& path) override;
  files::Result<void> make_dir(const std::filesystem::path& path) override;
  files::Result<void> make_dir(const std::filesystem::path& path, mode_t mode) override;
  // Counted as a rename: a name put in place.
  files::Result<void> link(const std::filesystem::path& from,
                           const std::filesystem::path& to) override;
  // Counted as a rename; a power cut swaps the names back until both
  // folders are synced.
  files::Result<void> exchange(const std::filesystem::path& a,
                               const std::filesystem::path& b) override;
  files::Result<void> remove_dir(const std::filesystem::path& path) override;
  files::Result<void> set_modified(const std::filesystem::path& path, std::int64_t ms) override;
  files::Result<std::unique_ptr<files::Output>> create(const std::filesystem::path& path,
                                                       mode_t mode) override;
  files::Result<std::unique_ptr<files::Output>> open_output(const std::filesystem::path& path,
                                                            files::At at) override;
  files::Result<std::unique_ptr<files::Input>> open_input(const std::filesystem::path& path,
                                                          files::InputOptions options) override;
  files::Result<std::unique_ptr<files::Folder>> open_folder(
      const std::filesystem::path& path) override;

 private:
  class Out;
  class In;
  class FolderTwin;
  friend class Out;
  friend class In;
  friend class FolderTwin;

  files::Result<std::unique_ptr<files::Input>> opened(
      const std::filesystem::path& path, files::Result<std::unique_ptr<files::Input>> input);

  // A change of names that lasts only once its folders are synced.
  struct NameChange {
    enum Kind { created, renamed, exchanged, removed, made_dir, removed_dir } kind;
    std::filesystem::path a;                  // the name (a rename's source)
    std::filesystem::path b;                  // a rename's destination
    std::optional<std::string> saved;         // what a rename replaced, or a removed file's bytes
    std::set<std::filesystem::path> folders;  // still to be synced
  };

  // Counts the change and answers whether it fails; throws once crashed.
  bool admit(Op op);
  void note(NameChange change);
  files::IoError failure() const;
  // The bookkeeping of each change, shared by the path calls and the
  // handles: `act` makes the change on the real files.
  files::Result<void> renamed(const std::filesystem::path& from, const std::filesystem::path& to,
                              const std::function<files::Result<void>()>& act);
  files::Result<void> removed(const std::filesystem::path& path,
                              const std::function<files::Result<void>()>& act);
  files::Result<std::unique_ptr<files::Output>> created(
      const std::filesystem::path& path,
      const std::function<files::Result<std::unique_ptr<files::Output>>()>& act);
  void synced(const std::filesystem::path& path);

  files::Files& real_;
  std::size_t changes_ = 0;
  std::optional<std::size_t> crash_at_;
  bool crashed_ = false;
  std::map<Op, std::size_t> seen_;
  std::map<Op, std::size_t> fail_at_;
  std::map<Op, int> fail_code_;
  int last_code_ = EIO;
  // Files opened through open_output, with their bytes at that open.
  std::map<std::filesystem::path, std::string> before_output_;
  std::set<std::filesystem::path> unsynced_bytes_;
  std::vector<NameChange> pending_;
  std::mutex removing_;
};

}  // namespace quarl::testing
