/*
 * Lets a build text through to a path join only if parse_build_id accepts it; the text's leading
 * zeros stay.
 */
#include "ota/bundle_folder.h"

#include "ota/checks.h"

namespace quarl::ota {

std::optional<std::filesystem::path> bundle_folder(const std::filesystem::path& ota_folder,
                                                   std::string_view build) {
  if (!parse_build_id(build)) return std::nullopt;
  return ota_folder / build;
}

}  // namespace quarl::ota
