#pragma once
// The two commands over a recording the page kept under an id of its own
// (the temporary recording) before it knew the note: throw it away, or put
// it onto a note's take. Each checks its ids, then does its file work as one
// job on `runtime`'s blocking pool, through `files`, and waits for it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"
#include "process/paths.h"

namespace quarl::framework {
class Runtime;
}

namespace quarl::capture_commands {

// Removes the id's recording with its side files; one already gone counts
// as removed.
// Sentences: the folder resolver's, "not a note id", "could not remove the
// temporary recording: <cause>", "the temporary recording did not clean up:
// <why the job failed>".
std::expected<void, std::string> capture_discard_recording(const paths::Resolved& recordings,
                                                           files::Files& files,
                                                           framework::Runtime& runtime,
                                                           std::string id);

// Moves fromId's recording onto toId's take, appended after the take's data
// when `append` is set and the take is there (move_recording), under
// whisper::wav::takes_lock(). Answers the take's length in ms, or none when
// the move answered 0 samples (no source, or an empty take). Equal ids
// leave the take as it is and answer its length. Sentences: the folder
// resolver's, "not a note id", move_recording's, "the recording did not
// move cleanly: <why the job failed>".
std::expected<std::optional<std::uint64_t>, std::string> capture_reassign_recording(
    const paths::Resolved& recordings, files::Files& files, framework::Runtime& runtime,
    std::string from_id, std::string to_id, std::optional<bool> append);

// The same work in a recordings folder that was found.
std::expected<void, std::string> discard_recording(framework::Runtime& runtime,
                                                   const std::filesystem::path& recordings_dir,
                                                   std::string_view id, files::Files& files);
std::expected<std::optional<std::uint64_t>, std::string> reassign_recording(
    framework::Runtime& runtime, const std::filesystem::path& recordings_dir,
    std::string_view from_id, std::string_view to_id, bool append, files::Files& files);

}  // namespace quarl::capture_commands
