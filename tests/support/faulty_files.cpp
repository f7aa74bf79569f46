#include "support/faulty_files.h"
#include "files/error.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace quarl::testing {

namespace fs = std::filesystem;

namespace {

fs::path key(const fs::path& p) { return p.lexically_normal(); }

fs::path folder_of(const fs::path& p) {
  fs::path parent = key(p).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

files::IoError eio() { return files::os_error(EIO); }

std::optional<std::string> bytes_of(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put_bytes(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace

void FaultyFiles::fail_nth(Op op, std::size_t n) { fail_at_[op] = seen_[op] + n; }

void FaultyFiles::crash_after(std::size_t n) { crash_at_ = changes_ + n + 1; }

bool FaultyFiles::admit(Op op) {
  if (crashed_ || (crash_at_ && changes_ + 1 >= *crash_at_)) {
    crashed_ = true;
    throw Crashed{};
  }
  ++changes_;
  const std::size_t nth = ++seen_[op];
  auto fail = fail_at_.find(op);
  if (fail != fail_at_.end() && fail->second == nth) {
    fail_at_.erase(fail);
    return false;
  }
  return true;
}

void FaultyFiles::note(NameChange change) { pending_.push_back(std::move(change)); }

void FaultyFiles::recover() {
  crash_at_.reset();
  crashed_ = false;
  fail_at_.clear();
  unsynced_bytes_.clear();
  pending_.clear();
}

void FaultyFiles::power_cut() {
  std::error_code ec;
  for (const fs::path& p : unsynced_bytes_) {
    if (fs::is_regular_file(fs::symlink_status(p, ec))) fs::resize_file(p, 0, ec);
  }
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    if (it->folders.empty()) continue;  // durable
    switch (it->kind) {
      case NameChange::created: fs::remove(it->a, ec); break;
      case NameChange::renamed:
        if (fs::exists(fs::symlink_status(it->b, ec))) fs::rename(it->b, it->a, ec);
        if (it->saved) put_bytes(it->b, *it->saved);
        break;
      case NameChange::removed:
        if (it->saved) put_bytes(it->a, *it->saved);
        break;
      case NameChange::made_dir: fs::remove_all(it->a, ec); break;
      case NameChange::removed_dir: fs::create_directory(it->a, ec); break;
    }
  }
  recover();
}

files::Result<std::string> FaultyFiles::read(const fs::path& path) {
  if (before_read) before_read(path);
  return real_.read(path);
}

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

files::Result<void> FaultyFiles::write_new(const fs::path& path, std::string_view bytes,
                                           mode_t mode) {
  const bool ok = admit(Op::write);
  const bool existed = fs::exists(fs::symlink_status(path));
  auto made = real_.write_new(path, ok ? bytes : bytes.substr(0, bytes.size() / 2), mode);
  if (made && !existed) {
    note({NameChange::created, key(path), {}, std::nullopt, {folder_of(path)}});
    unsynced_bytes_.insert(key(path));
  }
  if (!ok) return std::unexpected(eio());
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
  if (written && how == files::Open::emptied) unsynced_bytes_.insert(key(path));
  if (!ok) return std::unexpected(eio());
  return written;
}

files::Result<void> FaultyFiles::sync(const fs::path& path) {
  if (!admit(Op::sync)) return std::unexpected(eio());
  auto synced = real_.sync(path);
  if (!synced) return synced;
  const fs::path k = key(path.empty() ? fs::path(".") : path);
  unsynced_bytes_.erase(k);
  for (NameChange& c : pending_) c.folders.erase(k);
  return synced;
}

files::Result<void> FaultyFiles::rename(const fs::path& from, const fs::path& to) {
  if (!admit(Op::rename)) return std::unexpected(eio());
  // What the rename replaces comes back with a power cut, as it was on the
  // disk: bytes never synced are no bytes.
  std::optional<std::string> replaced = bytes_of(to);
  if (replaced && unsynced_bytes_.contains(key(to))) replaced = std::string();
  auto moved = real_.rename(from, to);
  if (!moved) return moved;
  note({NameChange::renamed,
        key(from),
        key(to),
        std::move(replaced),
        {folder_of(from), folder_of(to)}});
  unsynced_bytes_.erase(key(to));
  if (unsynced_bytes_.erase(key(from)) > 0) unsynced_bytes_.insert(key(to));
  return moved;
}

files::Result<void> FaultyFiles::remove(const fs::path& path) {
  if (!admit(Op::remove)) return std::unexpected(eio());
  std::optional<std::string> was = bytes_of(path);
  if (was && unsynced_bytes_.contains(key(path))) was = std::string();
  auto removed = real_.remove(path);
  if (!removed) return removed;
  note({NameChange::removed, key(path), {}, std::move(was), {folder_of(path)}});
  unsynced_bytes_.erase(key(path));
  return removed;
}

files::Result<void> FaultyFiles::make_dir(const fs::path& path) {
  if (!admit(Op::mkdir)) return std::unexpected(eio());
  auto made = real_.make_dir(path);
  if (made) note({NameChange::made_dir, key(path), {}, std::nullopt, {folder_of(path)}});
  return made;
}

files::Result<void> FaultyFiles::remove_dir(const fs::path& path) {
  if (!admit(Op::remove)) return std::unexpected(eio());
  auto removed = real_.remove_dir(path);
  if (removed) note({NameChange::removed_dir, key(path), {}, std::nullopt, {folder_of(path)}});
  return removed;
}

files::Result<void> FaultyFiles::set_modified(const fs::path& path, std::int64_t ms) {
  if (!admit(Op::write)) return std::unexpected(eio());
  return real_.set_modified(path, ms);
}

}  // namespace quarl::testing
