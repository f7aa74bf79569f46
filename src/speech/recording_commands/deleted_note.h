#pragma once
// What speech keeps for a note, removed when the note is deleted: its take
// and its transcription job's files.

#include <filesystem>
#include <optional>
#include <string_view>

#include "files/files.h"

namespace quarl::recording_commands {

// Removes the take "<id>.wav" from `recordings_dir` (whisper::wav::remove_take),
// then "<id>.progress" and "<id>.json" from `jobs_dir` under the job files'
// lock. A folder that could not be found is passed over, an id that is no
// plain id names no file and touches none, and a removal that fails is
// ignored: the note is gone either way.
void remove_note_files(const std::optional<std::filesystem::path>& recordings_dir,
                       const std::optional<std::filesystem::path>& jobs_dir, std::string_view id,
                       files::Files& files);

}  // namespace quarl::recording_commands
