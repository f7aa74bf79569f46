#pragma once
// A recording's SHA-256 and length, streamed: the file is never held whole.

#include <cstddef>
#include <filesystem>
#include <optional>

#include "files/files.h"
#include "speech/recording_commands/replies.h"

namespace quarl::recording_commands {

// The size of the one buffer a digest reads through.
inline constexpr std::size_t DIGEST_PIECE_BYTES = 262'144;

// The lower-case hexadecimal SHA-256 of the file's bytes and their count
// (of the take as an append under way found it: whisper::wav::open_take),
// read in pieces of at most DIGEST_PIECE_BYTES through one buffer made for
// the call. None when the file cannot be opened or a read fails, and when
// a link or anything but a regular file stands at the name.
std::optional<RecordingDigest> file_digest(const std::filesystem::path& path, files::Files& files);

}  // namespace quarl::recording_commands
