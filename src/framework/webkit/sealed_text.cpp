#include "framework/webkit/sealed_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quarl::framework::webkit {
namespace {

constexpr int REQUIRED_SEALS = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;

std::string failed(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

}  // namespace

std::expected<int, std::string> seal_text(std::string_view text) {
  const int fd = memfd_create("quarl-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(failed("memfd_create"));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = failed("write");
      close(fd);
      return std::unexpected(why);
    }
    done += static_cast<std::size_t>(n);
  }
  // F_SEAL_SEAL too: nobody may lift the others.
  if (fcntl(fd, F_ADD_SEALS, REQUIRED_SEALS | F_SEAL_SEAL) != 0) {
    std::string why = failed("sealing");
    close(fd);
    return std::unexpected(why);
  }
  return fd;
}

SealedView::SealedView(SealedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

SealedView& SealedView::operator=(SealedView&& other) noexcept {
  if (this != &other) {
    SealedView gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

SealedView::~SealedView() {
  if (data_ != nullptr) munmap(const_cast<char*>(data_), mapped_);
}

namespace {

// The size of a memory file sealed as the sender seals it, else why not.
std::expected<std::size_t, std::string> sealed_size(int fd) {
  // Without these seals the sender could change the bytes while they are
  // read, or shrink the file and fault the reader.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) return std::unexpected(failed("not a sealable memory file"));
  if ((seals & REQUIRED_SEALS) != REQUIRED_SEALS)
    return std::unexpected(std::string("the memory file is not sealed"));
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected(failed("fstat"));
  if (!S_ISREG(st.st_mode) || st.st_size <= 0)
    return std::unexpected(std::string("the memory file is empty"));
  return static_cast<std::size_t>(st.st_size);
}

}  // namespace

std::expected<SealedView, std::string> map_sealed(int fd) {
  auto sealed = sealed_size(fd);
  if (!sealed) return std::unexpected(sealed.error());
  const std::size_t size = *sealed;
  // Room for the file's pages and one page of zeros after them: the rest of
  // the file's last page reads as zeros too, so a NUL follows the text
  // either way. Mapped at once, as a large text is read whole right after.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t mapped = (size + page - 1) / page * page + page;
  void* room = mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return std::unexpected(failed("mmap"));
  void* at = mmap(room, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0);
  if (at == MAP_FAILED) {
    std::string why = failed("mmap");
    munmap(room, mapped);
    return std::unexpected(why);
  }
  SealedView view;
  view.data_ = static_cast<const char*>(at);
  view.size_ = size;
  view.mapped_ = mapped;
  return view;
}

}  // namespace quarl::framework::webkit
