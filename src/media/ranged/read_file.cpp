#include "media/ranged/read_file.h"

#include <cstddef>
#include <new>
#include <span>
#include <stdexcept>

namespace quarl::ranged {

std::optional<std::string> read_exact(files::Input& file, std::uint64_t offset,
                                      std::uint64_t length) {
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
    auto n = file.read_at(offset + done, std::span<char>(buffer).subspan(done));
    if (!n || *n == 0) return std::nullopt;  // an error, or the file ended early
    done += *n;
  }
  return buffer;
}

}  // namespace quarl::ranged
