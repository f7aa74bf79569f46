#include "base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "base/diag.h"
#include "base/hex.h"

namespace quarl::uuid {

Bytes new_v4() {
  Bytes u{};
  size_t got = 0;
  while (got < u.size()) {
    ssize_t n = ::getrandom(u.data() + got, u.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a random source no name can be made safely; this does not
      // happen on a working Linux kernel.
      diag("the system's random source failed");
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0f) | 0x40);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3f) | 0x80);
  return u;
}

std::string simple(const Bytes& u) { return base::to_hex(u); }

std::string hyphenated(const Bytes& u) {
  std::string h = simple(u);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

}  // namespace quarl::uuid
