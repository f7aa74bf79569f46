#pragma once
// Puts a recording kept under one note (the temporary recording) onto
// another note's take: appended after the take's data when asked and there
// is a usable take there, else moved over it by a rename (an append onto a
// file that is no usable take first makes the recording a take of its own
// samples where it lies, then moves it). Every rename is flushed with its
// folder before the answer.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "files/files.h"

namespace quarl::capture_commands {

// Answers the destination take's sample count, or 0 when `from` is no
// regular file (nothing to move; but when an append onto `to` was cut short
// after its source had gone aside, that append is finished first and the
// take's count answered, so the same call tried again after a kill or a
// failed step puts each sample there once). Equal paths take the rename's road
// whatever `append` says, so a take is never appended onto itself and then
// removed. Both takes are settled first (whisper::wav::settle_append), so
// what an unfinished append left on either is never moved or kept twice,
// and what their own headers do not count is moved with them. Sentences:
// "could not read the temporary recording: <cause>", "the temporary
// recording was not a recorder WAV" (under 44 bytes; nothing changes),
// write_take's, "could not remove the temporary recording: <cause>" (the
// take already holds the new samples; tried again, they are not added
// twice), "could not move the
// recording: <cause>", "the moved recording was not a recorder WAV" (the
// file stays moved). The caller holds whisper::wav::takes_lock().
std::expected<std::uint64_t, std::string> move_recording(const std::filesystem::path& from,
                                                         const std::filesystem::path& to,
                                                         bool append, files::Files& files);

}  // namespace quarl::capture_commands
