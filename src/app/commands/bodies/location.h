#pragma once
// The bodies of the library-folder commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include <expected>
#include <string>

#include "library/location/library_folder.h"
#include "library/location/library_root.h"
#include "app/commands/wrapper.h"

namespace quarl::commands::bodies {

using commands::library_root;
// Only a phone chooses its folder through a document picker.
inline constexpr auto library_inspect = [](NotesStore&, library::FolderPick&,
                                           std::string) -> std::expected<void, std::string> {
  return std::unexpected(std::string("Only the Android app chooses a folder through its picker."));
};
inline constexpr auto library_choose_folder = library::choose_folder;
inline constexpr auto library_move = library::move_to;
inline constexpr auto library_use_app_folder = library::use_app_folder;

}  // namespace quarl::commands::bodies
