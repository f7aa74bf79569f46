#pragma once
// The check every film name read back from the films folder or from a note
// passes before it becomes part of a path: the name is a file name in the
// films folder and nothing else.

#include <string_view>

namespace quarl::videos {

// A stem of 1 to 64 ASCII letters, digits, "-" or "_", a dot, and "webm",
// "mp4", "m4v" or "mov" in lower case. A second dot, a separator or an
// empty stem fails.
bool valid_name(std::string_view name);

}  // namespace quarl::videos
