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

bool write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<int, std::string> seal_text(std::string_view text, bool nul_after) {
  const int fd = memfd_create("quarl-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(failed("memfd_create"));
  if (!write_all(fd, text) || (nul_after && !write_all(fd, std::string_view("", 1)))) {
    std::string why = failed("write");
    close(fd);
    return std::unexpected(why);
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
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SealedView& SealedView::operator=(SealedView&& other) noexcept {
  if (this != &other) {
    SealedView gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SealedView::~SealedView() {
  if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
}

std::expected<SealedView, std::string> map_sealed(int fd) {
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
  const auto size = static_cast<std::size_t>(st.st_size);
  // Read whole right after, so its pages are mapped in one go rather than
  // one fault at a time.
  void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (at == MAP_FAILED) return std::unexpected(failed("mmap"));
  SealedView view;
  view.data_ = static_cast<const char*>(at);
  view.size_ = size;
  return view;
}

}  // namespace quarl::framework::webkit
