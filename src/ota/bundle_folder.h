#pragma once
// The one way the update code turns a build into a path: only a text that
// is a build id becomes a folder name, so a build read from a hand-edited
// state file ("../x", "/home") reaches no folder outside the ota folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarl::ota {

// `ota_folder` joined with the build, or nothing when the text is not a
// build id.
std::optional<std::filesystem::path> bundle_folder(const std::filesystem::path& ota_folder,
                                                   std::string_view build);

}  // namespace quarl::ota
