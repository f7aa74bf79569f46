/*
 * Bridges the folders' resolution results and the store functions, which take plain paths. A
 * folder that failed to resolve becomes a fixed sentence here, or an empty optional that
 * store_data judges itself.
 */
#include "media/images/commands.h"

#include <filesystem>
#include <optional>

#include "media/images/store.h"

namespace quarl::images {

std::expected<KeptPicture, std::string> save_image(files::Files& files,
                                                   const paths::Resolved& picked,
                                                   const paths::Resolved& pictures,
                                                   std::string path) {
  // The picked folder is tested first, so when both are unresolved the answer is about the
  // picture, not the room.
  if (!picked) return std::unexpected(std::string("That picture could not be added."));
  if (!pictures) return std::unexpected(std::string("There is no room to keep pictures."));
  auto name = store_file(*picked, *pictures, path, files);
  if (!name) return std::unexpected(std::move(name.error()));
  return KeptPicture{.name = std::move(*name)};
}

std::expected<KeptPicture, std::string> save_image_data(files::Files& files,
                                                        const paths::Resolved& pictures,
                                                        std::string base64) {
  // An unresolved folder is refused only after the text decodes, so a bad
  // text is answered as such.
  std::optional<std::filesystem::path> folder;
  // Left empty when resolution failed; store_data turns that into its own refusal once the text
  // has decoded.
  if (pictures) folder = *pictures;
  return store_data(folder, base64, files);
}

}  // namespace quarl::images
