#pragma once
// The pictures a deleted note leaves behind: those its body linked that no
// remaining note names.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "library/store/library.h"

namespace quarl::images {

// The picture names a body links, in the order they first appear, each
// once. A link is "![", a caption without "]", "](image/", a name that
// passes valid_name, ")"; any other name is passed over, so nothing outside
// the pictures folder is ever named. One pass over the body: each marker is
// searched for from where the last search of it ended, so a body of many
// "![" with no picture link after them costs no more than its length.
std::vector<std::string> named_pictures(std::string_view body);

// Removes from `images_dir` each picture `body` links (named_pictures) that
// no note body in `library`'s index names any more, as the text
// "(image/<name>)" anywhere. The caller holds the notes store's mutex and
// has already removed the note whose body this was. A failed query keeps
// the picture; a failed removal is ignored. Never fails.
void remove_unused(const std::filesystem::path& images_dir, library::Library& library,
                   std::string_view body, files::Files& files);

}  // namespace quarl::images
