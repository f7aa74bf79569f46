/*
 * Builds a recording's path from a note id, which must pass `plain_id` first because it becomes
 * the file name unchanged.
 */
#include "media/recordings/wav_path.h"

#include <string>

#include "files/fsx.h"

namespace quarl::recordings {

std::optional<std::filesystem::path> wav_path(const std::filesystem::path& recordings_dir,
                                              std::string_view id) {
  if (!fsx::plain_id(id)) return std::nullopt;
  return recordings_dir / (std::string(id) + ".wav");
}

}  // namespace quarl::recordings
