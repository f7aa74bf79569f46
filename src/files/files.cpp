/*
 * Carries out file operations as direct system calls and returns failures as errno values.
 * SystemFiles works on paths, FdFolder on single names under a folder it holds open, and both get
 * their output and input handles from create_at and open_input_at. Whole writes go through
 * write_all_at, which resumes after signals and short transfers. Since errno lasts only until
 * another call changes it, failure paths capture it before they close a descriptor.
 */
#include "files/files.h"
#include "files/error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace quarl::files {

namespace {

namespace fs = std::filesystem;

// Reads errno as it stands, so call it before anything, even a close, can change it.
files::IoError last_error() { return files::os_error(errno); }

// Kinds outside the three tested here, such as a FIFO or a device, keep Stat's default of other.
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
    // The bound sits one second below the quotient so that the product plus up to 999 ms still
    // fits. In range, 5 s and 123456789 ns give 5123 ms.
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
  // Inode numbers are unique only within one file system, so the device is part of the identity.
  out.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return out;
}

// One read, tried again when a signal cut it short.
ssize_t read_some(int fd, char* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Lets the unique_ptr in each_entry close the stream on every way out, a failing callback
// included.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Calls `each` with the folder's descriptor and every entry but "." and
// "..", in the order the system gives them; the first failure ends it.
template <class Each>
Result<void> each_entry(const fs::path& folder, Each each) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(last_error());
  // This descriptor belongs to the stream and closes with it, so a callback may use it during the
  // call but must not close or keep it.
  const int dfd = ::dirfd(dir.get());
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared each round because a callback can leave it set: the ENOENT that list() ignores would
    // otherwise look like a failed read at the end.
    errno = 0;
    struct dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(last_error());
      return {};
    }
    // The name lies in storage the next readdir may overwrite, so callbacks copy it.
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (auto done = each(dfd, *e); !done) return done;
  }
}

// All of `bytes` at `offset`, however many writes it takes.
Result<void> write_all_at(int fd, std::uint64_t offset, std::string_view bytes) {
  // Compared by subtraction so that offset plus size cannot wrap. At offset INT64_MAX - 2, two
  // bytes pass and three are refused with EFBIG.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - bytes.size()) {
    return std::unexpected(files::os_error(EFBIG));
  }
  auto at = static_cast<off_t>(offset);
  // No bytes means no system call and success. A failure part way leaves the earlier pieces in the
  // file.
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    at += n;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads until the buffer is full or the file ends: a 10-byte buffer at offset 4 of a 7-byte file
// gets 3 bytes, then 0, and the answer is 3. An offset too large for the system counts as past the
// end, not as an error.
Result<std::size_t> read_at_most(int fd, std::uint64_t offset, std::span<char> buffer) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::size_t{0};
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n =
        ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Closes a descriptor once, keeping the first failure.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two owners would close the same number twice, the second time perhaps after the system had
  // given it to another file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  Result<void> close() {
    if (fd_ < 0) return std::unexpected(files::os_error(EBADF));
    // The field becomes -1 before the result is known, because Linux releases the descriptor even
    // when close reports an error. Neither the destructor nor a second close() then touches the
    // number again.
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) return std::unexpected(last_error());
    return {};
  }

 private:
  int fd_;
};

// Asks about the open descriptor, not a path, so a rename or replacement in the meantime cannot
// change which file is described.
Result<Stat> stat_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  return stat_of(st);
}

// Keeps a position of its own, since pwrite ignores and leaves alone the descriptor's offset. That
// is why write_at does not disturb a sequence of write calls.
class FdOutput final : public Output {
 public:
  FdOutput(int fd, std::uint64_t position) : fd_(fd), position_(position) {}

  Result<void> write(std::string_view bytes) override {
    auto done = write_all_at(fd_.get(), position_, bytes);
    // The position moves only when everything was written, so a repeat after a failure starts at
    // the same offset and overwrites whatever part had landed.
    if (done) position_ += bytes.size();
    return done;
  }
  Result<void> write_at(std::uint64_t offset, std::string_view bytes) override {
    return write_all_at(fd_.get(), offset, bytes);
  }
  Result<void> truncate(std::uint64_t size) override {
    if (size > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(os_error(EFBIG));
    if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) {
      return std::unexpected(last_error());
    }
    // Without this, a handle at 100 cut to 40 would write next at 100 and leave 60 zero bytes
    // between.
    position_ = size;
    return {};
  }
  Result<void> sync() override {
    // EINVAL means the descriptor does not support flushing, which counts as success.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL) return std::unexpected(last_error());
    return {};
  }
  Result<Stat> stat() override { return stat_fd(fd_.get()); }
  // Afterwards the descriptor is -1, so a later write of one or more bytes fails with EBADF.
  Result<void> close() override { return fd_.close(); }

