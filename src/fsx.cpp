/*
 * Reads, replaces and removes files, makes folders, and offers small helpers for id checks and hex
 * text. Failures come back as values: the file calls carry the errno code with its text, while the
 * folder calls give a finished sentence. A write goes to a temporary file beside the target, is
 * flushed, and is then renamed over it, so a reader of the target sees the old content or the new,
 * not a half-written mix.
 */
#include "fsx.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "uuid.h"

namespace quarl::fsx {
namespace fs = std::filesystem;

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

IoError os_error(int code) { return IoError{code, os_error_text(code)}; }

namespace {

// Call it before any other system call, since a later one may overwrite errno.
IoError last_error() { return os_error(errno); }

// A path ending in a slash, such as "dir/", has an empty filename and is caught here too.
bool names_no_file(const fs::path& p) {
  auto name = p.filename();
  return name.empty() || name == ".." || name == ".";
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // One write may take only part of the bytes, so the loop advances by what was accepted; EINTR
    // just tries again.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// After a rename the new name lives in the folder's own blocks; flushing the
// folder is what makes the rename survive a power loss. A file system that
// cannot flush folders (EINVAL) has nothing more to do.
void flush_folder(const fs::path& folder) {
  // A bare file name such as "a.txt" has an empty parent, which means the current folder.
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

}  // namespace

std::expected<void, IoError> write_whole(const fs::path& target, std::string_view bytes,
                                         mode_t mode) {
  if (names_no_file(target)) {
    return std::unexpected(IoError{EINVAL, "not a file path: " + target.string()});
  }
  const fs::path folder = target.parent_path();
  // The temporary file shares the target's folder because rename cannot cross file systems.
  const fs::path tmp = folder / ("." + uuid::simple(uuid::new_v4()) + ".tmp");

  // O_EXCL and O_NOFOLLOW: never write through a file or link someone else
  // put at that name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());

  // Takes the error already built, so the close and unlink here cannot disturb its errno.
  auto fail = [&](IoError e) -> std::expected<void, IoError> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto w = write_all(fd, bytes); !w) return fail(w.error());
  if (::fsync(fd) != 0) return fail(last_error());
  int closed = ::close(fd);
  // Marks the descriptor as gone, so that fail does not close it a second time.
  fd = -1;
  if (closed != 0) return fail(last_error());
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(last_error());
  flush_folder(folder);
  return {};
}

std::expected<void, IoError> remove_file_if_present(const fs::path& path) {
  // A file that is already missing counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(last_error());
}

std::expected<void, std::string> remove_tree_if_present(const std::optional<fs::path>& path,
                                                        std::string_view label) {
  if (!path) return {};
  std::error_code ec;
  fs::remove_all(*path, ec);
  if (!ec || ec == std::errc::no_such_file_or_directory) return {};
  return std::unexpected("could not remove the " + std::string(label) + " at " + path->string() +
                         ": " + os_error_text(ec.value()));
}

std::expected<void, std::string> ensure_dir(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (!ec) return {};
  // create_directories reports an existing folder reached through a link,
  // or a race with another creator, as an error; a folder there is success.
  if (fs::is_directory(path)) return {};
  return std::unexpected("cannot create " + path.string() + ": " + os_error_text(ec.value()));
}

std::expected<std::string, IoError> read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      IoError e = last_error();
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool plain_id(std::string_view id) {
  // The length counts bytes; an id of 128 passes and one of 129 does not.
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xaf gives digits[10], then digits[15], so "af".
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace quarl::fsx
