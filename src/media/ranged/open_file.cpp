#include "media/ranged/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>

#include "framework/app.h"

namespace quarl::ranged {
namespace {

class SystemFile final : public OpenFile {
 public:
  SystemFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~SystemFile() override { ::close(fd_); }
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  std::uint64_t size() const override { return size_; }

  std::optional<std::string> read(std::uint64_t offset, std::uint64_t length) override {
    std::string buffer;
    // A long recording asked whole may not fit in memory: that is a failed
    // read, not a crash of the window.
    try {
      if (length > buffer.max_size()) return std::nullopt;
      buffer.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    } catch (const std::length_error&) {
      return std::nullopt;
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
      const auto at = offset + done;
      if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::nullopt;
      const ssize_t n =
          ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;  // an error, or the file ended early
      done += static_cast<std::size_t>(n);
    }
    return buffer;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class SystemOpener final : public FileOpener {
 public:
  std::unique_ptr<OpenFile> open(const std::filesystem::path& path) override {
    // O_NONBLOCK so a FIFO with no writer does not hold the thread; the
    // fstat then refuses it, like any file that is not a regular one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<SystemFile>(fd, static_cast<std::uint64_t>(st.st_size));
  }
};

}  // namespace

FileOpener& system_opener() {
  static auto* opener = new SystemOpener;
  return *opener;
}

FileOpener& opener(const framework::App& app) {
  if (auto* managed = app.state<FileOpener>()) return *managed;
  return system_opener();
}

}  // namespace quarl::ranged