 private:
  Descriptor fd_;
  std::uint64_t position_;
};

// The stat is a snapshot from the open; a file that grows later can yield more bytes than its size
// says. read() advances the descriptor's offset, while read_at() leaves it alone.
class FdInput final : public Input {
 public:
  FdInput(int fd, Stat stat) : fd_(fd), stat_(stat) {}

  const Stat& stat() const override { return stat_; }
  Result<std::size_t> read(std::span<char> buffer) override {
    // A single read, so it may return less than the buffer holds before the end; only 0 marks the
    // end.
    const ssize_t n = read_some(fd_.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(last_error());
    return static_cast<std::size_t>(n);
  }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
    return read_at_most(fd_.get(), offset, buffer);
  }

 private:
  Descriptor fd_;
  Stat stat_;
};

// Opens an input at `at`/`name` (AT_FDCWD for a plain path).
Result<std::unique_ptr<Input>> open_input_at(int at, const char* name, bool no_links,
                                             bool regular_only) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_CLOEXEC keeps the
  // descriptor out of programs the process starts.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  // This covers only the last component of the name; links earlier in a path are still followed.
  if (no_links) flags |= O_NOFOLLOW;
  const int fd = ::openat(at, name, flags);
  if (fd < 0) return std::unexpected(last_error());
  auto st = stat_fd(fd);
  if (!st) {
    ::close(fd);
    return std::unexpected(std::move(st.error()));
  }
  // The kind is tested on what was opened, so the name cannot be swapped between the test and the
  // open.
  if (regular_only && st->kind != Kind::file) {
    ::close(fd);
    return std::unexpected(files::os_error(EINVAL));
  }
  // Reads then wait for data as usual; only the open had to not block.
  if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return std::unique_ptr<Input>(std::make_unique<FdInput>(fd, *st));
}

Result<std::unique_ptr<Output>> create_at(int at, const char* name, mode_t mode) {
  // O_EXCL and O_NOFOLLOW: never write through a file or link someone else
  // put at that name.
  const int fd = ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  return std::unique_ptr<Output>(std::make_unique<FdOutput>(fd, 0));
}

