/*
 * Joins two sources into one description: the saved choice gives the kind, path and name, while
 * the open library gives the note count and shows whether that choice is really in use.
 */
#include "library/location/describe_root.h"

#include "library/location/relocate.h"
#include "library/location/root_file.h"
#include "library/location/root_index.h"

namespace quarl::library {

RootInfo root_info(const Root& saved, Library& open, const std::filesystem::path& data_dir) {
  RootInfo info;
  if (const auto* folder = std::get_if<root::Folder>(&saved)) {
    info.kind = "folder";
    info.path = path_text(folder->path);
    info.name = folder_name(folder->path);
    // When a chosen folder fails to open at launch, the app's own library, which is owned, runs in
    // its place; owned here therefore means the saved folder is not the one in use.
    info.reachable = !open.owned();
  } else if (const auto* tree = std::get_if<root::Tree>(&saved)) {
    info.kind = "tree";
    info.name = tree->name;
    info.reachable = !open.owned();
  } else {
    info.kind = "app";
    info.reachable = true;
  }
  info.notes = relocate::count_notes(open).value_or(0);
  info.own = path_text(app_folder(data_dir));
  return info;
}

RootInfo describe_root(const std::filesystem::path& data_dir, Library& open, files::Files& files) {
  return root_info(root::load(data_dir, files), open, data_dir);
}

}  // namespace quarl::library
