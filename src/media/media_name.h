#pragma once
// The one rule for the names of kept pictures and films: a file name in
// its folder and nothing else, so it can become part of a path.

#include <initializer_list>
#include <string_view>

namespace quarl {

// A stem of 1 to 64 ASCII letters, digits, "-" or "_", a dot, and one of
// `extensions` exactly. A second dot, a separator or an empty stem fails.
bool valid_media_name(std::string_view name, std::initializer_list<std::string_view> extensions);

}  // namespace quarl
