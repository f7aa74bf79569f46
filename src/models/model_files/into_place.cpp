/*
 * Turns the outcome of a move into an optional error text, where an empty answer stands for
 * success.
 */
#include "models/model_files/into_place.h"

namespace quarl::model_files {

std::optional<std::string> into_place_error(const files::Result<void>& moved,
                                            const std::filesystem::path& shown) {
  if (moved) return std::nullopt;
  return "cannot move " + shown.string() + " into place: " + moved.error().text;
}

}  // namespace quarl::model_files
