#pragma once
// Keeping a note's recording that arrived by sync: the file as base64 text,
// written whole as the note's "<id>.wav", replacing the one it had.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/files.h"

namespace quarl::recordings {

// Checks `id` (wav_path), reads `base64` strictly once Unicode white space
// is trimmed from its ends, and writes the bytes whole to the recording's
// path, making the folder and its parents. Only the first four bytes are
// looked at ("RIFF"); the WAV header is not read. Failures, in the order
// they are checked:
//   "That is not a note id."
//   "That recording could not be read."
//   "That is not a recording Quarl can keep."
//   the system's error text alone, when the folder cannot be made
//   "The recording could not be saved: <error>"
// A refusal or a failed write leaves the earlier recording as it was, but
// for what an append cut short left on it: that is settled first
// (whisper::wav::settle_append, under the takes lock), so the append's mark
// is never taken for one on the new file.
std::expected<void, std::string> keep(const std::filesystem::path& recordings_dir,
                                      std::string_view id, std::string_view base64,
                                      files::Files& files);

}  // namespace quarl::recordings
