/*
 * Checks the id before it joins any path, so "../x" gives none instead of a file outside the
 * folder.
 */
#include "process/wav_path.h"

#include <string>

#include "base/plain_id.h"

namespace quarl::recordings {

std::optional<std::filesystem::path> wav_path(const std::filesystem::path& recordings_dir,
                                              std::string_view id) {
  if (!base::plain_id(id)) return std::nullopt;
  return recordings_dir / (std::string(id) + ".wav");
}

}  // namespace quarl::recordings
