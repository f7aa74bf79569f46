// The sealed memory file that carries a large answer to the page's process:
// what the sender seals arrives byte for byte, and the receiver maps nothing
// that could still change under it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/webkit/sealed_text.h"

namespace quarl::framework::webkit {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

TEST(SealedText, ArrivesWholeAndCannotBeChanged) {
  std::string text = "[\"a\u00e9\u2605\U0001D11E\"";
  while (text.size() < 300 * 1024) text += ",\"\u00fcber\u2028\"";
  text += ']';
  auto made = seal_text(text);
  ASSERT_TRUE(made) << made.error();
  Fd fd{*made};
  EXPECT_NE(fcntl(fd.fd, F_GETFD) & FD_CLOEXEC, 0);
  auto view = map_sealed(fd.fd);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->text(), text);
  // Neither written, nor resized, nor unsealed.
  EXPECT_EQ(write(fd.fd, "x", 1), -1);
  EXPECT_NE(ftruncate(fd.fd, 1), 0);
  EXPECT_NE(fcntl(fd.fd, F_ADD_SEALS, 0), 0);
  EXPECT_EQ(mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0), MAP_FAILED);
}

// The page's process parses the mapping in place as a C string, so a NUL
// must follow the text however it ends: one byte short of a page, a whole
// page, a byte over.
TEST(SealedText, AMappedTextIsFollowedByANul) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t size : {std::size_t{1}, page - 1, page, page + 1, 3 * page}) {
    const std::string text(size, 'x');
    auto made = seal_text(text);
    ASSERT_TRUE(made) << made.error();
    Fd fd{*made};
    auto view = map_sealed(fd.fd);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->text(), text) << size;
    EXPECT_EQ(view->text().data()[size], '\0') << size;
    EXPECT_EQ(std::strlen(view->text().data()), size) << size;
  }
}

TEST(SealedText, TheReceiverRefusesWhatCouldStillChange) {
  Fd plain{memfd_create("open", MFD_CLOEXEC)};  // cannot be sealed at all
  ASSERT_EQ(write(plain.fd, "[1]", 3), 3);
  Fd unsealed{memfd_create("unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
  ASSERT_EQ(write(unsealed.fd, "[1]", 3), 3);
  Fd growing{memfd_create("growing", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
  ASSERT_EQ(write(growing.fd, "[1]", 3), 3);
  ASSERT_EQ(fcntl(growing.fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK), 0);
  Fd empty{memfd_create("empty", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
  ASSERT_EQ(fcntl(empty.fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), 0);
  Fd pipe_ends[2]{{-1}, {-1}};
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  pipe_ends[0].fd = ends[0];
  pipe_ends[1].fd = ends[1];
  for (int fd : {plain.fd, unsealed.fd, growing.fd, empty.fd, ends[0], -1}) {
    EXPECT_FALSE(map_sealed(fd)) << fd;
  }
}

}  // namespace
}  // namespace quarl::framework::webkit
