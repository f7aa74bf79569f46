#pragma once
// The films a deleted note leaves behind: those its body linked that no
// remaining note names.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "library/store/library.h"

namespace quarl::videos {

// The film names a body links, in the order they first appear, each once:
// "](video/", a film name, ")", anywhere (the page writes a film as a link
// whose text is its poster's picture link). A film name is a stem of 1 to
// 64 ASCII letters, digits, "-" or "_", a dot and "webm", "mp4", "m4v" or
// "mov" in lower case; any other name is passed over, so nothing outside
// the films folder is ever named. One pass over the body.
std::vector<std::string> named_films(std::string_view body);

// Removes from `video_dir` each film `body` links (named_films) that no
// note body in `library`'s index names any more, as the text
// "(video/<name>)" anywhere. The caller holds the notes store's mutex and
// has already removed the note whose body this was. A failed query keeps
// the film (the launch sweep looks at it again); a failed removal is
// ignored. Never fails.
void remove_unused(const std::filesystem::path& video_dir, library::Library& library,
                   std::string_view body, files::Files& files);

}  // namespace quarl::videos
