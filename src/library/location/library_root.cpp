/*
 * Describes the open library's location for the page, keeping the store held until the answer is
 * built.
 */
#include "library/location/library_root.h"

#include "library/location/describe_root.h"

namespace quarl::library {

std::expected<library::RootInfo, std::string> library_root(const paths::Resolved& data,
                                                           files::Files& files, NotesStore& store) {
  // An unresolved data folder answers its own error before the store is held.
  if (!data) return std::unexpected(data.error());
  auto held = store.hold();
  return library::describe_root(*data, *held, files);
}

}  // namespace quarl::library
