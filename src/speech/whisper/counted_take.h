#pragma once
// What a reader sees of a take. While an append's mark stands beside it
// (wav::appending_name), the file holds data its header does not count yet,
// which a kill would have the next settle cut off again: every reader (the
// rec scheme, the digest, a transcription, export and backup) sees the take
// as that append found it, or as it ends once the header counts its end,
// and never waits for the append. Without a mark, or with one that names
// another file or no data yet, the file is read as it stands (a header that
// counts less than the data present: the data counts).

#include <cstddef>
#include <filesystem>
#include <memory>

#include "files/files.h"

namespace quarl::whisper::wav {

// The take at `path` opened as `options` say. With an append's mark
// standing, the input's size is the header's 44 bytes and the data counted,
// its first 44 bytes a header that counts just that, and nothing past it is
// read; otherwise it is the file's own input. Fails as the open does.
files::Result<std::unique_ptr<files::Input>> open_take(const std::filesystem::path& path,
                                                       files::Files& files,
                                                       files::InputOptions options);

// Settles every take in `folder` that an append cut short by a kill left
// with its mark or its source aside (settle_append, under the takes lock),
// so that no reader meets one. Best effort: a folder that cannot be listed
// has none to settle, and a take that cannot be settled is told on
// standard error and left to its next write. Answers how many were settled.
std::size_t settle_left_appends(const std::filesystem::path& folder, files::Files& files);

}  // namespace quarl::whisper::wav
