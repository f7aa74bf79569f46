/*
 * Files for tests: every call reaches the real disk, but a chosen step can fail or crash, and a
 * power cut can be played out afterwards. Changing steps first ask admit, which counts them and
 * decides their fate. Steps that succeed leave records of unflushed bytes, earlier contents and
 * name changes, and a sync settles the records it covers. power_cut undoes what is still owed,
 * then recover forgets the rest. Output, input and folder handles share the same counters and
 * records through a reference, so the FaultyFiles object must outlive them.
 */
#include "support/faulty_files.h"
#include "files/error.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <system_error>

namespace quarl::testing {

namespace fs = std::filesystem;

namespace {

// The form in which paths are kept in the records: "a/./b/../c" becomes "a/c". The work is on the
// text alone, so links are not followed and a relative path does not match its absolute one.
fs::path key(const fs::path& p) { return p.lexically_normal(); }

// `p` as it is named once the folder (or file) `from` is renamed `to`:
// the same when it lies elsewhere.
fs::path renamed_below(const fs::path& p, const fs::path& from, const fs::path& to) {
  // Compared by path component, not by character: with `from` "/lib/a", "/lib/ab/x" lies
  // elsewhere, while "/lib/a/x" renamed to "/lib/b" gives "/lib/b/x". When `p` is `from` itself
  // nothing is left to append and the result is `to`.
  auto [at_end, inside] = std::mismatch(from.begin(), from.end(), p.begin(), p.end());
  if (at_end != from.end()) return p;
  fs::path out = to;
  for (; inside != p.end(); ++inside) out /= *inside;
  return out;
}

// A bare name such as "a.txt" has an empty parent, which is recorded as "."; sync maps an empty
// path to "." too, so the two meet.
fs::path folder_of(const fs::path& p) {
  fs::path parent = key(p).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Gives nothing for a missing path, a folder or a symbolic link, since symlink_status does not
// follow links. An empty file gives an empty string, which is not the same answer: it can be put
// back.
std::optional<std::string> bytes_of(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole content, and makes the parent folders first because an undo can name a folder
// that is no longer there.
void put_bytes(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace

// Counts from now: after 3 syncs, n = 2 makes the fifth one fail. Each kind of step holds one
// planned failure, so a second call for the same kind replaces the first. With n = 0 the count has
// already gone by and nothing fails.
void FaultyFiles::fail_nth(Op op, std::size_t n, int code) {
  fail_at_[op] = seen_[op] + n;
  fail_code_[op] = code;
}

// Meaningful just after admit returned false, which is when last_code_ is set.
files::IoError FaultyFiles::failure() const { return files::os_error(last_code_); }

// Lets n more steps through, of whatever kind, and crashes the one after: with 4 changes so far
// and n = 2, steps 5 and 6 pass and step 7 throws. With n = 0 the next step crashes.
void FaultyFiles::crash_after(std::size_t n) { crash_at_ = changes_ + n + 1; }

// Must be called before the real step, so that a crash leaves the disk as it was. Returns false
// when the step is to fail, and the caller then reports failure().
bool FaultyFiles::admit(Op op) {
  if (crashed_ || (crash_at_ && changes_ + 1 >= *crash_at_)) {
    // The flag stays up until recover, so code that catches the exception and tries another
    // counted step crashes again instead of tidying up the disk.
    crashed_ = true;
    throw Crashed{};
  }
  // A step that is about to fail counts as well, both in the total used for crashes and in the
  // count of its own kind.
  ++changes_;
  const std::size_t nth = ++seen_[op];
  auto fail = fail_at_.find(op);
  if (fail != fail_at_.end() && fail->second == nth) {
    // A planned failure happens once; a retry of the same step goes through.
    fail_at_.erase(fail);
    last_code_ = fail_code_[op];
    return false;
  }
  return true;
}

// Called after the real step has succeeded, in the order the changes happened. power_cut relies on
// that order to undo them backwards.
void FaultyFiles::note(NameChange change) {
  if (names_last_at_once) return;  // lasting already: nothing to put back
  pending_.push_back(std::move(change));
}

// From here on the disk as it stands counts as durable. The step counters are not reset, which
// does no harm since fail_nth and crash_after count from the present; the test's hooks and
// switches also stay.
void FaultyFiles::recover() {
  crash_at_.reset();
  crashed_ = false;
  fail_at_.clear();
  unsynced_bytes_.clear();
  pending_.clear();
  before_output_.clear();
}

// Contents are dealt with first, while the files still have the names the records know them by.
// Undoing the renames first would move files away from their recorded paths.
void FaultyFiles::power_cut() {
  std::error_code ec;
  for (const fs::path& p : unsynced_bytes_) {
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) continue;
    if (names_last_at_once) {
      // The name's entry holds the length; the bytes never reached it.
      const auto length = fs::file_size(p, ec);
      if (!ec) put_bytes(p, std::string(length, '\0'));
    } else {
      // Without names_last_at_once a file never synced loses its length too and is left empty;
      // with it, a 5-byte file becomes 5 zero bytes.
      fs::resize_file(p, 0, ec);
    }
  }
  // Files opened for output go back to the bytes kept at opening, unless a sync has dropped that
  // copy. A path no longer holding a regular file is left alone.
  for (const auto& [p, bytes] : before_output_) {
    if (fs::is_regular_file(fs::symlink_status(p, ec))) put_bytes(p, bytes);
  }
  // Newest first, so each undo finds the names as its change left them. If a file and then its
  // folder were removed, the folder is made again before the file is put in it.
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    // A change is durable when each folder it touched has been synced. A rename between two
    // folders with one of them synced is still undone in full.
    if (it->folders.empty()) continue;  // durable
    switch (it->kind) {
      case NameChange::created: fs::remove(it->a, ec); break;
      case NameChange::renamed:
        // The moved file goes back before the replaced bytes are written; the other way round they
        // would overwrite the moved file.
        if (fs::exists(fs::symlink_status(it->b, ec))) fs::rename(it->b, it->a, ec);
        if (it->saved) put_bytes(it->b, *it->saved);
        break;
      // A swap is its own inverse.
      case NameChange::exchanged: (void)real_.exchange(it->a, it->b); break;
      case NameChange::removed:
        if (it->saved) put_bytes(it->a, *it->saved);
        break;
      // Takes along whatever is still inside, since names below a folder that never reached the
      // disk are lost with it.
      case NameChange::made_dir: fs::remove_all(it->a, ec); break;
      case NameChange::removed_dir: fs::create_directory(it->a, ec); break;
    }
  }
  recover();
}

// Reads do not ask admit: they are not counted, cannot be made to fail by fail_nth, and still work
// after a crash, so a test can inspect what was left.
files::Result<std::string> FaultyFiles::read(const fs::path& path) {
  if (before_read) before_read(path);
  return real_.read(path);
}

// Goes straight to the real files, without the before_read hook; so do stat, canonical and the two
// listings.
files::Result<files::Head> FaultyFiles::read_head(const fs::path& path, std::size_t count) {
  return real_.read_head(path, count);
}

files::Result<std::uint64_t> FaultyFiles::read_pieces(
    const fs::path& path, std::span<char> buffer,
    const std::function<void(std::string_view)>& piece) {
  if (before_read) before_read(path);
  return real_.read_pieces(path, buffer, piece);
}

files::Result<files::Stat> FaultyFiles::stat(const fs::path& path) { return real_.stat(path); }

files::Result<fs::path> FaultyFiles::canonical(const fs::path& path) {
  return real_.canonical(path);
}

files::Result<std::vector<files::Entry>> FaultyFiles::list(const fs::path& folder) {
  return real_.list(folder);
}

files::Result<std::vector<files::Named>> FaultyFiles::list_names(const fs::path& folder) {
  return real_.list_names(folder);
}

files::Result<void> FaultyFiles::write_new(const fs::path& path, std::string_view bytes,
                                           mode_t mode) {
  // A planned failure still hands on the first half, so 10 bytes leave 5 in the file along with
  // the error, as a disk that fills up midway might.
  const bool ok = admit(Op::write);
  // Looked up before the write, because afterwards the file is there either way.
  const bool existed = fs::exists(fs::symlink_status(path));
  auto made = real_.write_new(path, ok ? bytes : bytes.substr(0, bytes.size() / 2), mode);
  // Recorded even when the step is to report a failure, since the half-written file is really on
  // the disk and a power cut must deal with it.
  if (made && !existed) {
    note({NameChange::created, key(path), {}, std::nullopt, {folder_of(path)}});
    unsynced_bytes_.insert(key(path));
  }
  if (!ok) return std::unexpected(failure());
  return made;
}

files::Result<void> FaultyFiles::write_at(const fs::path& path, std::uint64_t offset,
                                          std::string_view bytes, files::Open how) {
  const bool ok = admit(Op::write);
  const bool existed = fs::exists(fs::symlink_status(path));
  auto written = real_.write_at(path, offset, ok ? bytes : bytes.substr(0, bytes.size() / 2), how);
  if (written && !existed) {
    note({NameChange::created, key(path), {}, std::nullopt, {folder_of(path)}});
  }
  // The mark stands for the file's whole content, which a power cut then drops; it is set here
  // when the open emptied the file, whether or not the file is new.
  if (written && how == files::Open::emptied) unsynced_bytes_.insert(key(path));
  if (!ok) return std::unexpected(failure());
  return written;
}

files::Result<void> FaultyFiles::sync(const fs::path& path) {
  if (!admit(Op::sync)) return std::unexpected(failure());
  // With flush_the_disk off the real sync is skipped for speed, yet the records are settled as if
  // it had run, so power_cut behaves the same.
  auto done = flush_the_disk ? real_.sync(path) : files::Result<void>{};
  if (!done) return done;
  synced(path.empty() ? fs::path(".") : path);
  return done;
}

// The path may be a file or a folder: as a file its bytes become durable, as a folder the name
// changes waiting for it do. After "/a/x" moved to "/b/x", syncing "/a" leaves the change waiting
// for "/b".
void FaultyFiles::synced(const fs::path& path) {
  const fs::path k = key(path);
  unsynced_bytes_.erase(k);
  before_output_.erase(k);
  for (NameChange& c : pending_) c.folders.erase(k);
}

files::Result<void> FaultyFiles::rename(const fs::path& from, const fs::path& to) {
  return renamed(from, to, [&] { return real_.rename(from, to); });
}

// Shared by the path call and the folder handle: `act` does the real rename in its own way, while
// both names here are full paths for the records. A planned failure returns before `act`, so
// nothing moves.
files::Result<void> FaultyFiles::renamed(const fs::path& from, const fs::path& to,
                                         const std::function<files::Result<void>()>& act) {
  if (!admit(Op::rename)) return std::unexpected(failure());
  // What the rename replaces comes back with a power cut, as it was on the
  // disk: bytes never synced are no bytes.
  std::optional<std::string> replaced = bytes_of(to);
  if (replaced && unsynced_bytes_.contains(key(to))) replaced = std::string();
  auto moved = act();
  if (!moved) return moved;
  // A file created in "/lib/a" waits for a sync of "/lib/a"; once that folder is renamed "/lib/b",
  // the sync will arrive as "/lib/b", so the wait has to follow.
  for (NameChange& earlier : pending_) {
    std::set<fs::path> folders;
    for (const fs::path& f : earlier.folders) folders.insert(renamed_below(f, key(from), key(to)));
    earlier.folders = std::move(folders);
  }
  note({NameChange::renamed,
        key(from),
        key(to),
        std::move(replaced),
        {folder_of(from), folder_of(to)}});
  // Drops the mark of the file that was replaced. It has to come before the marks are carried
  // over, or it would erase the one the moved file brings to this name.
  unsynced_bytes_.erase(key(to));
  // What lies below a renamed folder keeps what it owes the disk under its
  // new name: its unflushed bytes, and the folder syncs its earlier name
  // changes wait for. The changes themselves keep the names they were made
  // under, since a power cut undoes them in reverse, this rename first.
  std::set<fs::path> owed;
  for (const fs::path& p : unsynced_bytes_) owed.insert(renamed_below(p, key(from), key(to)));
  unsynced_bytes_ = std::move(owed);
  std::map<fs::path, std::string> outputs;
  for (auto& [p, bytes] : before_output_) {
    outputs.emplace(renamed_below(p, key(from), key(to)), std::move(bytes));
  }
  before_output_ = std::move(outputs);
  return moved;
}

files::Result<void> FaultyFiles::remove(const fs::path& path) {
  // Held over the count, the removal and the records together, so removals by path from several
  // threads do not interleave.
  std::lock_guard lock(removing_);
  return removed(path, [&] { return real_.remove(path); });
}

files::Result<void> FaultyFiles::removed(const fs::path& path,
                                         const std::function<files::Result<void>()>& act) {
  if (!admit(Op::remove)) return std::unexpected(failure());
  // Read before the removal, while there is still something to read. A synced "abc" comes back
  // from a power cut as "abc", one never synced as an empty file.
  std::optional<std::string> was = bytes_of(path);
  if (was && unsynced_bytes_.contains(key(path))) was = std::string();
  auto done = act();
  if (!done) return done;
  note({NameChange::removed, key(path), {}, std::move(was), {folder_of(path)}});
  unsynced_bytes_.erase(key(path));
  return done;
}

files::Result<void> FaultyFiles::make_dir(const fs::path& path) { return make_dir(path, 0777); }

files::Result<void> FaultyFiles::make_dir(const fs::path& path, mode_t mode) {
  if (!admit(Op::mkdir)) return std::unexpected(failure());
  auto made = real_.make_dir(path, mode);
  // Recorded only when this call made the folder: the undo deletes it with its contents, which
  // must not happen to a folder that was there before.
  if (made) note({NameChange::made_dir, key(path), {}, std::nullopt, {folder_of(path)}});
  return made;
}

files::Result<void> FaultyFiles::link(const fs::path& from, const fs::path& to) {
  // Links and swaps count as renames, so fail_nth with Op::rename numbers all three together.
  if (!admit(Op::rename)) return std::unexpected(failure());
  auto linked = real_.link(from, to);
  if (!linked) return linked;
  // The new name is forgotten by a power cut until its folder is synced,
  // and its bytes are the source's, durable only when the source's are.
  note({NameChange::created, key(to), {}, std::nullopt, {folder_of(to)}});
  if (unsynced_bytes_.contains(key(from))) unsynced_bytes_.insert(key(to));
  return linked;
}

files::Result<void> FaultyFiles::exchange(const fs::path& a, const fs::path& b) {
  // Refused before admit, so it is not counted and cannot set off a planned crash. EINVAL is what
  // Linux answers when a file system cannot swap names.
  if (refuse_swaps) return std::unexpected(files::os_error(EINVAL));
  if (!admit(Op::rename)) return std::unexpected(failure());
  auto swapped = real_.exchange(a, b);
  if (!swapped) return swapped;
  note({NameChange::exchanged, key(a), key(b), std::nullopt, {folder_of(a), folder_of(b)}});
  // Bytes not yet durable go with their file to its new name.
  const bool a_unsynced = unsynced_bytes_.erase(key(a)) > 0;
  // Both old marks are taken off before a's is put on b; otherwise it would be mistaken for b's
  // own. With only a unsynced, the mark ends up on b alone.
  if (unsynced_bytes_.erase(key(b)) > 0) unsynced_bytes_.insert(key(a));
  if (a_unsynced) unsynced_bytes_.insert(key(b));
  return swapped;
}

files::Result<void> FaultyFiles::remove_dir(const fs::path& path) {
  // Counted together with file removals under Op::remove.
  if (!admit(Op::remove)) return std::unexpected(failure());
  auto removed = real_.remove_dir(path);
  if (removed) note({NameChange::removed_dir, key(path), {}, std::nullopt, {folder_of(path)}});
  return removed;
}

files::Result<void> FaultyFiles::set_modified(const fs::path& path, std::int64_t ms) {
  // Counts as a write, but leaves no record: a power cut does not bring the old time back.
  if (!admit(Op::write)) return std::unexpected(failure());
  return real_.set_modified(path, ms);
}

// ---- Handles

// An output over the real one: each step counted, failed or crashed as the
// path calls are, and a sync makes its file's bytes durable.
class FaultyFiles::Out final : public files::Output {
 public:
  // The path is fixed when the handle is made, and a sync through the handle settles the records
  // kept under that name.
  Out(std::unique_ptr<files::Output> real, FaultyFiles& twin, fs::path path)
      : real_(std::move(real)), twin_(twin), path_(key(path)) {}

  files::Result<void> write(std::string_view bytes) override {
    if (!twin_.admit(Op::write)) {
      (void)real_->write(bytes.substr(0, bytes.size() / 2));
      return std::unexpected(twin_.failure());
    }
    // Splits the write so the test can look at, or act on, a half-written file: 5 bytes go as 2,
    // then the hook is told 5, then 3 follow. It still counts as one step. Below 2 bytes there is
    // no half to show.
    if (twin_.mid_write && bytes.size() >= 2) {
      const std::size_t half = bytes.size() / 2;
      if (auto first = real_->write(bytes.substr(0, half)); !first) return first;
      twin_.mid_write(path_, bytes.size());
      return real_->write(bytes.substr(half));
    }
    return real_->write(bytes);
  }
  files::Result<void> write_at(std::uint64_t offset, std::string_view bytes) override {
    if (!twin_.admit(Op::write)) {
      (void)real_->write_at(offset, bytes.substr(0, bytes.size() / 2));
      return std::unexpected(twin_.failure());
    }
    if (twin_.mid_write && bytes.size() >= 2) {
      const std::size_t half = bytes.size() / 2;
      if (auto first = real_->write_at(offset, bytes.substr(0, half)); !first) return first;
      twin_.mid_write(path_, bytes.size());
      // The second half goes right behind the first: 7 bytes at offset 100 are written as 3 at 100
      // and 4 at 103.
      return real_->write_at(offset + half, bytes.substr(half));
    }
    return real_->write_at(offset, bytes);
  }
  files::Result<void> truncate(std::uint64_t size) override {
    // Counts as a write, but a planned failure leaves the size untouched, as there is no half of
    // it to do.
    if (!twin_.admit(Op::write)) return std::unexpected(twin_.failure());
    return real_->truncate(size);
  }
  files::Result<void> sync() override {
    if (!twin_.admit(Op::sync)) return std::unexpected(twin_.failure());
    auto done = twin_.flush_the_disk ? real_->sync() : files::Result<void>{};
    if (done) twin_.synced(path_);
    return done;
  }
  files::Result<files::Stat> stat() override { return real_->stat(); }
  files::Result<void> close() override {
    // The real file is closed even when the step is to fail, so the handle is not left open.
    // Closing settles no records: bytes not synced before it can still be lost.
    if (!twin_.admit(Op::close)) {
      (void)real_->close();
      return std::unexpected(twin_.failure());
    }
    return real_->close();
  }

 private:
  std::unique_ptr<files::Output> real_;
  FaultyFiles& twin_;
  fs::path path_;
};

files::Result<std::unique_ptr<files::Output>> FaultyFiles::created(
    const fs::path& path,
    const std::function<files::Result<std::unique_ptr<files::Output>>()>& act) {
  // Making the file counts as a write of its own: fail_nth(Op::write, 2) before a create lets the
  // file be made and fails the first write to it.
  if (!admit(Op::write)) return std::unexpected(failure());
  auto made = act();
  if (!made) return made;
  note({NameChange::created, key(path), {}, std::nullopt, {folder_of(path)}});
  unsynced_bytes_.insert(key(path));
  return std::unique_ptr<files::Output>(std::make_unique<Out>(std::move(*made), *this, path));
}

files::Result<std::unique_ptr<files::Output>> FaultyFiles::create(const fs::path& path,
                                                                  mode_t mode) {
  return created(path, [&] { return real_.create(path, mode); });
}

files::Result<std::unique_ptr<files::Output>> FaultyFiles::open_output(const fs::path& path,
                                                                       files::At at) {
  // Opening an existing output is not a counted step; the writes through the handle are.
  auto opened = real_.open_output(path, at);
  if (!opened) return opened;
  // Keeps the bytes a power cut will restore. A second open before a sync must not replace them
  // with changed ones, and a file whose bytes are all unsynced has nothing durable to keep.
  if (!unsynced_bytes_.contains(key(path)) && !before_output_.contains(key(path))) {
    before_output_[key(path)] = bytes_of(path).value_or(std::string());
  }
  return std::unique_ptr<files::Output>(std::make_unique<Out>(std::move(*opened), *this, path));
}

// An input over the real one, which tells the test of each read.
class FaultyFiles::In final : public files::Input {
 public:
  In(std::unique_ptr<files::Input> real, FaultyFiles& twin) : real_(std::move(real)), twin_(twin) {}

  const files::Stat& stat() const override { return real_->stat(); }
  files::Result<std::size_t> read(std::span<char> buffer) override {
    return told(real_->read(buffer));
  }
  files::Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
    return told(real_->read_at(offset, buffer));
  }

 private:
  files::Result<std::size_t> told(files::Result<std::size_t> n) {
    // Runs when the bytes are already in the caller's buffer, and also for a successful read of 0
    // bytes; a failed read is not told.
    if (n && twin_.after_read) twin_.after_read(*n);
    return n;
  }

  std::unique_ptr<files::Input> real_;
  FaultyFiles& twin_;
};

files::Result<std::unique_ptr<files::Input>> FaultyFiles::opened(
    const fs::path& path, files::Result<std::unique_ptr<files::Input>> input) {
  if (!input) return input;
  // Runs between the open and the first read, so a test can replace or remove the file while the
  // reader already holds it.
  if (after_open) after_open(path);
  return std::unique_ptr<files::Input>(std::make_unique<In>(std::move(*input), *this));
}

files::Result<std::unique_ptr<files::Input>> FaultyFiles::open_input(const fs::path& path,
                                                                     files::InputOptions options) {
  if (before_read) before_read(path);
  return opened(path, real_.open_input(path, options));
}

// A folder over the real one; its names' changes are kept by their full
// paths, as the path calls keep theirs.
class FaultyFiles::FolderTwin final : public files::Folder {
 public:
  FolderTwin(std::unique_ptr<files::Folder> real, FaultyFiles& twin)
      : real_(std::move(real)), twin_(twin) {}

