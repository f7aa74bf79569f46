#include "library/notes_store.h"

#include <memory>

#include "files/fsx.h"
#include "library/location/launch.h"
#include "app/paths.h"

namespace quarl::commands {

std::expected<void, std::string> open_notes_store(const framework::App& app,
                                                  const LibraryOpener& open) {
  auto data = paths::data_dir(app.path());
  if (!data) return std::unexpected(std::move(data.error()));
  if (auto made = fsx::ensure_dir(*data); !made) return std::unexpected(std::move(made.error()));
  auto library = open ? open(*data) : library::open_at_launch(*data, /*move=*/true);
  if (!library) return std::unexpected(std::move(library.error()));
  // A second store would leave the commands on the first library while the
  // caller believes the second is in use.
  if (!app.manage(std::make_shared<NotesStore>(std::move(*library)))) {
    return std::unexpected(std::string("the notes store is open already"));
  }
  return {};
}

}  // namespace quarl::commands
