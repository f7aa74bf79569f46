#pragma once
// The text of a finished download that could not be moved to its own name.

#include <filesystem>
#include <optional>
#include <string>

#include "files/files.h"

namespace quarl::model_files {

// Nothing when the move succeeded; otherwise "cannot move {} into place: {}".
std::optional<std::string> into_place_error(const files::Result<void>& moved,
                                            const std::filesystem::path& shown);

}  // namespace quarl::model_files