  const fs::path& path() const override { return real_->path(); }

  files::Result<std::unique_ptr<files::Folder>> folder(std::string_view name,
                                                       bool create) override {
    // Asked beforehand, because the real call does not say whether it made the folder. Only making
    // one is counted and recorded; opening one that exists is free.
    const bool missing = !real_->stat(name).has_value();
    if (missing && create) {
      if (!twin_.admit(Op::mkdir)) return std::unexpected(twin_.failure());
    }
    auto opened = real_->folder(name, create);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (missing && create) {
      twin_.note(
          {NameChange::made_dir, key(path() / std::string(name)), {}, std::nullopt, {key(path())}});
    }
    return std::unique_ptr<files::Folder>(std::make_unique<FolderTwin>(std::move(*opened), twin_));
  }
  files::Result<files::Stat> stat(std::string_view name) override { return real_->stat(name); }
  files::Result<std::unique_ptr<files::Input>> open_input(std::string_view name,
                                                          bool regular_only) override {
    if (twin_.before_read) twin_.before_read(path() / std::string(name));
    return twin_.opened(path() / std::string(name), real_->open_input(name, regular_only));
  }
  files::Result<std::unique_ptr<files::Output>> create(std::string_view name,
                                                       mode_t mode) override {
    // The real folder works by the bare name while the records get the full path, so changes made
    // through a handle and by path settle each other.
    return twin_.created(path() / std::string(name), [&] { return real_->create(name, mode); });
  }
  files::Result<void> rename(std::string_view from, std::string_view to) override {
    return twin_.renamed(path() / std::string(from), path() / std::string(to),
                         [&] { return real_->rename(from, to); });
  }
  files::Result<void> remove(std::string_view name) override {
    return twin_.removed(path() / std::string(name), [&] { return real_->remove(name); });
  }
  files::Result<void> sync() override {
    if (!twin_.admit(Op::sync)) return std::unexpected(twin_.failure());
    auto done = twin_.flush_the_disk ? real_->sync() : files::Result<void>{};
    // Settles the names directly in this folder; changes in folders below wait for their own sync.
    if (done) twin_.synced(path());
    return done;
  }
  files::Result<void> sync_all() override {
    // One counted sync, however much it flushes.
    if (!twin_.admit(Op::sync)) return std::unexpected(twin_.failure());
    auto done = twin_.flush_the_disk ? real_->sync_all() : files::Result<void>{};
    if (done) {
      // Everything on the file system is on the disk now.
      twin_.unsynced_bytes_.clear();
      twin_.before_output_.clear();
      // The changes stay in the list, but with no folder left to wait for power_cut passes over
      // them.
      for (NameChange& c : twin_.pending_) c.folders.clear();
    }
    return done;
  }

 private:
  std::unique_ptr<files::Folder> real_;
  FaultyFiles& twin_;
};

files::Result<std::unique_ptr<files::Folder>> FaultyFiles::open_folder(const fs::path& path) {
  auto opened = real_.open_folder(path);
  if (!opened) return opened;
  return std::unique_ptr<files::Folder>(std::make_unique<FolderTwin>(std::move(*opened), *this));
}

}  // namespace quarl::testing
