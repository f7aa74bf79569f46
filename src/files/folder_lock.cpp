#include "files/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace quarl::files {

namespace {

class SystemLocks final : public FolderLocks {
 public:
  Result<FolderHold> hold(const std::filesystem::path& folder) override {
    // Not inherited by a program the app starts (a link opener), which
    // would keep the folder held after the app has ended.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(os_error(e));
    }
    const Key key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    std::lock_guard lock(mutex_);
    auto it = held_.find(key);
    if (it != held_.end()) {
      // A second flock of this process on another open of the folder would
      // be refused by the first: the one open is shared.
      ::close(fd);
      ++it->second.count;
    } else {
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(os_error(e == EAGAIN ? EWOULDBLOCK : e));
      }
      held_.emplace(key, Open{fd, 1});
    }
    return FolderHold(static_cast<const void*>(this), [this, key](const void*) { let_go(key); });
  }

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  struct Open {
    int fd = -1;
    std::size_t count = 0;
  };

  void let_go(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(key);
    if (it == held_.end() || --it->second.count > 0) return;
    ::close(it->second.fd);  // the system lets the flock go with it
    held_.erase(it);
  }

  std::mutex mutex_;
  std::map<Key, Open> held_;
};

}  // namespace

FolderLocks& folder_locks() {
  static auto* locks = new SystemLocks();
  return *locks;
}

bool held_elsewhere(FolderLocks& locks, const std::filesystem::path& folder) {
  auto held = locks.hold(folder);
  return !held && held.error().code == EWOULDBLOCK;
}

}  // namespace quarl::files
