#pragma once
// The picked folder: the waiting room where the platform's picker leaves a
// chosen film, its poster or a picture until the page keeps or drops it.
// Only the shell writes into it; this reads it, takes a file out of it and
// clears what stayed behind. It is never created here.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "files/files.h"

namespace quarl::videos {

// A picked file is swept once it was last written more than this long ago.
inline constexpr std::int64_t PICKED_KEPT_NS = 3'600'000'000'000;

inline constexpr const char* NOT_PICKED = "That is not a picked file.";

// The canonical form of `path` (absolute, links resolved) when it is a
// regular file, links followed, lying directly in the picked folder, the
// two compared by their canonical components; otherwise none. Anything
// but a regular file (a folder, a FIFO, a device) is refused, so nothing
// that would block or mislead a read is taken.
std::optional<std::filesystem::path> check_picked(const std::filesystem::path& picked,
                                                  const std::filesystem::path& path,
                                                  files::Files& files);

// Removes a picked file. A path that is not there (links followed) is
// already removed; one that is there but not a picked file is
// NOT_PICKED; a failed removal answers the system's error text.
std::expected<void, std::string> remove_picked(const std::filesystem::path& picked,
                                               const std::filesystem::path& path,
                                               files::Files& files);

// Removes every entry of the picked folder last written (as the listing
// says, links not followed) more than PICKED_KEPT_NS before `now_ms`;
// folders and links are never entered or removed, and a time after now
// stays. Never fails: a folder that cannot be listed counts 0, and an entry
// that cannot be removed stays and is not counted. Answers how many went.
std::size_t sweep_picked(const std::filesystem::path& picked, std::int64_t now_ms,
                         files::Files& files);

}  // namespace quarl::videos
