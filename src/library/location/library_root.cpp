#include "library/location/library_root.h"

#include "library/location/describe_root.h"
#include "process/paths.h"

namespace quarl::library {

std::expected<library::RootInfo, std::string> library_root(const framework::App& app,
                                                           NotesStore& store) {
  auto data = paths::data_dir(app.path());
  if (!data) return std::unexpected(data.error());
  auto held = store.hold();
  return library::describe_root(*data, *held);
}

}  // namespace quarl::library
