#pragma once
// Where a note's recording lives: "<id>.wav" in the recordings folder, for a
// note id that can be part of a file name and nothing else.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarl::recordings {

// The recording's path, or none when `id` is not a plain id (1 to 128
// ASCII letters, digits, "-" and "_"; so no dot, no separator). Touches no
// file and has no sentence of its own: each caller words its refusal.
std::optional<std::filesystem::path> wav_path(const std::filesystem::path& recordings_dir,
                                              std::string_view id);

}  // namespace quarl::recordings
