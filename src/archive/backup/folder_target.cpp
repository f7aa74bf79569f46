// The folder target: every path is walked from the root one folder at a
// time through files::Folder, never following a link, since the drive's
// tree is whatever the stick holds.

#include <cerrno>
#include <utility>
#include <vector>

#include "archive/backup/target.h"

#include "base/echo.h"
#include "speech/whisper/counted_take.h"

namespace quarl::backup {
namespace {

// The folders of a checked path and its final name.
struct Split {
  std::string name;
  std::string parent;  // the folders, "/"-separated, "" at the root
};

Split split(std::string_view path) {
  Split s;
  if (auto last = path.rfind('/'); last != std::string_view::npos) {
    s.parent = std::string(path.substr(0, last));
    s.name = std::string(path.substr(last + 1));
  } else {
    s.name = std::string(path);
  }
  return s;
}

std::vector<std::string_view> names_of(std::string_view folders) {
  std::vector<std::string_view> out;
  if (folders.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = folders.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(folders.substr(start));
      return out;
    }
    out.push_back(folders.substr(start, slash - start));
    start = slash + 1;
  }
}

std::unexpected<BackupError> failed(const files::IoError& e) {
  return std::unexpected(os_failure(e.code));
}

constexpr std::string_view TEMPORARY_SUFFIX = ".voradodi.tmp";

// The temporaries in `folder` and in every folder below it. The names are
// listed by the folder's path, but each is looked at and removed through
// the handle, which was reached without a link: a folder swapped for a
// link meanwhile can send the removal nowhere else.
std::size_t remove_temporaries_in(files::Files& files, files::Folder& folder, int depth) {
  // Names alone: every backup walks the whole folder, and only a
  // temporary's name is worth a closer look.
  auto entries = files.list_names(folder.path());
  if (!entries) return 0;
  std::size_t removed = 0;
  bool changed = false;
  for (const files::Named& e : *entries) {
    if (e.kind == files::Kind::folder) {
      // A tree deeper than any backup makes is not walked further.
      if (depth >= 64) continue;
      if (auto below = folder.folder(e.name, false)) {
        removed += remove_temporaries_in(files, **below, depth + 1);
      }
      continue;
    }
    if (!is_temporary_name(e.name)) continue;
    auto st = folder.stat(e.name);
    if (!st || st->kind == files::Kind::folder) continue;
    if (folder.remove(e.name)) {
      ++removed;
      changed = true;
    }
  }
  if (changed) (void)folder.sync();
  return removed;
}

}  // namespace

files::Result<std::unique_ptr<files::Folder>> FolderTarget::walk(std::string_view folders,
                                                                 bool create) {
  auto current = files_->open_folder(root_);
  if (!current) return current;
  for (std::string_view name : names_of(folders)) {
    auto next = (*current)->folder(name, create);
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

files::Result<files::Folder*> FolderTarget::parent(std::string_view folders, bool create) {
  if (cached_ && cached_folder_ == folders) return cached_.get();
  auto opened = walk(folders, create);
  if (!opened) return std::unexpected(std::move(opened.error()));
  cached_ = std::move(*opened);
  cached_folder_ = std::string(folders);
  return cached_.get();
}

bool is_temporary_name(std::string_view name) {
  return name.size() > 1 + TEMPORARY_SUFFIX.size() && name.front() == '.' &&
         name.ends_with(TEMPORARY_SUFFIX);
}

std::size_t FolderTarget::remove_temporaries(std::string_view folder) {
  drop_waiting();
  if (!check_path(folder)) return 0;
  auto dir = walk(folder, false);
  if (!dir) return 0;
  return remove_temporaries_in(*files_, **dir, 0);
}

Result<void> check_path(std::string_view path) {
  auto refused = [&] {
    return std::unexpected(
        BackupError{ErrorKind::invalid_input, "not a backup path: " + base::echoed(path)});
  };
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) {
    return refused();
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return refused();
    start = slash + 1;
  }
  return {};
}

Result<std::optional<std::uint64_t>> FolderTarget::size(std::string_view path) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  Split s = split(path);
  auto dir = parent(s.parent, false);
  if (!dir) {
    if (dir.error().not_found()) return std::nullopt;
    return failed(dir.error());
  }
  auto st = (*dir)->stat(s.name);
  if (!st) {
    if (st.error().not_found()) return std::nullopt;
    return failed(st.error());
  }
  if (st->kind != files::Kind::file) return std::nullopt;
  return st->size;
}

