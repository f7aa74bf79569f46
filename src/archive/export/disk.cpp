/*
 * Implements the export's disk interface with POSIX calls, turning errno into the error type of
 * the files module. SystemDisk opens files and hands each descriptor to a reader or a buffered
 * writer, which closes it when destroyed. The writer also carries the identity of the file it
 * opened, which remove_if_same later compares with what the path names.
 */
#include "archive/export/disk.h"
#include "files/error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarl::export_ {
namespace {

files::Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return files::Kind::file;
  if (S_ISDIR(mode)) return files::Kind::folder;
  if (S_ISLNK(mode)) return files::Kind::link;
  return files::Kind::other;
}

// A write may take only part of the bytes: if 4 of 10 go out, the loop goes on with the other 6. A
// call interrupted by a signal is repeated.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(files::os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

class SystemOut final : public OutFile {
 public:
  SystemOut(int fd, FileId id) : fd_(fd), id_(id) { buffer_.reserve(FILE_BUFFER); }
  // Closes without flushing, so the owner must call flush first or lose what is still buffered.
  ~SystemOut() override { ::close(fd_); }
  SystemOut(const SystemOut&) = delete;
  SystemOut& operator=(const SystemOut&) = delete;

  Result<void> write(std::string_view bytes) override {
    if (buffer_.size() + bytes.size() <= FILE_BUFFER) {
      buffer_.append(bytes);
      return {};
    }
    // The older bytes must go out before the new piece, which may bypass the buffer, or the file
    // would be out of order.
    if (auto done = flush(); !done) return done;
    // A piece as large as the buffer gains nothing by a copy.
    if (bytes.size() >= FILE_BUFFER) return write_all(fd_, bytes);
    buffer_.append(bytes);
    return {};
  }

  Result<void> flush() override {
    auto done = write_all(fd_, buffer_);
    // Cleared after a failure too, so a later flush does not write the same bytes again.
    buffer_.clear();
    return done;
  }

  FileId id() const override { return id_; }

 private:
  int fd_;
  FileId id_;
  std::string buffer_;
};

class SystemIn final : public InFile {
 public:
  explicit SystemIn(int fd) : fd_(fd) {}
  ~SystemIn() override { ::close(fd_); }
  SystemIn(const SystemIn&) = delete;
  SystemIn& operator=(const SystemIn&) = delete;

  Result<std::size_t> read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      // Zero means the end of the file for a buffer that is not empty. Fewer bytes than asked for
      // is no error, so callers read on until zero.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(files::os_error(errno));
    }
  }

 private:
  int fd_;
};

class SystemDisk final : public Disk {
 public:
  Result<files::Kind> kind(const std::filesystem::path& path) override {
    struct stat st {};
    // Follows links, so a link is reported as the kind of its target; list reports the link
    // itself.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(files::os_error(errno));
    return kind_of(st.st_mode);
  }

  Result<std::vector<Listed>> list(const std::filesystem::path& folder) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::unexpected(files::os_error(errno));
    const int dfd = ::dirfd(dir);
    std::vector<Listed> out;
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it is cleared before each call.
      errno = 0;
      dirent* e = ::readdir(dir);
      if (e == nullptr) {
        // Saved first, because closedir may change errno.
        const int code = errno;
        ::closedir(dir);
        if (code != 0) return std::unexpected(files::os_error(code));
        return out;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      struct stat st {};
      // Looked up relative to the open folder. An entry that cannot be examined, such as one
      // deleted since it was read, is left out and the listing goes on.
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // The time joins seconds and nanoseconds: 2 s and 5 ns give 2000000005.
      out.push_back(Listed{
          .name = e->d_name,
          .kind = kind_of(st.st_mode),
          .size = static_cast<std::uint64_t>(st.st_size),
          .modified_ns =
              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          .id = {st.st_dev, st.st_ino},
      });
    }
  }

  Result<std::unique_ptr<InFile>> open_read(const std::filesystem::path& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(files::os_error(errno));
    return std::make_unique<SystemIn>(fd);
  }

  Result<std::unique_ptr<OutFile>> create(const std::filesystem::path& path) override {
    // A file already at the path is emptied, not refused.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(files::os_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int code = errno;
      ::close(fd);
      return std::unexpected(files::os_error(code));
    }
    return std::make_unique<SystemOut>(fd, FileId{st.st_dev, st.st_ino});
  }

  void remove_if_same(const std::filesystem::path& path, FileId id) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    // Removes the path only while it still names the regular file with this id; a link or another
    // file put there since stays.
    if (!S_ISREG(st.st_mode) || FileId{st.st_dev, st.st_ino} != id) return;
    (void)::unlink(path.c_str());
  }
};

}  // namespace

Disk& system_disk() {
  // Made on first use and never deleted, so the reference stays valid while other static objects
  // are destroyed at exit.
  static auto* disk = new SystemDisk();
  return *disk;
}

}  // namespace quarl::export_