// A single name within a folder: not empty, no "/", not "." or "..".
bool plain_name(std::string_view name) {
  // A slash would let a name walk through other folders. The NUL test is needed because names are
  // passed on as C strings: "a", NUL, "b" would act on "a".
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Names are resolved against fd_, so the handle stays with the same folder even after that is
// renamed. path_ is never used to open anything and may by then be out of date.
class FdFolder final : public Folder {
 public:
  FdFolder(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

  const fs::path& path() const override { return path_; }

  Result<std::unique_ptr<Folder>> folder(std::string_view name, bool create) override {
    if (!plain_name(name)) return std::unexpected(os_error(EINVAL));
    const std::string n(name);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(fd_.get(), n.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
      // Someone else may make the folder after the first open failed, so EEXIST is accepted. The
      // second open uses the same flags and still refuses a link or file that appeared there.
      if (::mkdirat(fd_.get(), n.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(last_error());
      }
      fd = ::openat(fd_.get(), n.c_str(), flags);
    }
    if (fd < 0) return std::unexpected(last_error());
    return std::unique_ptr<Folder>(std::make_unique<FdFolder>(fd, path_ / n));
  }

  Result<Stat> stat(std::string_view name) override {
    if (!plain_name(name)) return std::unexpected(os_error(EINVAL));
    struct stat st;
    if (::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(last_error());
    }
    return stat_of(st);
  }

  Result<std::unique_ptr<Input>> open_input(std::string_view name, bool regular_only) override {
    if (!plain_name(name)) return std::unexpected(os_error(EINVAL));
    // The temporary string supplies the ending NUL a view may lack, and lives until the call
    // returns.
    return open_input_at(fd_.get(), std::string(name).c_str(), true, regular_only);
  }

  Result<std::unique_ptr<Output>> create(std::string_view name, mode_t mode) override {
    if (!plain_name(name)) return std::unexpected(os_error(EINVAL));
    return create_at(fd_.get(), std::string(name).c_str(), mode);
  }

  Result<void> rename(std::string_view from, std::string_view to) override {
    if (!plain_name(from) || !plain_name(to)) return std::unexpected(os_error(EINVAL));
    // Both names hang on the same descriptor, so a rename cannot leave this folder.
    if (::renameat(fd_.get(), std::string(from).c_str(), fd_.get(), std::string(to).c_str()) != 0) {
      return std::unexpected(last_error());
    }
    return {};
  }

  Result<void> remove(std::string_view name) override {
    if (!plain_name(name)) return std::unexpected(os_error(EINVAL));
    // With flags of 0 this removes files and links but refuses a folder.
    if (::unlinkat(fd_.get(), std::string(name).c_str(), 0) != 0) {
      return std::unexpected(last_error());
    }
    return {};
  }

  Result<void> sync() override {
    if (::fsync(fd_.get()) != 0 && errno != EINVAL) return std::unexpected(last_error());
    return {};
  }

  Result<void> sync_all() override {
    // One call covers the whole file system, so files written through many handles need no sync
    // each.
    if (::syncfs(fd_.get()) != 0) return std::unexpected(last_error());
    return {};
  }

 private:
  Descriptor fd_;
  fs::path path_;
};

// Has no fields, so no call depends on an earlier one except through the file system itself.
class SystemFiles final : public Files {
 public:
  Result<std::string> read(const fs::path& path) override {
    std::string out;
    char buf[65536];
    // The size is never asked for, so files that report 0 yet have contents, as many under /proc
    // do, are read whole. On failure the bytes gathered so far are dropped.
    auto got = read_pieces(path, buf, [&](std::string_view piece) { out.append(piece); });
    if (!got) return std::unexpected(std::move(got.error()));
    return out;
  }

  Result<Head> read_head(const fs::path& path, std::size_t count) override {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_error());
    auto st = stat_fd(fd.get());
    if (!st) return std::unexpected(std::move(st.error()));
    Head out;
    out.size = st->size;
    // The full count is allocated first and trimmed after the read: asking for 512 bytes of a
    // 100-byte file returns 100.
    out.bytes.resize(count);
    auto got = read_at_most(fd.get(), 0, out.bytes);
    if (!got) return std::unexpected(std::move(got.error()));
    out.bytes.resize(*got);
    return out;
  }

  Result<std::uint64_t> read_pieces(const fs::path& path, std::span<char> buffer,
                                    const std::function<void(std::string_view)>& piece) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::uint64_t total = 0;
    for (;;) {
      // The buffer must not be empty: a read of size 0 returns 0, which would pass for the end of
      // the file.
      const ssize_t n = read_some(fd, buffer.data(), buffer.size());
      if (n < 0) {
        files::IoError e = last_error();
        ::close(fd);
        return std::unexpected(std::move(e));
      }
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      // The piece is a view into the caller's buffer that the next read overwrites, so a callback
      // must copy what it keeps.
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
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::unexpected(last_error());
    return fs::path(resolved.get());
  }

  Result<std::vector<Entry>> list(const fs::path& folder) override {
    std::vector<Entry> out;
    auto read = each_entry(folder, [&](int dfd, const dirent& e) -> Result<void> {
      struct stat st;
      // Resolved against the folder being read, so the entry is found there even if the folder's
      // path changes meanwhile.
      if (::fstatat(dfd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the folder was read (a temporary file renamed away).
        if (errno == ENOENT) return {};
        return std::unexpected(last_error());
      }
      out.push_back(Entry{std::string(e.d_name), stat_of(st)});
      return {};
    });
    if (!read) return std::unexpected(read.error());
    return out;
  }

  Result<std::vector<Named>> list_names(const fs::path& folder) override {
    std::vector<Named> out;
    auto read = each_entry(folder, [&](int dfd, const dirent& e) -> Result<void> {
      Kind kind = Kind::other;
      switch (e.d_type) {
        case DT_REG: kind = Kind::file; break;
        case DT_DIR: kind = Kind::folder; break;
        case DT_LNK: kind = Kind::link; break;
        case DT_UNKNOWN: {
          struct stat st;
          if (::fstatat(dfd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only entries looked at here can be found missing; one whose kind the listing gave is
            // reported even if it has just gone.
            if (errno == ENOENT) return {};
            return std::unexpected(last_error());
          }
          kind = stat_of(st).kind;
          break;
        }
        default: break;
      }
      out.push_back(Named{std::string(e.d_name), kind});
      return {};
    });
    if (!read) return std::unexpected(read.error());
    return out;
  }

  Result<void> write_new(const fs::path& path, std::string_view bytes, mode_t mode) override {
    // O_EXCL and O_NOFOLLOW: never write through a file or link someone
    // else put at that name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(last_error());
    auto written = write_all_at(fd, 0, bytes);
    // Closed before either result is examined, so a failed write does not leak the descriptor. The
    // partly written file stays at its name, and a plain retry would meet EEXIST.
    const int closed = ::close(fd);
    if (!written) return written;
    if (closed != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> write_new_synced(const fs::path& path, std::string_view bytes,
                                mode_t mode) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(last_error());
    auto written = write_all_at(fd, 0, bytes);
    // The flush runs only after a complete write, and its error is stored before close can change
    // errno. The folder is not flushed here, so the new name needs a sync of its own.
    if (written && ::fsync(fd) != 0 && errno != EINVAL) written = std::unexpected(last_error());
    const int closed = ::close(fd);
    if (!written) return written;
    if (closed != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> write_at(const fs::path& path, std::uint64_t offset, std::string_view bytes,
                        Open how) override {
    // Refused before the open, which may make or empty the file.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) - bytes.size()) {
      return std::unexpected(files::os_error(EFBIG));
    }
    // When emptied, a write of 3 bytes at offset 10 makes a 13-byte file starting with 10 zeros;
    // with no bytes to write it stays empty, whatever the offset.
    const int flags = how == Open::existing ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC;
    Descriptor fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
    if (fd.get() < 0) return std::unexpected(last_error());
    if (auto written = write_all_at(fd.get(), offset, bytes); !written) return written;
    // Closed explicitly because the destructor would discard a failure.
    return fd.close();
  }

  Result<void> sync(const fs::path& path) override {
    // An empty path, which parent_path() gives for a bare file name, means the working folder.
    // Opening read-only is what lets folders be flushed too, as they cannot be opened for writing.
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
    // Works only within one file system; across two it fails with EXDEV and nothing is copied.
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> remove(const fs::path& path) override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> make_dir(const fs::path& path) override { return make_dir(path, 0777); }

  Result<void> make_dir(const fs::path& path, mode_t mode) override {
    if (::mkdir(path.c_str(), mode) != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> link(const fs::path& from, const fs::path& to) override {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
      return std::unexpected(last_error());
    }
    return {};
  }

  Result<void> exchange(const fs::path& a, const fs::path& b) override {
    // Unlike a chain of renames, this leaves no moment at which either name is missing.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
      return std::unexpected(last_error());
    }
    return {};
  }

  Result<void> remove_dir(const fs::path& path) override {
    if (::rmdir(path.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  Result<void> set_modified(const fs::path& path, std::int64_t ms) override {
    // Matches stat_of, which reads times before 1970 as 0, and keeps the remainder below from
    // going negative, which the system would refuse.
    if (ms < 0) ms = 0;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(ms / 1000);
    // For 1234567 ms the seconds are 1234 and the remaining 567 ms become 567000000 ns.
    times[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    // With flags of 0 a link at the path is followed, so its target's time changes.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return std::unexpected(last_error());
    return {};
  }

  Result<std::unique_ptr<Output>> create(const fs::path& path, mode_t mode) override {
    return create_at(AT_FDCWD, path.c_str(), mode);
  }

  Result<std::unique_ptr<Output>> open_output(const fs::path& path, At at) override {
    // O_NONBLOCK is left on afterwards, unlike in open_input_at, because only regular files get
    // past the test below.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    auto st = stat_fd(fd);
    if (!st || st->kind != Kind::file) {
      ::close(fd);
      // st holds an error only when the stat failed; otherwise the kind was wrong and EINVAL is
      // made here.
      return std::unexpected(st ? files::os_error(EINVAL) : std::move(st.error()));
    }
    // The end is the size at this moment, not append mode: a 120-byte file gets its first write at
    // 120 even if another writer has since extended it.
    return std::unique_ptr<Output>(
        std::make_unique<FdOutput>(fd, at == At::end ? st->size : std::uint64_t{0}));
  }

  Result<std::unique_ptr<Input>> open_input(const fs::path& path, InputOptions options) override {
    return open_input_at(AT_FDCWD, path.c_str(), options.no_links, options.regular_only);
  }

  Result<std::unique_ptr<Folder>> open_folder(const fs::path& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    return std::unique_ptr<Folder>(std::make_unique<FdFolder>(fd, path));
  }
};

}  // namespace

Files& system() {
  // Made on first use, once even when threads race, and never deleted, so code that runs during
  // exit can still use it.
  static Files* const files = new SystemFiles();
  return *files;
}

}  // namespace quarl::files
