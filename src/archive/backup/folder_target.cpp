// The folder target: every path is walked from the root one folder at a
// time with openat, never following a link, since the drive's tree is
// whatever the stick holds.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "archive/backup/target.h"

namespace quarl::backup {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so a failure to write back is seen: errno, or 0.
  int close() {
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The folders of a checked path and its final name.
struct Split {
  std::vector<std::string> folders;
  std::string name;
  std::string parent;  // the folders joined, "" at the root
};

Split split(std::string_view path) {
  Split s;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      s.name = std::string(path.substr(start));
      break;
    }
    s.folders.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (auto last = path.rfind('/'); last != std::string_view::npos) {
    s.parent = std::string(path.substr(0, last));
  }
  return s;
}

std::expected<Fd, int> open_root(const std::filesystem::path& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

// The folder the path's file lies in, opened from the root without
// following a link; missing folders are made when `create` says so.
std::expected<Fd, int> open_parent(const std::filesystem::path& root,
                                   const std::vector<std::string>& folders, bool create) {
  auto dir = open_root(root);
  if (!dir) return dir;
  Fd current = std::move(*dir);
  for (const std::string& folder : folders) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(current.get(), folder.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.get(), folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(errno);
      }
      fd = ::openat(current.get(), folder.c_str(), flags);
    }
    if (fd < 0) return std::unexpected(errno);
    current = Fd(fd);
  }
  return current;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::vector<std::string> folders_of(std::string_view folder) {
  if (folder.empty()) return {};
  return split(std::string(folder) + "/x").folders;
}

}  // namespace

FolderTarget::FolderTarget(FolderTarget&& other) noexcept
    : root_(std::move(other.root_)),
      cached_folder_(std::move(other.cached_folder_)),
      cached_fd_(std::exchange(other.cached_fd_, -1)),
      renamed_into_(std::move(other.renamed_into_)) {}

FolderTarget::~FolderTarget() {
  if (cached_fd_ >= 0) ::close(cached_fd_);
}

std::expected<int, int> FolderTarget::parent(std::string_view folder, bool create) {
  if (cached_fd_ >= 0 && cached_folder_ == folder) return cached_fd_;
  auto dir = open_parent(root_, folders_of(folder), create);
  if (!dir) return std::unexpected(dir.error());
  if (cached_fd_ >= 0) ::close(cached_fd_);
  cached_folder_ = std::string(folder);
  cached_fd_ = ::dup(dir->get());
  if (cached_fd_ < 0) return std::unexpected(errno);
  return cached_fd_;
}

Result<void> check_path(std::string_view path) {
  auto refused = [&] {
    return std::unexpected(
        BackupError{ErrorKind::invalid_input, "not a backup path: " + std::string(path)});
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
    if (dir.error() == ENOENT) return std::nullopt;
    return std::unexpected(os_failure(dir.error()));
  }
  struct stat st {};
  if (::fstatat(*dir, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_failure(errno));
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::optional<std::string>> FolderTarget::read(std::string_view path, std::uint64_t limit) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  Split s = split(path);
  auto dir = open_parent(root_, s.folders, false);
  if (!dir) {
    if (dir.error() == ENOENT) return std::nullopt;
    return std::unexpected(os_failure(dir.error()));
  }
  // Not blocking, so a pipe planted at the name cannot hold the read up.
  int raw = ::openat(dir->get(), s.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    return std::unexpected(os_failure(errno));
  }
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_failure(errno));
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  const auto too_large = [] {
    return std::unexpected(BackupError{ErrorKind::invalid_input, "the file is too large"});
  };
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
  std::string out;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) return too_large();
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

template <class Fill>
Result<void> FolderTarget::replace(std::string_view path, const Fill& fill) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  Split s = split(path);
  auto opened = parent(s.parent, true);
  if (!opened) return std::unexpected(os_failure(opened.error()));
  const int folder = *opened;
  const std::string temporary = "." + s.name + ".voradodi.tmp";
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  int raw = ::openat(folder, temporary.c_str(), flags, 0644);
  if (raw < 0 && errno == ELOOP) {
    // A link someone left at our temporary name: take the link away, never
    // what it points at.
    (void)::unlinkat(folder, temporary.c_str(), 0);
    raw = ::openat(folder, temporary.c_str(), flags, 0644);
  }
  if (raw < 0) return std::unexpected(os_failure(errno));
  Fd fd(raw);
  Result<void> done = fill(fd.get());
  if (done) {
    if (int e = fd.close(); e != 0) done = std::unexpected(os_failure(e));
  }
  if (done && ::renameat(folder, temporary.c_str(), folder, s.name.c_str()) != 0) {
    done = std::unexpected(os_failure(errno));
  }
  if (!done) {
    (void)::unlinkat(folder, temporary.c_str(), 0);
    return done;
  }
  renamed_into_.insert(s.parent);
  return {};
}

Result<void> FolderTarget::write(std::string_view path, std::string_view bytes) {
  return replace(path, [&](int fd) { return write_all(fd, bytes); });
}

Result<void> FolderTarget::copy(std::string_view path, const std::filesystem::path& source) {
  int raw = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(os_failure(errno));
  Fd from(raw);
  return replace(path, [&](int fd) -> Result<void> {
    std::vector<char> buffer(1 << 20);
    while (true) {
      ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_failure(errno));
      }
      if (n == 0) return {};
      auto put = write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (!put) return put;
    }
  });
}

Result<void> FolderTarget::remove(std::string_view path) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  Split s = split(path);
  auto dir = open_parent(root_, s.folders, false);
  if (!dir) {
    if (dir.error() == ENOENT) return {};
    return std::unexpected(os_failure(dir.error()));
  }
  if (::unlinkat(dir->get(), s.name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(os_failure(errno));
  }
  return {};
}

Result<void> FolderTarget::flush() {
  for (const std::string& folder : renamed_into_) {
    auto dir = open_parent(root_, folders_of(folder), false);
    if (!dir) return std::unexpected(os_failure(dir.error()));
    if (::fsync(dir->get()) != 0) return std::unexpected(os_failure(errno));
  }
  auto root = open_root(root_);
  if (!root) return std::unexpected(os_failure(root.error()));
  if (::syncfs(root->get()) != 0) return std::unexpected(os_failure(errno));
  renamed_into_.clear();
  return {};
}

}  // namespace quarl::backup
