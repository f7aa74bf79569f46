#pragma once
// The media schemes reach their files through the file seam they are
// handed: each request opens its file once with
// Files::open_input(path, {.regular_only = true}), takes the size from the
// open file and reads at exact offsets. The handlers run on the window's
// main thread, and that open never waits: a FIFO, a device or a folder in
// a media folder is refused at once, as a file that is not there.

#include <cstdint>
#include <optional>
#include <string>

#include "files/files.h"

namespace quarl::ranged {

// Exactly `length` bytes from `offset`, in one buffer of that length; none
// when the buffer cannot be had, or on a read error or an end of file
// before it is full.
std::optional<std::string> read_exact(files::Input& file, std::uint64_t offset,
                                      std::uint64_t length);

}  // namespace quarl::ranged
