#include "files/files.h"
#include "files/error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace quarl::files {

namespace {

namespace fs = std::filesystem;

files::IoError last_error() { return files::os_error(errno); }

Stat stat_of(const struct stat& st) {
  Stat out;
  if (S_ISREG(st.st_mode)) {
    out.kind = Kind::file;
  } else if (S_ISDIR(st.st_mode)) {
    out.kind = Kind::folder;
  } else if (S_ISLNK(st.st_mode)) {
    out.kind = Kind::link;
  }
  if (st.st_mtim.tv_sec < 0) {
    out.modified_ms = 0;
  } else if (st.st_mtim.tv_sec > INT64_MAX / 1000 - 1) {
    out.modified_ms = INT64_MAX;
  } else {
    out.modified_ms =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  }
  // Nanoseconds reach only to 2262; later times read as the last one.
  if (st.st_mtim.tv_sec < 0) {
    out.modified_ns = 0;
  } else if (st.st_mtim.tv_sec > INT64_MAX / 1000000000 - 1) {
    out.modified_ns = INT64_MAX;
  } else {
    out.modified_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  out.size = static_cast<std::uint64_t>(st.st_size);
  return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// One read, tried again when a signal cut it short.
ssize_t read_some(int fd, char* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

class SystemFiles final : public Files {
 public:
  Result<std::string> read(const fs::path& path) override {
    std::string out;
    char buf[65536];
    auto got = read_pieces(path, buf, [&](std::string_view piece) { out.append(piece); });
    if (!got) return std::unexpected(std::move(got.error()));
    return out;
  }

  Result<Head> read_head(const fs::path& path, std::size_t count) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    Head out;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      files::IoError e = last_error();
      ::close(fd);
      return std::unexpected(std::move(e));
    }
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.bytes.resize(count);
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = read_some(fd, out.bytes.data() + got, count - got);
      if (n < 0) {
        files::IoError e = last_error();
        ::close(fd);
        return std::unexpected(std::move(e));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.bytes.resize(got);
    return out;
  }

  Result<std::uint64_t> read_pieces(const fs::path& path, std::span<char> buffer,
                                    const std::function<void(std::string_view)>& piece) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::uint64_t total = 0;
    for (;;) {
      const ssize_t n = read_some(fd, buffer.data(), buffer.size());
      if (n < 0) {
        files::IoError e = last_error();
        ::close(fd);
        return std::unexpected(std::move(e));
      }
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return total;
  }

  Result<Stat> stat(const fs::path& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    return stat_of(st);
  }

  Result<fs::path> canonical(const fs::path& path) override {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::unexpected(last_error());
    return fs::path(resolved.get());
  }

  Result<std::vector<Entry>> list(const fs::path& folder) override {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return std::unexpected(last_error());
    const int dfd = ::dirfd(dir.get());
    std::vector<Entry> out;
    for (;;) {
      errno = 0;
      struct dirent* e = ::readdir(dir.get());
      if (e == nullptr) {
        if (errno != 0) return std::unexpected(last_error());
        return out;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the folder was read (a temporary file renamed away).
        if (errno == ENOENT) continue;
        return std::unexpected(last_error());
      }
      out.push_back(Entry{std::string(name), stat_of(st)});
    }
  }

  Result<void> write_new(const fs::path& path, std::string_view bytes, mode_t mode) override {
    // O_EXCL and O_NOFOLLOW: never write through a file or link someone
    // else put at that name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(last_error());
    auto written = write_all(fd, bytes);
    const int closed = ::close(fd);
    if (!written) return written;
    if (closed != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> write_new_synced(const fs::path& path, std::string_view bytes,
                                mode_t mode) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(last_error());
    auto written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0 && errno != EINVAL) written = std::unexpected(last_error());
    const int closed = ::close(fd);
    if (!written) return written;
    if (closed != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> write_at(const fs::path& path, std::uint64_t offset, std::string_view bytes,
                        Open how) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX) - bytes.size()) {
      return std::unexpected(files::os_error(EFBIG));
    }
    const int flags = how == Open::existing ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(last_error());
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    auto at = static_cast<off_t>(offset);
    while (left > 0) {
      const ssize_t n = ::pwrite(fd, p, left, at);
      if (n < 0) {
        if (errno == EINTR) continue;
        files::IoError e = last_error();
        ::close(fd);
        return std::unexpected(std::move(e));
      }
      p += n;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> sync(const fs::path& path) override {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    const int synced = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // A file system that cannot flush folders (EINVAL) has nothing to do.
    if (synced != 0 && err != EINVAL) return std::unexpected(files::os_error(err));
    return {};
  }

  Result<void> rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> remove(const fs::path& path) override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> make_dir(const fs::path& path) override {
    if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> remove_dir(const fs::path& path) override {
    if (::rmdir(path.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> set_modified(const fs::path& path, std::int64_t ms) override {
    if (ms < 0) ms = 0;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return std::unexpected(last_error());
    return {};
  }
};

}  // namespace

Files& system() {
  static Files* const files = new SystemFiles();
  return *files;
}

}  // namespace quarl::files
