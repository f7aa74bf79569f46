#include "media/images/commands.h"

#include <filesystem>
#include <optional>

#include "media/images/store.h"
#include "process/paths.h"

namespace quarl::images {

std::expected<KeptPicture, std::string> save_image(const framework::App& app, std::string path) {
  auto picked = paths::picked_dir(app.path());
  if (!picked) return std::unexpected(std::string("That picture could not be added."));
  auto pictures = paths::images_dir(app.path());
  if (!pictures) return std::unexpected(std::string("There is no room to keep pictures."));
  auto name = store_file(*picked, *pictures, path);
  if (!name) return std::unexpected(std::move(name.error()));
  return KeptPicture{.name = std::move(*name)};
}

std::expected<KeptPicture, std::string> save_image_data(const framework::App& app,
                                                        std::string base64) {
  // The folder is resolved first but refused only after the text decodes,
  // so a bad text is answered as such.
  auto pictures = paths::images_dir(app.path());
  std::optional<std::filesystem::path> folder;
  if (pictures) folder = std::move(*pictures);
  return store_data(folder, base64);
}

}  // namespace quarl::images