Result<std::optional<std::string>> FolderTarget::read(std::string_view path, std::uint64_t limit) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  Split s = split(path);
  auto dir = walk(s.parent, false);
  if (!dir) {
    if (dir.error().not_found()) return std::nullopt;
    return failed(dir.error());
  }
  // Never through a link and never blocking, so a pipe planted at the name
  // cannot hold the read up; a link or anything but a file is no file.
  auto input = (*dir)->open_input(s.name, true);
  if (!input) {
    const int code = input.error().code;
    if (code == ENOENT || code == ELOOP || code == EINVAL) return std::nullopt;
    return failed(input.error());
  }
  const auto too_large = [] {
    return std::unexpected(BackupError{ErrorKind::invalid_input, "the file is too large"});
  };
  if ((*input)->stat().size > limit) return too_large();
  std::string out;
  std::vector<char> buffer(65536);
  while (true) {
    auto got = (*input)->read(buffer);
    if (!got) return failed(got.error());
    if (*got == 0) break;
    if (out.size() + *got > limit) return too_large();
    out.append(buffer.data(), *got);
  }
  return out;
}

template <class Fill>
Result<void> FolderTarget::replace(std::string_view path, const Fill& fill) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  Split s = split(path);
  auto opened = parent(s.parent, true);
  if (!opened) return failed(opened.error());
  files::Folder& folder = **opened;
  const std::string temporary = "." + s.name + std::string(TEMPORARY_SUFFIX);
  // What an earlier run left at our temporary name goes first: a link is
  // taken away, never what it points at.
  if (auto gone = folder.remove(temporary); !gone && !gone.error().not_found()) {
    return failed(gone.error());
  }
  auto made = folder.create(temporary, 0644);
  if (!made) return failed(made.error());
  Result<void> done = fill(**made);
  if (done) {
    if (auto closed = (*made)->close(); !closed) done = failed(closed.error());
  }
  if (!done) {
    (void)folder.remove(temporary);
    return done;
  }
  // The rename waits for the flush: the bytes are not on the device yet.
  if (waiting_paths_.insert(std::string(path)).second) {
    waiting_.push_back(Waiting{std::move(s.parent), temporary, s.name});
  }
  return {};
}

void FolderTarget::drop_waiting() {
  for (const Waiting& w : waiting_) {
    if (auto dir = parent(w.folder, false)) (void)(*dir)->remove(w.temporary);
  }
  waiting_.clear();
  waiting_paths_.clear();
}

Result<void> FolderTarget::write(std::string_view path, std::string_view bytes) {
  return replace(path, [&](files::Output& out) -> Result<void> {
    if (auto put = out.write(bytes); !put) return failed(put.error());
    return {};
  });
}

Result<void> FolderTarget::copy(std::string_view path, const File& source) {
  auto from = source.take ? whisper::wav::open_take(source.path, *files_, {})
                          : files_->open_input(source.path);
  if (!from) return failed(from.error());
  return replace(path, [&](files::Output& out) -> Result<void> {
    std::vector<char> buffer(1 << 20);
    while (true) {
      auto got = (*from)->read(buffer);
      if (!got) return failed(got.error());
      if (*got == 0) return {};
      if (auto put = out.write(std::string_view(buffer.data(), *got)); !put) {
        return failed(put.error());
      }
    }
  });
}

Result<void> FolderTarget::remove(std::string_view path) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  Split s = split(path);
  auto dir = walk(s.parent, false);
  if (!dir) {
    if (dir.error().not_found()) return {};
    return failed(dir.error());
  }
  if (auto gone = (*dir)->remove(s.name); !gone) {
    if (gone.error().not_found()) return {};
    return failed(gone.error());
  }
  unflushed_ = true;
  return {};
}

Result<void> FolderTarget::flush() {
  if (waiting_.empty() && !unflushed_) return {};
  auto root = files_->open_folder(root_);
  if (!root) {
    drop_waiting();
    return failed(root.error());
  }
  if (!waiting_.empty()) {
    // Every waiting file's bytes reach the device before the first rename,
    // which on FAT may reach it before anything else.
    if (auto synced = (*root)->sync_all(); !synced) {
      drop_waiting();
      return failed(synced.error());
    }
    // Each folder is walked afresh: one swapped for a link since its files
    // were written aside fails here, so no answer counts a file that ended
    // up outside the backup's tree.
    cached_.reset();
    cached_folder_.clear();
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      const Waiting& w = waiting_[i];
      auto dir = parent(w.folder, false);
      Result<void> moved;
      if (!dir) {
        moved = failed(dir.error());
      } else if (auto renamed = (*dir)->rename(w.temporary, w.name); !renamed) {
        moved = failed(renamed.error());
      }
      if (!moved) {
        // What is in place stays; the rest is taken away.
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(i));
        drop_waiting();
        return moved;
      }
      unflushed_ = true;
    }
    waiting_.clear();
    waiting_paths_.clear();
  }
  // One flush of the file system holds every folder's names, so no folder
  // is flushed on its own.
  if (auto synced = (*root)->sync_all(); !synced) return failed(synced.error());
  unflushed_ = false;
  return {};
}

}  // namespace quarl::backup
